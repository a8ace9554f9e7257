"""The window process on its own: VeltranoAC.exe --ui under Wine on an Xvfb display, with the
fake WebView2 runtime (tests/e2e/fakewv2.py) beside a copy of the exe, fed and read over its
standard streams as the main process does. Shared by the window tests and the window bench.
"""

from __future__ import annotations

import json
import os
import queue
import subprocess
import threading
import time

from desktop_harness import TAG_VAR, kill_tagged
from harness import win_path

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
    """One `exe --ui --api BASE [--debug-ui]` through cmd (so LOCALAPPDATA reaches it) with
    pipes on its standard input and output; its output lines are collected as they come."""

    def __init__(self, env, exe, appdata, base="http://127.0.0.1:9", debug=False):
        self.tag = env[TAG_VAR]
        args = [win_path(exe), "--ui", "--api", base] + (["--debug-ui"] if debug else [])
        line = "set LOCALAPPDATA=%s&& %s" % (win_path(appdata), " ".join(args))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(["wine", "cmd", "/c", line], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        self.seen = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\r\n")))
        self.lines.put((time.monotonic(), None))

    def send(self, *lines):
        self.proc.stdin.write("".join(l + "\n" for l in lines).encode())
        self.proc.stdin.flush()

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def next_line(self, timeout=90):
        """(monotonic time, line) of the next output line; line None at the end of output."""
        try:
            at, line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("la ventana no escribió nada en %.0f s (vio: %s)" % (timeout, self.seen))
        if line is not None:
            self.seen.append(line)
        return at, line

    def wait_line(self, want, timeout=90):
        """The time the line `want` came; other lines before it are kept in `seen`."""
        end = time.monotonic() + timeout
        while True:
            at, line = self.next_line(max(0.1, end - time.monotonic()))
            if line == want:
                return at
            if line is None:
                raise AssertionError("la salida terminó sin %s (vio: %s)" % (want, self.seen))

    def wait_exit(self, timeout=60):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            kill_tagged(self.tag)
            self.proc.wait(20)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
