"""The window process on its own: VeltranoAC.exe --ui under Wine in a virtual desktop of its
own on an Xvfb display, with the fake WebView2 runtime (tests/e2e/fakewv2.py) beside a copy of
the exe, fed and read over its standard streams as the main process does. Shared by the window
tests and the window bench.
"""

from __future__ import annotations

import json
import os
import queue
import subprocess
import threading
import time

from desktop_harness import TAG_VAR, fixtures_dir, kill_tagged
from harness import read_text, win_path

READY = '{"cmd":"ready","value":false,"text":""}'


def view_state(state="pairing", code="", **extra):
    """A viewState as the bridge builds it (every key, in order)."""
    s = {"state": state, "pairCode": code, "pairUrl": "http://127.0.0.1:9/ac/vincular?code=" + code if code else "",
         "gameRunning": False, "lastError": "", "lastBeat": 0, "version": "0.1.0", "autostart": False,
         "linked": state == "active", "webBase": "http://127.0.0.1:9"}
    s.update(extra)
    return json.dumps(s, separators=(",", ":"), ensure_ascii=False)


def state_line(state_json):
    return '{"op":"state","state":%s}' % state_json


class WindowProcess:
    """One `exe --ui --api BASE [--debug-ui]` with pipes on its standard input and output; its
    output lines are collected as they come. It runs in a Wine virtual desktop of its own (a
    window in Wine's default desktop depends on the display of whatever process of the prefix
    made that desktop first), started by vt_winctl.exe's run job, which sets LOCALAPPDATA,
    hands on the pipes and records the exit code."""

    _n = 0

    def __init__(self, env, exe, appdata, base="http://127.0.0.1:9", debug=False, size=(1280, 800)):
        self.tag = env[TAG_VAR]
        WindowProcess._n += 1
        self.result_path = os.path.join(appdata, "ui%d.result" % WindowProcess._n)
        args = [win_path(exe), "--ui", "--api", base] + (["--debug-ui"] if debug else [])
        desktop = "/desktop=vtw%s%d,%dx%d" % (self.tag[:6], WindowProcess._n, size[0], size[1])
        winctl = win_path(os.path.join(fixtures_dir(), "vt_winctl.exe"))
        self.proc = subprocess.Popen(["wine", "explorer", desktop, winctl, "-", "run", win_path(self.result_path),
                                      "LOCALAPPDATA=" + win_path(appdata), "--", *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        self.seen = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put((time.time(), raw.decode("utf-8", "replace").rstrip("\r\n")))
        self.lines.put((time.time(), None))

    def send(self, *lines):
        self.proc.stdin.write("".join(l + "\n" for l in lines).encode())
        self.proc.stdin.flush()

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def next_line(self, timeout=90):
        """(time.time(), line) of the next output line; line None at the end of output."""
        try:
            at, line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("la ventana no escribió nada en %.0f s (vio: %s)" % (timeout, self.seen))
        if line is not None:
            self.seen.append(line)
        return at, line

    def wait_line(self, want, timeout=90):
        """The time.time() the line `want` came; other lines before it are kept in `seen`."""
        end = time.monotonic() + timeout
        while True:
            at, line = self.next_line(max(0.1, end - time.monotonic()))
            if line == want:
                return at
            if line is None:
                raise AssertionError("la salida terminó sin %s (vio: %s)" % (want, self.seen))

    def wait_exit(self, timeout=60):
        """The window process's exit code."""
        end = time.monotonic() + timeout
        while True:
            text = read_text(self.result_path)
            if text.endswith("}"):
                return json.loads(text)["exit"]
            if time.monotonic() > end:
                raise AssertionError("la ventana no terminó en %.0f s" % timeout)
            time.sleep(0.05)

    def start_time(self, timeout=60):
        """time.time() at which vt_winctl.exe started the window process."""
        end = time.monotonic() + timeout
        while not read_text(self.result_path + ".start").endswith("}"):
            if time.monotonic() > end:
                raise AssertionError("la ventana no arrancó en %.0f s" % timeout)
            time.sleep(0.05)
        return json.loads(read_text(self.result_path + ".start"))["startedMs"] / 1000.0

    def running(self):
        return not read_text(self.result_path)

    def stop(self):
        if self.proc.poll() is None:
            kill_tagged(self.tag)
            self.proc.wait(20)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
