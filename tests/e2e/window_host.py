"""The exe as the window process (`--ui`), in a Wine virtual desktop on an Xvfb display of its
own, with the fake WebView2 runtime (tests/fixtures/fakewv2) rendering the page in headless
Chromium and the test holding the process's standard input and output.

Environment (besides harness.py's): VT_FIXTURES, the folder of vt_desktopctl.exe (starts the
process in its desktop) and vt_winctl.exe (reads the window there); VT_ARTIFACTS, the folder
for screenshots (default: the work folder's "artifacts").
"""

from __future__ import annotations

import json
import os
import subprocess
import threading
import uuid

from desktop_harness import TAG_VAR, Xvfb, fixtures_dir, kill_tagged
from fakewv2 import FakeWebView2
from harness import E2ETest, prefix_processes, read_text, run_bounded, tail, wait_for, win_path

SCREEN = (1920, 1080)
PATIENCE = 90  # seconds; generous, CI runs many Wine programs at once


def view_state(state="starting", **over):
    s = {"state": state, "pairCode": "", "pairUrl": "", "gameRunning": False, "lastError": "", "lastBeat": 0,
         "version": "0.1.0", "autostart": False, "linked": False, "webBase": "https://veltrano.gg",
         "errorKind": "", "nextTry": 0, "lastContact": 0, "pairReason": ""}
    s.update(over)
    return s


class WindowProcess:
    """`exe --ui --api API` started by desktopctl's launch job inside explorer's virtual desktop,
    so that it keeps the test's pipes and its exit code is recorded."""

    def __init__(self, env, ctl, exe, appdata, desktop, work, *extra):
        self.prefix = env["WINEPREFIX"]
        self.rc_path = os.path.join(work, desktop + ".result")
        self.desktop = desktop
        cmd = ["wine", "explorer", "/desktop=%s,%dx%d" % ((desktop,) + SCREEN), win_path(ctl), "-", "launch",
               win_path(self.rc_path), "LOCALAPPDATA=" + win_path(appdata), "--", win_path(exe), "--ui", "--api",
               "http://127.0.0.1:9", *extra]
        self.log_path = os.path.join(appdata, "VeltranoAC", "vtclient.log")
        self.err = open(os.path.join(work, desktop + ".wine.err"), "wb")
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err)
        self.lines = []
        self._mu = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self._mu:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n").encode())
        self.proc.stdin.flush()

    def state(self, s):
        self.send({"op": "state", "state": s})

    def commands(self):
        with self._mu:
            return [json.loads(l) for l in self.lines if l]

    def result(self):
        """The launcher's record once the process has ended or could not start, else None."""
        try:
            return json.loads(read_text(self.rc_path) or "null")
        except ValueError:
            return None  # still being written

    def failed(self):
        """Why waiting for this process is pointless, or None: it never started, or it ended."""
        r = self.result()
        if r is None:
            return None
        if "error" in r:
            return "el lanzador no pudo arrancar la ventana: %s %s" % (r["error"], r.get("code"))
        return "el proceso de la ventana terminó con %s" % r.get("exit")

    def last_output(self):
        """The ends of what the process and its launcher wrote, for a wait's message."""
        with self._mu:
            out = "\n".join(self.lines)
        code = self.proc.poll()
        return "\n".join([
            "  launcher: %s" % (read_text(self.rc_path) or read_text(self.rc_path + ".pid") or "(sin arrancar)"),
            "  explorer: %s" % ("en marcha" if code is None else "terminó con %d" % code),
            "  salida:\n" + tail(out, 8), "  vtclient.log:\n" + tail(self.log(), 8),
            "  stderr de Wine:\n" + tail(read_text(self.err.name), 8),
            "  procesos del prefijo:\n" + tail("\n".join("%d %s" % (p, c[:160])
                                                         for p, c in prefix_processes(self.prefix)), 20)])

    def wait_command(self, cmd, timeout=PATIENCE):
        return wait_for(lambda: next((c for c in self.commands() if c.get("cmd") == cmd), None), timeout,
                        "el comando %s en la salida" % cmd, fail=self.failed, last=self.last_output)

    def exit_code(self, timeout=PATIENCE):
        def ended():
            r = self.result()
            if r is not None and "error" in r:
                raise AssertionError(self.failed())
            return r
        return wait_for(ended, timeout, "fin del proceso de la ventana", last=self.last_output)["exit"]

    def log(self):
        return read_text(self.log_path) or ""

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


class WindowTest(E2ETest):
    """A display per class; per test a fake runtime of its own and windows that are ended.

    The prefix's wineserver stays up from test to test: every process a test starts carries
    the test's tag and is ended by it. (Ending the server instead would make the next test's
    first program start a new Wine session, racing the old one's end.)"""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        fixtures = fixtures_dir()
        cls.ctl = os.path.join(fixtures, "vt_desktopctl.exe")
        cls.winctl = os.path.join(fixtures, "vt_winctl.exe")
        cls.xvfb = Xvfb(SCREEN)
        cls.env = dict(cls.env, DISPLAY=cls.xvfb.display)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        super().setUp()
        self.tag = uuid.uuid4().hex
        self.env = dict(type(self).env, **{TAG_VAR: self.tag})
        self.artifacts = os.environ.get("VT_ARTIFACTS") or os.path.join(self.work, "artifacts")
        os.makedirs(self.artifacts, exist_ok=True)
        self.fake = FakeWebView2(os.path.join(self.work, "fake"))
        self.fake.start()
        self.windows = []
        self.n = 0

    def tearDown(self):
        try:
            for w in self.windows:
                w.stop()
            kill_tagged(self.tag)
        finally:
            self.fake.stop()
            super().tearDown()

    def window(self, exe, *extra, fail=None):
        self.n += 1
        env = dict(self.env, **self.fake.env(fail=fail))
        # Desktop names differ from test to test: a desktop of an earlier test may still be closing.
        w = WindowProcess(env, self.ctl, exe, self.appdata("appdata%d" % self.n), "vtw%s%d" % (self.tag[:6], self.n),
                          self.work, *extra)
        self.windows.append(w)
        return w

    def loaded(self, timeout=PATIENCE):
        """The fake's NavigationCompleted of the newest window's page."""
        w = self.windows[-1]

        def completed():
            return next((e for e in self.fake.log() if e.get("event") == "NavigationCompleted"), None)

        def last():
            return w.last_output() + "\n  registro del runtime falso:\n" + tail(read_text(self.fake.log_path), 8)

        return wait_for(completed, timeout, "la página cargada (NavigationCompleted)", interval=0.05,
                        fail=w.failed, last=last)

    def geometry(self, w):
        """winctl's state of the window of class VeltranoACWindow in w's desktop."""
        def state():
            p = run_bounded(["wine", self.winctl, w.desktop, "state", "VeltranoACWindow"], 60, "winctl state",
                            env=self.env, capture_output=True)
            return json.loads(p.stdout) if p.returncode == 0 and p.stdout.strip() else None
        return wait_for(state, PATIENCE, "la ventana VeltranoACWindow", fail=w.failed, last=w.last_output)

    def page(self, expr):
        return self.fake.evaluate(expr)

    def wait_page(self, expr, what, timeout=PATIENCE):
        w = self.windows[-1] if self.windows else None
        return wait_for(lambda: self.page(expr), timeout, what, interval=0.2, fail=w and w.failed,
                        last=w and w.last_output)

    def screen(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.artifacts, name)], env=self.env,
                       check=False, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
