#!/usr/bin/env python3
"""Benchmark of the window (not a test: it prints figures and never fails on a slow machine).

The window process alone (VeltranoAC.exe --ui under Wine on an Xvfb display, with the fake
WebView2 runtime of the tests rendering the real page in headless Chromium): the time from its
start to the page's "ready" line, and its CPU time while the page shows a steady state, with no
pushes and with one push a second. Then the main process in desktop mode (a Wine virtual
desktop) against the development service, heartbeats every second: its CPU and memory with the
window open and after it was closed.

    cmake --build build/windows -j8 --target VeltranoAC fakewv2 vt_desktopctl vt_winctl
    python3 bench/window/run.py [--starts 3] [--idle 10] [--no-desktop]

CPU figures come from /proc/PID/stat of the Wine process (the whole process, ended threads
included), memory from /proc/PID/status; Chromium's own CPU is the fake's and not counted. The
benchmark uses its own Wine prefix (build/wineprefix-bench-window) and stops what it started.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True

from desktop_harness import (  # noqa: E402
    TAG_VAR, Desktop, Xvfb, desktop_env, desktop_prefix_ready, kill_tagged, tagged_pids)
from fakewv2 import FakeWebView2  # noqa: E402
from harness import DevService, wait_for, win_path, wine_env  # noqa: E402
from window_host import SCREEN  # noqa: E402
from window_process import READY, WindowProcess, state_line, view_state  # noqa: E402


# The desktop benchmark loads the console benchmark's /proc readers (both are called run.py, as
# is this one: bench/desktop goes first on the path).
sys.path.insert(0, os.path.join(ROOT, "bench", "desktop"))
import run as desktop_bench  # noqa: E402

linux_wakeups = desktop_bench.console_bench.linux_wakeups
linux_cpu_ms, linux_mem, mib = (desktop_bench.console_bench.linux_cpu_ms, desktop_bench.console_bench.linux_mem,
                                desktop_bench.console_bench.mib)


def exe_pid(tag, needle):
    """The Linux pid of the tagged Wine process whose command line holds `needle`."""

    def find():
        for p in tagged_pids(tag):
            try:
                with open("/proc/%d/cmdline" % p, "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                continue
            if cmd.split(" ", 1)[0].endswith("VeltranoAC.exe") and needle in cmd:
                return p
        return None

    return wait_for(find, 60, "proceso %s" % needle)


WAKEUPS = {}  # pid: wake-ups counted by the last cpu_over of that pid


def cpu_over(pid, seconds, during=None):
    """CPU ms of `pid` over `seconds`; `during(i)` runs once a second if given. The wake-ups
    of the same interval are left in WAKEUPS[pid]."""
    c0, w0 = linux_cpu_ms(pid), linux_wakeups(pid)
    for i in range(int(seconds)):
        if during:
            during(i)
        time.sleep(1)
    c1, w1 = linux_cpu_ms(pid), linux_wakeups(pid)
    WAKEUPS[pid] = None if w0 is None or w1 is None else w1 - w0
    return None if c0 is None or c1 is None else c1 - c0


def window_alone(a, env, fake, exe, work):
    print("\nProceso de la ventana solo (--ui), runtime falso con Chromium headless")
    readies = []
    paints = []  # the page's first contentful paint, ms after its navigation started
    first_paint = ("(performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime || 0")
    for i in range(a.starts):
        appdata = os.path.join(work, "appdata%d" % i)
        os.makedirs(appdata, exist_ok=True)
        w = WindowProcess(env, exe, appdata, work)
        try:
            w.send(state_line(view_state("pairing", "QWE-234")))
            readies.append(w.wait_line(READY) - w.start_time())
            paints.append(wait_for(lambda: fake.evaluate(first_paint), 30, "la primera pintura de la página"))
            if i == a.starts - 1:
                pid = exe_pid(env[TAG_VAR], "--ui")
                w.send(state_line(view_state("active", linked=True)))
                time.sleep(2)  # the page settles
                idle = cpu_over(pid, a.idle)
                idle_wakeups = WAKEUPS[pid]
                n = [0]

                def push(k):
                    n[0] += 1
                    w.send(state_line(view_state("active", linked=True, lastBeat=1766000000000 + k)))

                pushing = cpu_over(pid, a.idle, push)
                mem = linux_mem(pid)
            w.send('{"op":"quit"}')
            w.exit_code()
        finally:
            w.stop()
    print("  arranque hasta \"ready\":         %s s (mediana %.2f s; incluye el contexto y la página que el runtime"
          " falso abre en Chromium)" % (" / ".join("%.2f" % r for r in readies), sorted(readies)[len(readies) // 2]))
    print("  primera pintura de la página:    %s ms (mediana %.0f ms desde que empieza su carga)"
          % (" / ".join("%.0f" % p for p in paints), sorted(paints)[len(paints) // 2]))
    print("  CPU en estado fijo, sin pushes:  %.0f ms en %d s, %s despertares" % (idle, a.idle, idle_wakeups))
    print("  CPU con un push por segundo:     %.0f ms en %d s (%.1f ms por push)" % (pushing, a.idle, pushing / max(1, n[0])))
    print("  memoria: RSS %s, RssAnon %s, %d hilos" % (mib(mem.get("VmRSS", 0)), mib(mem.get("RssAnon", 0)),
                                                     mem.get("Threads", 0)))


def desktop_figures(a, env, fake, exe, work):
    svc = DevService(work, "--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "1")
    desk = Desktop(env, "vtbenchwin", work, work, (1280, 800))
    try:
        appdata = os.path.join(work, "appdata-desktop")
        os.makedirs(appdata)
        desk.hold()
        desk.start(exe, "--api", svc.url, variables=dict({"LOCALAPPDATA": win_path(appdata)}, **fake.env()))
        wait_for(lambda: svc.exchanges("heartbeat", status=200), 120, "primer heartbeat aceptado")
        main_pid = wait_for(lambda: next((p for p in tagged_pids(env[TAG_VAR]) if is_main(p)), None), 60,
                            "proceso principal")
        window_pid = exe_pid(env[TAG_VAR], "--ui")
        wait_for(lambda: fake.evaluate("document.getElementById('hero-title').textContent") == "Estás protegido", 60,
                 "la página protegida")
        time.sleep(2)

        def sample():
            b0 = len(svc.exchanges("heartbeat", status=200))
            cpu = cpu_over(main_pid, a.idle)
            beats = len(svc.exchanges("heartbeat", status=200)) - b0
            return cpu, beats, linux_mem(main_pid), WAKEUPS[main_pid]

        open_cpu, open_beats, open_mem, open_wake = sample()
        win_cpu = cpu_over(window_pid, a.idle)
        win_wake = WAKEUPS[window_pid]
        winctl = os.path.join(os.environ["VT_FIXTURES"], "vt_winctl.exe")
        subprocess.run(["wine", winctl, desk.name, "close", "VeltranoACWindow"], env=env, capture_output=True,
                       timeout=120)
        desk.wait_window("VeltranoACWindow", present=False)
        time.sleep(2)
        closed_cpu, closed_beats, closed_mem, closed_wake = sample()
    finally:
        desk.stop()
        svc.stop()
    print("\nProceso principal en modo escritorio (bandeja + ventana), un heartbeat por segundo, %d s" % a.idle)
    print("  %-34s %18s %18s" % ("", "ventana abierta", "ventana cerrada"))
    for name, o, c in [
        ("CPU", "%.0f ms" % open_cpu, "%.0f ms" % closed_cpu),
        ("heartbeats en el intervalo", str(open_beats), str(closed_beats)),
        ("CPU por heartbeat", "%.2f ms" % (open_cpu / max(1, open_beats)), "%.2f ms" % (closed_cpu / max(1, closed_beats))),
        ("despertares por heartbeat", "%.1f" % (open_wake / max(1, open_beats)) if open_wake is not None else "-",
         "%.1f" % (closed_wake / max(1, closed_beats)) if closed_wake is not None else "-"),
        ("RSS", mib(open_mem.get("VmRSS", 0)), mib(closed_mem.get("VmRSS", 0))),
        ("RssAnon", mib(open_mem.get("RssAnon", 0)), mib(closed_mem.get("RssAnon", 0))),
        ("hilos", str(open_mem.get("Threads", 0)), str(closed_mem.get("Threads", 0))),
    ]:
        print("  %-34s %18s %18s" % (name + ":", o, c))
    print("  proceso de la ventana con la página protegida y heartbeats cada segundo: %.0f ms de CPU en %d s, %s despertares" %
          (win_cpu, a.idle, win_wake))


def is_main(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = [x for x in f.read().decode("utf-8", "replace").split("\0") if x]
    except OSError:
        return False
    return bool(args) and args[0].endswith("VeltranoAC.exe") and "--ui" not in args


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "VeltranoAC.exe"))
    p.add_argument("--fixtures", default=os.path.join(ROOT, "build", "windows"))
    p.add_argument("--starts", type=int, default=3, help="starts of the window process to time (default 3)")
    p.add_argument("--idle", type=int, default=10, help="seconds of each CPU measurement (default 10)")
    p.add_argument("--no-desktop", action="store_true", help="skip the main process in desktop mode")
    p.add_argument("--prefix", default=os.path.join(ROOT, "build", "wineprefix-bench-window"))
    a = p.parse_args()
    exe = os.path.abspath(a.exe)
    os.environ["VT_WINEPREFIX"] = os.path.abspath(a.prefix)
    os.environ["VT_FIXTURES"] = os.path.abspath(a.fixtures)
    os.environ.setdefault("VT_FAKEWV2_DLL", os.path.join(os.path.abspath(a.fixtures), "fakewv2.dll"))
    base = wine_env()
    t = time.monotonic()
    desktop_prefix_ready(base)
    print("prefijo de Wine listo en %.1f s: %s" % (time.monotonic() - t, base["WINEPREFIX"]))

    work = tempfile.mkdtemp(prefix="vt-bench-window-")
    xvfb = Xvfb(SCREEN)
    fake = FakeWebView2(work)
    tag = uuid.uuid4().hex
    try:
        fake.start()
        env = dict(desktop_env(base, xvfb.display, tag, browser=False), **fake.env())
        copy = fake.install_loader(exe, os.path.join(work, "app"))
        window_alone(a, env, fake, copy, work)
        if not a.no_desktop:
            desktop_figures(a, env, fake, copy, work)
    finally:
        kill_tagged(tag)
        fake.stop()
        xvfb.stop()
        subprocess.run(["wineserver", "-k"], env=base, check=False)
        if os.environ.get("VT_BENCH_KEEP"):
            print("carpeta de trabajo: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
