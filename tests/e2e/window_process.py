"""The window process on its own as the main process drives it, over its standard streams:
window_host.py's start of `exe --ui` in a virtual desktop of its own (with the fake WebView2
runtime beside a copy of the exe), plus raw lines and bytes, the end of input, and the moments
the output lines came. Shared by the window link's tests and the window bench.
"""

from __future__ import annotations

import json
import os
import time

from desktop_harness import Desktop, DesktopTest, Xvfb, fixtures_dir
from fakewv2 import FakeWebView2
from harness import DevService, read_text, wait_for
from window_host import PATIENCE, SCREEN
from window_host import WindowProcess as HostWindowProcess

READY = '{"cmd":"ready","value":false,"text":""}'


def view_state(state="pairing", code="", **extra):
    """A viewState as the bridge builds it (every key, in order), as JSON text."""
    s = {"state": state, "pairCode": code, "pairUrl": "http://127.0.0.1:9/ac/vincular?code=" + code if code else "",
         "gameRunning": False, "lastError": "", "lastBeat": 0, "version": "0.1.0", "autostart": False,
         "linked": state == "active", "webBase": "http://127.0.0.1:9", "errorKind": "", "nextTry": 0,
         "lastContact": 0, "pairReason": "", "outdated": False, "update": "idle",
         "updateOffer": "", "updateResult": "", "updateFailure": "", "selfUpdate": False}
    s.update(extra)
    return json.dumps(s, separators=(",", ":"), ensure_ascii=False)


def state_line(state_json):
    return '{"op":"state","state":%s}' % state_json


class WindowProcess(HostWindowProcess):
    _n = 0

    def __init__(self, env, exe, appdata, work, debug=False):
        WindowProcess._n += 1
        self.stamps = []  # time.time() of each output line, beside self.lines
        super().__init__(env, os.path.join(fixtures_dir(), "vt_desktopctl.exe"), exe, appdata,
                         "vtw%d" % WindowProcess._n, work, *(["--debug-ui"] if debug else []))

    def _read(self):
        for raw in self.proc.stdout:
            with self._mu:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.stamps.append(time.time())

    def send(self, *lines):
        """Raw lines, each followed by LF."""
        self.send_bytes("".join(l + "\n" for l in lines).encode())

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def wait_line(self, want, timeout=PATIENCE):
        """time.time() at which the output line `want` came."""

        def seen():
            with self._mu:
                return next((t for l, t in zip(self.lines, self.stamps) if l == want), None)

        return wait_for(seen, timeout, "la línea %s en la salida" % want, interval=0.02, fail=self.failed,
                        last=self.last_output)

    def start_time(self):
        """time.time() at which the window process was started."""
        text = wait_for(lambda: read_text(self.rc_path + ".pid"), PATIENCE, "arranque de la ventana")
        return json.loads(text)["startedMs"] / 1000.0

    def running(self):
        return not read_text(self.rc_path)


class WindowE2ETest(DesktopTest):
    """A desktop test on a screen that holds the 1040 x 680 window centred, with a fake WebView2
    runtime of its own beside a copy of the exe (VT_EXE) and a state folder of its own."""

    def setUp(self):
        super().setUp()
        self.xvfb.stop()
        self.xvfb = Xvfb(SCREEN)
        self.addCleanup(self.xvfb.stop)
        self.env["DISPLAY"] = self.xvfb.display
        self.desk = Desktop(self.env, self.desk.name, self.work, self.artifacts, SCREEN)
        self.addCleanup(self.desk.stop)
        exe = os.path.abspath(os.environ.get("VT_EXE", ""))
        self.assertTrue(os.path.isfile(exe), "VT_EXE no apunta a VeltranoAC.exe")
        self.fake = FakeWebView2(self.work)
        self.fake.start()
        self.addCleanup(self.fake.stop)
        self.exe = self.fake.install_loader(exe, os.path.join(self.work, "app"))
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        self.state_dir = os.path.join(self.appdata, "VeltranoAC")

    def service(self, *args):
        """The development service on loopback, stopped at the end of the test."""
        s = DevService(self.work, *args)
        self.addCleanup(s.stop)
        return s

    def page(self, expr):
        return self.fake.evaluate(expr)

    def text_of(self, element_id):
        """The element's text in the newest page; None while the fake has no page yet."""
        try:
            return self.page("document.getElementById(%r).textContent" % element_id)
        except RuntimeError:
            return None

    def click(self, element_id):
        self.page("document.getElementById(%r).click()" % element_id)

    def log_lines(self):
        return read_text(os.path.join(self.state_dir, "vtclient.log")).replace("\r\n", "\n").splitlines()
