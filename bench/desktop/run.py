#!/usr/bin/env python3
"""Benchmark of desktop mode beside the console mode and a bare tray program (not a test: it
prints figures and never fails on a slow machine).

Runs, one after another in the same run against the development service on loopback (short
heartbeat interval, pairing confirmed at once): the real VeltranoAC.exe under Wine in console
mode (--no-tray); then in desktop mode with --background (the tray and no window, in a Wine
virtual desktop on an Xvfb display of its own; without WebView2 that is the tray alone); then
baretray.exe in the same kind of desktop (bench/desktop/baretray.cpp: a tray icon on the main
thread and, on one thread, the same exchange with a fresh process list before each heartbeat,
and nothing else). For each it measures the idle CPU time per heartbeat and the memory of the
process over a fixed number of heartbeats with the console benchmark's own measurement
(measure_console of bench/console/run.py: procstat.exe and /proc), and prints the columns side
by side with the ratio of desktop mode to the bare tray program.

Each program pairs in the run (the client shows its pairing code as it would on a new PC);
with --linked the client's two modes start instead with a token stored by an earlier start
(a linked PC that Windows starts), while the bare program, which stores nothing, still pairs.

    cmake --build build/windows -j8 --target VeltranoAC procstat baretray
    python3 bench/desktop/run.py --exe build/windows/VeltranoAC.exe [--beats 30] [--next-in 1] [--linked]

Uses its own Wine prefix (build/wineprefix-bench-desktop, made on first use) and stops
everything it started.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True


def _load_console_bench():
    """bench/console/run.py as a module (both scripts are called run.py)."""
    found = importlib.util.spec_from_file_location("console_bench", os.path.join(ROOT, "bench", "console", "run.py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


console_bench = _load_console_bench()
from harness import Client, prefix_ready, wait_for, win_path, wine_env  # noqa: E402

DESKTOP = "vtbench"


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        display = f.readline().strip()
    if not display:
        proc.kill()
        sys.exit("Xvfb no arrancó")
    return proc, ":" + display


class DesktopClient(Client):
    """A start of VeltranoAC.exe in desktop mode in a Wine virtual desktop (the harness's
    console start otherwise: the same process lookup and stop)."""

    def __init__(self, env, exe, appdata, api):  # noqa: super().__init__ would start the console mode
        self.env, self.exe, self.appdata, self.api = env, exe, appdata, api
        self.stdout_path = self.stderr_path = os.devnull
        self.args = ["--background", "--api", api]
        self.cmdline_start = win_path(exe)
        line = "set LOCALAPPDATA=%s&& %s %s" % (win_path(appdata), win_path(exe), " ".join(self.args))
        self.proc = subprocess.Popen(["wine", "explorer", "/desktop=%s,1024x768" % DESKTOP, "cmd", "/c", line],
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.started = time.monotonic()


class BareTray(DesktopClient):
    """baretray.exe in a Wine virtual desktop; its one argument is the service's address."""

    def __init__(self, env, exe, appdata, api):  # noqa: super().__init__ would start the client
        self.env, self.exe, self.appdata, self.api = env, exe, appdata, api
        self.stdout_path = self.stderr_path = os.devnull
        self.args = [api]
        self.cmdline_start = win_path(exe)
        self.proc = subprocess.Popen(["wine", "explorer", "/desktop=%s,1024x768" % DESKTOP, win_path(exe), api],
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.started = time.monotonic()


def accepted_beats(api):
    with urllib.request.urlopen(api + "/_control/log", timeout=10) as r:
        log = json.loads(r.read())["exchanges"]
    return len([e for e in log if e.get("endpoint") == "heartbeat" and e["status"] == 200])


def linked_start(start):
    """A start of the client whose state folder already holds a token of the same service: a
    console start pairs first and is stopped after its first heartbeat, then `start` runs on
    the same folder; it returns once that start's own first heartbeat was accepted, so that the
    measurement begins after it."""

    def run(env, exe, appdata, api):
        first = Client(env, exe, appdata, api, tag="link")
        try:
            wait_for(lambda: accepted_beats(api) > 0, 120, "primer heartbeat de la vinculación")
        finally:
            first.stop()
        n = accepted_beats(api)
        prog = start(env, exe, appdata, api) if start else Client(env, exe, appdata, api, tag="bench")
        wait_for(lambda: accepted_beats(api) > n, 120, "primer heartbeat con el token guardado")
        return prog

    return run


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "VeltranoAC.exe"))
    p.add_argument("--procstat", default=None, help="procstat.exe (default: beside the exe)")
    p.add_argument("--beats", type=int, default=30, help="heartbeats to measure (default 30)")
    p.add_argument("--next-in", type=int, default=1, help="seconds between heartbeats (default 1)")
    p.add_argument("--baretray", default=None, help="baretray.exe (default: beside the exe)")
    p.add_argument("--linked", action="store_true", help="the client starts with a stored token (no pairing)")
    p.add_argument("--prefix", default=os.path.join(ROOT, "build", "wineprefix-bench-desktop"))
    a = p.parse_args()
    exe = os.path.abspath(a.exe)
    pst = os.path.abspath(a.procstat or os.path.join(os.path.dirname(exe), "procstat.exe"))
    tray = os.path.abspath(a.baretray or os.path.join(os.path.dirname(exe), "baretray.exe"))
    for f in (exe, pst, tray):
        if not os.path.isfile(f):
            sys.exit("no existe %s (compilá los targets VeltranoAC, procstat y baretray)" % f)

    os.environ["VT_WINEPREFIX"] = os.path.abspath(a.prefix)
    xvfb, display = start_xvfb()
    env = dict(wine_env(), DISPLAY=display)
    work = tempfile.mkdtemp(prefix="vt-bench-desktop-")
    try:
        t = time.monotonic()
        prefix_ready(env)
        print("prefijo de Wine listo en %.1f s: %s" % (time.monotonic() - t, env["WINEPREFIX"]))
        figs = {}
        runs = [("consola", exe, linked_start(None) if a.linked else None),
                ("escritorio", exe, linked_start(DesktopClient) if a.linked else DesktopClient),
                ("bandeja mínima", tray, BareTray)]
        for mode, prog, start in runs:
            os.makedirs(os.path.join(work, mode))
            figs[mode] = console_bench.measure_console(env, prog, pst, a.beats, a.next_in, os.path.join(work, mode),
                                                       start=start)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)

    mib = console_bench.mib

    def per_beat(key):
        return lambda f: "%.2f ms" % (f[key] / f["beats"]) if key in f else "-"

    rows = [
        ("arranque hasta 1er heartbeat", lambda f: "%.2f s" % f["t_first"]),
        ("CPU por heartbeat (Linux)", per_beat("linux_cpu_ms")),
        # Under Wine only the threads alive at each reading count: a rough figure, even negative.
        ("CPU por heartbeat (Windows)", per_beat("win_cpu_ms")),
        ("despertares por heartbeat", lambda f: "%.1f" % (f["wakeups"] / f["beats"]) if "wakeups" in f else "-"),
        ("intervalo medio entre beats", lambda f: "%.3f s" % (f["span"] / f["beats"])),
        ("RSS (Linux)", lambda f: mib(f.get("VmRSS", 0))),
        ("RssAnon (Linux)", lambda f: mib(f.get("RssAnon", 0))),
        ("working set (Windows)", lambda f: mib(f["working_set"])),
        ("pico working set", lambda f: mib(f["peak_working_set"])),
        ("hilos", lambda f: str(f.get("Threads", "-"))),
    ]
    def ratio(key, per_beat_key=False):
        d, b = figs["escritorio"], figs["bandeja mínima"]
        if key not in d or not b.get(key):
            return "-"
        return "%.2f" % (d[key] / b[key])

    ratios = {"CPU por heartbeat (Linux)": ratio("linux_cpu_ms"), "RssAnon (Linux)": ratio("RssAnon"),
              "RSS (Linux)": ratio("VmRSS"), "hilos": ratio("Threads"),
              "despertares por heartbeat": ratio("wakeups")}
    print()
    print("VeltranoAC.exe contra el devservice, next_in %d s, %d heartbeats por programa%s" % (
        a.next_in, a.beats, " (cliente ya vinculado)" if a.linked else ""))
    goals = {"CPU por heartbeat (Linux)": "≤ 1.1", "RssAnon (Linux)": "≤ 1.5"}
    print("  %-30s %14s %14s %14s %8s %7s" % ("", "consola", "escritorio", "bandeja mínima", "razón", "meta"))
    for name, fmt in rows:
        print("  %-30s %14s %14s %14s %8s %7s" % (name + ":", fmt(figs["consola"]), fmt(figs["escritorio"]),
                                                  fmt(figs["bandeja mínima"]), ratios.get(name, ""),
                                                  goals.get(name, "")))
    for mode in ("consola", "escritorio", "bandeja mínima"):
        print("  hilos (%s): %s" % (mode, figs[mode].get("thread_names", "-")))
    print("  (escritorio con --background y sin WebView2: solo la bandeja; razón: escritorio / bandeja mínima)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
