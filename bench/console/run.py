#!/usr/bin/env python3
"""Benchmark of the console client (not a test: it prints figures and never fails on a slow
machine).

Runs the real VeltranoAC.exe under Wine in console mode (--no-tray) against the development
service on loopback, with a short heartbeat interval and automatic confirmation of the
pairing code, for a fixed number of heartbeats; then prints the CPU time per heartbeat, the
process's private bytes and working set at the end, and the size of the exe.

Build the exe and the helper, then run:

    cmake --build build/windows -j8 --target VeltranoAC procstat
    python3 bench/console/run.py --exe build/windows/VeltranoAC.exe \\
        --procstat build/windows/procstat.exe [--beats 30] [--next-in 1]

procstat.exe (bench/console/procstat.cpp, our own) opens the client's process and prints its
GetProcessTimes CPU time and GetProcessMemoryInfo PrivateUsage / WorkingSetSize. Under Wine,
GetProcessTimes of another process adds up only the threads alive at that moment (threads
that the HTTP stack ends make it shrink, even below an earlier reading) and PrivateUsage is 0,
so the Linux side's figures of the same process are printed beside them: CPU time of the
whole process from /proc/PID/stat and its resident anonymous memory. The benchmark uses its own Wine prefix
(build/wineprefix-bench, made on first use, about 15 s) and stops everything it started.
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


def procstat(env, exe):
    """Runs procstat.exe on the client (found by image name: the bench prefix holds only it)."""
    out = subprocess.run(["wine", exe, "VeltranoAC.exe"], env=env, capture_output=True, timeout=60)
    figures = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        k, _, v = line.strip().partition(" ")
        if v.isdigit():
            figures[k] = int(v)
    if "cpu_ms" not in figures:
        raise RuntimeError("procstat falló: %s" % out.stderr.decode("utf-8", "replace"))
    return figures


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


def mib(n):
    return "%.1f MiB" % (n / 1048576.0)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "VeltranoAC.exe"))
    p.add_argument("--procstat", default=None, help="procstat.exe (default: beside the exe)")
    p.add_argument("--beats", type=int, default=30, help="heartbeats to measure (default 30)")
    p.add_argument("--next-in", type=int, default=1, help="seconds between heartbeats (default 1)")
    p.add_argument("--prefix", default=os.path.join(ROOT, "build", "wineprefix-bench"))
    a = p.parse_args()
    exe = os.path.abspath(a.exe)
    pst = os.path.abspath(a.procstat or os.path.join(os.path.dirname(exe), "procstat.exe"))
    for f in (exe, pst):
        if not os.path.isfile(f):
            sys.exit("no existe %s (compilá los targets VeltranoAC y procstat)" % f)

    os.environ["VT_WINEPREFIX"] = os.path.abspath(a.prefix)
    env = wine_env()
    t = time.monotonic()
    prefix_ready(env)
    print("prefijo de Wine listo en %.1f s: %s" % (time.monotonic() - t, env["WINEPREFIX"]))

    work = tempfile.mkdtemp(prefix="vt-bench-")
    svc = client = None
    try:
        svc = DevService(work, "--auto-confirm", "0", "--poll-seconds", "2", "--next-in", str(a.next_in))
        appdata = os.path.join(work, "appdata")
        os.makedirs(appdata)
        t0 = time.monotonic()
        client = Client(env, exe, appdata, svc.url, tag="bench")

        def accepted():
            return [e for e in svc.log() if e.get("endpoint") == "heartbeat" and e["status"] == 200]

        first = wait_for(accepted, 120, "primer heartbeat aceptado")
        t_first = time.monotonic() - t0
        pids = client.exe_pids()
        ns0 = linux_cpu_ms(pids[0]) if pids else None
        base = procstat(env, pst)
        n0 = len(first)
        beats = wait_for(lambda: (lambda b: b if len(b) >= n0 + a.beats else None)(accepted()),
                         a.beats * (a.next_in + 15) + 60, "%d heartbeats" % a.beats)
        end = procstat(env, pst)
        ns1 = linux_cpu_ms(pids[0]) if pids else None
        lin = linux_mem(pids[0]) if pids else {}
        span = beats[n0 + a.beats - 1]["time"] - beats[n0 - 1]["time"]

        cpu = end["cpu_ms"] - base["cpu_ms"]
        print()
        print("VeltranoAC.exe (consola) contra el devservice, next_in %d s, %d heartbeats" % (a.next_in, a.beats))
        print("  tamaño del exe:                 %d bytes (%s)" % (os.path.getsize(exe), mib(os.path.getsize(exe))))
        print("  arranque hasta 1er heartbeat:   %.2f s (vinculación incluida), CPU %d ms" % (t_first, base["cpu_ms"]))
        print("  CPU por heartbeat (Windows):    %.2f ms (%d ms en %d; usuario %d ms, núcleo %d ms)" % (
            cpu / a.beats, cpu, a.beats, end["user_ms"] - base["user_ms"], end["kernel_ms"] - base["kernel_ms"]))
        if ns0 is not None and ns1 is not None:
            print("  CPU por heartbeat (Linux):      %.2f ms (%.0f ms en %d; proceso entero, hilos terminados incluidos)" % (
                (ns1 - ns0) / a.beats, ns1 - ns0, a.beats))
        print("  intervalo medio entre beats:    %.3f s" % (span / a.beats))
        print("  private bytes (PrivateUsage):   %d (%s)%s" % (end.get("private_bytes", 0), mib(end.get("private_bytes", 0)),
                                                          "  [Wine no lo informa]" if not end.get("private_bytes") else ""))
        print("  working set (WorkingSetSize):   %d (%s); pico %s" % (end["working_set"], mib(end["working_set"]),
                                                                      mib(end.get("peak_working_set", 0))))
        if lin:
            print("  Linux: RSS %s, RssAnon %s, pico RSS %s, %d hilos" % (
                mib(lin.get("VmRSS", 0)), mib(lin.get("RssAnon", 0)), mib(lin.get("VmHWM", 0)), lin.get("Threads", 0)))
    finally:
        if client is not None:
            client.stop()
        if svc is not None:
            svc.stop()
        # The bench prefix is ours alone: end its wineserver.
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
