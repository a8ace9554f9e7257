#!/usr/bin/env python3
"""Benchmark of the console client (not a test: it prints figures and never fails on a slow
machine).

Runs the real VeltranoAC.exe under Wine in console mode (--no-tray) against the development
service on loopback, with a short heartbeat interval and automatic confirmation of the
pairing code, for a fixed number of heartbeats; then the same for bareloop.exe
(bench/console/bareloop.cpp: only the same WinHTTP exchange, with the same headers, body
and proof, in a plain loop). It prints both side by side: CPU time per heartbeat, memory at
the end and the ratio of the client to the bare loop.

Build the exe and the helpers, then run:

    cmake --build build/windows -j8 --target VeltranoAC procstat bareloop
    python3 bench/console/run.py --exe build/windows/VeltranoAC.exe [--beats 30] [--next-in 1]

procstat.exe (bench/console/procstat.cpp, our own) opens a process and prints its
GetProcessTimes CPU time and GetProcessMemoryInfo PrivateUsage / WorkingSetSize. Under Wine,
GetProcessTimes of another process adds up only the threads alive at that moment (threads
that end make it shrink, even below an earlier reading) and PrivateUsage is 0, so the Linux
side's figures of the same process are printed beside them: CPU time of the whole process
from /proc/PID/stat and its resident anonymous memory; the ratio uses the Linux figures.
/proc/PID/stat counts CPU time in clock ticks (10 ms): 30 heartbeats of about 1.3 ms each are
3 to 5 ticks, so one tick more or less moves a ratio by a quarter or a third; --beats 200
gives a ratio that a tenth can be read from. The
benchmark uses its own Wine prefix (build/wineprefix-bench, made on first use, about 15 s)
and stops everything it started.

Other benchmarks import this module: `measure_console` measures one program, `bench_console`
both, `print_console` prints them.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True

from harness import Client, DevService, prefix_ready, wait_for, wine_env  # noqa: E402


def procstat(env, exe, image="VeltranoAC.exe"):
    """Runs procstat.exe on the program measured (found by image name: the bench prefix
    holds only it)."""
    out = subprocess.run(["wine", exe, image], env=env, capture_output=True, timeout=60)
    figures = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        k, _, v = line.strip().partition(" ")
        if v.isdigit():
            figures[k] = int(v)
    if "cpu_ms" not in figures:
        raise RuntimeError("procstat falló: %s" % out.stderr.decode("utf-8", "replace"))
    return figures


# The goals: the client's figure over the bare program's, at most.
GOALS = {"linux_cpu_ms": 1.1, "RssAnon": 1.5}


def thread_names(pid):
    """The names of the process's threads, counted ("VeltranoAC.exe ×3, wine_threadpool")."""
    names = {}
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, t)) as f:
                    n = f.read().strip()
            except OSError:
                continue
            names[n] = names.get(n, 0) + 1
    except OSError:
        return ""
    return ", ".join(n if c == 1 else "%s ×%d" % (n, c) for n, c in sorted(names.items()))


def linux_mem(pid):
    figures = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("VmRSS", "RssAnon", "VmHWM"):
                    figures[k] = int(v.split()[0]) * 1024
                elif k == "Threads":
                    figures[k] = int(v)
    except OSError:
        pass
    return figures


def linux_cpu_ms(pid):
    """User + system CPU time of the whole process from /proc/PID/stat, in ms. Unlike
    GetProcessTimes under Wine (which sums the threads alive at the moment), it keeps the
    time of threads that have ended. Resolution: the kernel's clock tick."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) * 1000.0 / tick
    except (OSError, ValueError, IndexError):
        return None


def linux_wakeups(pid):
    """Context switches of the threads alive now (voluntary and not, summed over
    /proc/PID/task): each is a thread that went to sleep or was put off the processor, so the
    difference over an interval counts the process's wake-ups in it. Threads that ended in
    the interval take theirs with them."""
    total = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    for t in tasks:
        try:
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                for line in f:
                    k, _, v = line.partition(":")
                    if k in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                        total += int(v)
        except (OSError, ValueError):
            continue
    return total


def mib(n):
    return "%.1f MiB" % (n / 1048576.0)


def measure_console(env, exe, procstat_exe, beats, next_in, work, bare=False, start=None):
    """Runs one program against a fresh devservice until `beats` heartbeats after the first
    accepted one, and returns its figures (a dict). `bare` runs bareloop.exe (which takes the
    service's address as its one argument) instead of the client. `start(env, exe, appdata,
    api)`, when given, starts the client another way (it returns an object with the harness
    Client's exe_pids() and stop())."""
    svc = DevService(work, "--auto-confirm", "0", "--poll-seconds", "2", "--next-in", str(next_in))
    prog = None
    try:
        appdata = os.path.join(work, "appdata-bare" if bare else "appdata")
        os.makedirs(appdata, exist_ok=True)
        t0 = time.monotonic()
        if start is not None:
            prog = start(env, exe, appdata, svc.url)
        elif bare:
            prog = Client(env, exe, appdata, None, svc.url, tag="bare")
        else:
            prog = Client(env, exe, appdata, svc.url, tag="bench")

        def accepted():
            return [e for e in svc.log() if e.get("endpoint") == "heartbeat" and e["status"] == 200]

        first = wait_for(accepted, 120, "primer heartbeat aceptado")
        f = {"t_first": time.monotonic() - t0, "beats": beats, "next_in": next_in}
        pids = wait_for(prog.exe_pids, 10, "proceso de %s" % os.path.basename(exe))
        image = os.path.basename(exe)
        ns0 = linux_cpu_ms(pids[0])
        w0 = linux_wakeups(pids[0])
        base = procstat(env, procstat_exe, image)
        n0 = len(first)
        got = wait_for(lambda: (lambda b: b if len(b) >= n0 + beats else None)(accepted()),
                       beats * (next_in + 15) + 60, "%d heartbeats" % beats)
        end = procstat(env, procstat_exe, image)
        ns1 = linux_cpu_ms(pids[0])
        w1 = linux_wakeups(pids[0])
        f.update(linux_mem(pids[0]))
        f["thread_names"] = thread_names(pids[0])
        f["span"] = got[n0 + beats - 1]["time"] - got[n0 - 1]["time"]
        f["cpu_start_ms"] = base["cpu_ms"]
        f["win_cpu_ms"] = end["cpu_ms"] - base["cpu_ms"]
        f["win_user_ms"] = end["user_ms"] - base["user_ms"]
        f["win_kernel_ms"] = end["kernel_ms"] - base["kernel_ms"]
        f["private_bytes"] = end.get("private_bytes", 0)
        f["working_set"] = end.get("working_set", 0)
        f["peak_working_set"] = end.get("peak_working_set", 0)
        if ns0 is not None and ns1 is not None:
            f["linux_cpu_ms"] = ns1 - ns0
        if w0 is not None and w1 is not None:
            f["wakeups"] = w1 - w0
        f["exe_bytes"] = os.path.getsize(exe)
        return f
    finally:
        if prog is not None:
            prog.stop()
        svc.stop()


def bench_console(exe, procstat_exe, bareloop_exe, beats=30, next_in=1, prefix=None):
    """Measures the client and the bare loop one after the other in the bench prefix;
    returns {"client": figures, "bare": figures or None}."""
    os.environ["VT_WINEPREFIX"] = os.path.abspath(prefix or os.path.join(ROOT, "build", "wineprefix-bench"))
    env = wine_env()
    t = time.monotonic()
    prefix_ready(env)
    print("prefijo de Wine listo en %.1f s: %s" % (time.monotonic() - t, env["WINEPREFIX"]))
    work = tempfile.mkdtemp(prefix="vt-bench-")
    try:
        out = {"client": measure_console(env, exe, procstat_exe, beats, next_in, work)}
        out["bare"] = (measure_console(env, bareloop_exe, procstat_exe, beats, next_in, work, bare=True)
                       if bareloop_exe else None)
        return out
    finally:
        # The bench prefix is ours alone: end its wineserver.
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        shutil.rmtree(work, ignore_errors=True)


def print_console(figs):
    c, b = figs["client"], figs.get("bare")
    beats = c["beats"]

    def per_beat(f, key):
        return f[key] / f["beats"] if f and key in f else None

    def cell(v, fmt):
        return (fmt % v) if v is not None else "-"

    print()
    print("Consola contra el devservice, next_in %d s, %d heartbeats (bucle mínimo: bareloop.exe)" % (
        c["next_in"], beats))
    print("  tamaño del exe:               %d bytes (%s)" % (c["exe_bytes"], mib(c["exe_bytes"])))
    print("  arranque hasta 1er heartbeat: %.2f s (vinculación incluida), CPU %d ms" % (c["t_first"], c["cpu_start_ms"]))
    print()
    print("  %-34s %14s %14s %8s %7s" % ("", "VeltranoAC.exe", "bareloop.exe", "razón", "meta"))
    rows = [
        ("CPU por heartbeat, Linux (ms)", per_beat(c, "linux_cpu_ms"), per_beat(b, "linux_cpu_ms"), "%.2f",
         GOALS["linux_cpu_ms"]),
        # Under Wine only the threads alive at each reading count: a rough figure, even negative.
        ("CPU por heartbeat, Windows (ms)", per_beat(c, "win_cpu_ms"), per_beat(b, "win_cpu_ms"), "%.2f", None),
        ("despertares por heartbeat", per_beat(c, "wakeups"), per_beat(b, "wakeups"), "%.1f", None),
        ("RssAnon (MiB)", c.get("RssAnon", 0) / 1048576.0, b.get("RssAnon", 0) / 1048576.0 if b else None, "%.2f",
         GOALS["RssAnon"]),
        ("RSS (MiB)", c.get("VmRSS", 0) / 1048576.0, b.get("VmRSS", 0) / 1048576.0 if b else None, "%.2f", None),
        ("working set (MiB)", c["working_set"] / 1048576.0, b["working_set"] / 1048576.0 if b else None, "%.2f",
         None),
        ("hilos", c.get("Threads"), b.get("Threads") if b else None, "%d", None),
        ("intervalo medio entre beats (s)", c["span"] / beats, b["span"] / b["beats"] if b else None, "%.3f", None),
    ]
    for name, cv, bv, fmt, goal in rows:
        ratio = "%.2f" % (cv / bv) if cv is not None and bv else "-"
        print("  %-34s %14s %14s %8s %7s" % (name, cell(cv, fmt), cell(bv, fmt), ratio,
                                            "≤ %.1f" % goal if goal else ""))
    print("  hilos de VeltranoAC.exe: %s" % c.get("thread_names", "-"))
    if b:
        print("  hilos de bareloop.exe:   %s" % b.get("thread_names", "-"))
    print("  (Wine 8: cada hilo de Windows tiene además una pila del lado Unix de 1 MiB, residente entera)")
    if not c.get("private_bytes"):
        print("  (PrivateUsage: Wine no lo informa)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "VeltranoAC.exe"))
    p.add_argument("--procstat", default=None, help="procstat.exe (default: beside the exe)")
    p.add_argument("--bareloop", default=None, help="bareloop.exe (default: beside the exe; 'none' skips it)")
    p.add_argument("--beats", type=int, default=30, help="heartbeats to measure (default 30)")
    p.add_argument("--next-in", type=int, default=1, help="seconds between heartbeats (default 1)")
    p.add_argument("--prefix", default=os.path.join(ROOT, "build", "wineprefix-bench"))
    a = p.parse_args()
    exe = os.path.abspath(a.exe)
    here = os.path.dirname(exe)
    pst = os.path.abspath(a.procstat or os.path.join(here, "procstat.exe"))
    bare = None if a.bareloop == "none" else os.path.abspath(a.bareloop or os.path.join(here, "bareloop.exe"))
    for f in [exe, pst] + ([bare] if bare else []):
        if not os.path.isfile(f):
            sys.exit("no existe %s (compilá los targets VeltranoAC, procstat y bareloop)" % f)
    print_console(bench_console(exe, pst, bare, a.beats, a.next_in, a.prefix))
    return 0


if __name__ == "__main__":
    sys.exit(main())
