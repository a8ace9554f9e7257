"""The fake WebView2 runtime for end-to-end tests (tests/fixtures/fakewv2/README.md).

    with FakeWebView2(workdir) as fake:
        env = dict(wine_env, **fake.env())            # the window process inherits it
        exe = fake.install_loader(VT_EXE, folder)     # copy of the exe + WebView2Loader.dll
        # or: fake.install_runtime(wine_env)          # runtime folder + EBWebView registry value
        ... start exe under Wine with env ...
        fake.wait_log(lambda e: e.get("event") == "NavigationCompleted")
        fake.screenshot(os.path.join(artifacts, "page.png"))
        assert not fake.violations()

Builds nothing: the DLL is VT_FAKEWV2_DLL, or build/windows/fakewv2.dll.
"""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
DRIVER = os.path.join(ROOT, "tests", "fixtures", "fakewv2", "driver.mjs")
DEFAULT_DLL = os.path.join(ROOT, "build", "windows", "fakewv2.dll")

# The version the fake reports through the loader, and the runtime folder's name it installs.
VERSION = "120.0.2210.91"
CLIENT_STATE = r"Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


class FakeWebView2:
    """The node driver (headless Chromium) and the installation of the fake DLL."""

    def __init__(self, workdir: str, dll: str | None = None, node: str = "node"):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.dll = dll or os.environ.get("VT_FAKEWV2_DLL") or DEFAULT_DLL
        self.node = node
        self.log_path = os.path.join(workdir, "fakewv2.jsonl")
        self.proc = None
        self.port = None
        self._registered = []  # (env, hive, folder) of installed runtimes, removed at stop

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # The driver -------------------------------------------------------------------------

    def start(self, timeout: float = 90) -> int:
        """Starts the driver and its browser; returns the port the DLL connects to."""
        if not os.path.isfile(self.dll):
            raise FileNotFoundError("no está el DLL del runtime falso: " + self.dll)
        err = open(os.path.join(self.workdir, "fakewv2-driver.err"), "wb")
        self.proc = subprocess.Popen([self.node, DRIVER, "--log", self.log_path], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=err)
        err.close()
        first = {}
        reader = threading.Thread(target=lambda: first.setdefault("line", self.proc.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        line = first.get("line", b"")
        try:
            self.port = int(json.loads(line)["port"])
        except (ValueError, KeyError, TypeError):
            self.stop()
            raise RuntimeError("el driver del runtime falso no arrancó: %r" % line)
        return self.port

    def env(self, fail: str | None = None, version: str | None = None, mirror: bool = False) -> dict:
        """Variables for the process that loads the DLL (the window process inherits them).
        fail: comma-separated switches (see the README); version: what the loader reports;
        mirror: the web view's child window paints the page (for screenshots of the desktop)."""
        out = {"VT_FAKEWV2_PORT": str(self.port)}
        if mirror:
            out["VT_FAKEWV2_MIRROR"] = "1"
        if fail:
            out["VT_FAKEWV2_FAIL"] = fail
        if version is not None:
            out["VT_FAKEWV2_VERSION"] = version
        return out

    def stop(self):
        """Ends the driver (and its browser) and removes the registry values it wrote."""
        for env, hive, folder in self._registered:
            self.uninstall_runtime(env, hive)
            shutil.rmtree(os.path.join(folder, "EBWebView"), ignore_errors=True)
            try:
                os.rmdir(folder)
            except OSError:
                pass
        self._registered = []
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(20)
            except (subprocess.TimeoutExpired, BrokenPipeError, OSError):
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        self.proc = None

    # Installation -----------------------------------------------------------------------

    def install_loader(self, exe: str, folder: str) -> str:
        """Copies exe into folder with the DLL beside it as WebView2Loader.dll; returns the copy."""
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, os.path.basename(exe))
        shutil.copy2(exe, target)
        shutil.copy2(self.dll, os.path.join(folder, "WebView2Loader.dll"))
        return target

    def install_runtime(self, env: dict, hive: str = "HKCU", version: str = VERSION, folder: str | None = None) -> str:
        """Lays the DLL out as an installed runtime (folder\\EBWebView\\x64\\EmbeddedBrowserWebView.dll;
        by default C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\<version> of env's
        Wine prefix) and names the folder in the EBWebView value of the stable channel's
        ClientState key under hive (HKCU or HKLM, 32-bit view). Returns the folder's Windows
        path. stop() removes the value and the folder again."""
        prefix = env["WINEPREFIX"]
        folder = folder or os.path.join(prefix, "drive_c", "Program Files (x86)", "Microsoft", "EdgeWebView",
                                        "Application", version)
        x64 = os.path.join(folder, "EBWebView", "x64")
        os.makedirs(x64, exist_ok=True)
        shutil.copy2(self.dll, os.path.join(x64, "EmbeddedBrowserWebView.dll"))
        rel = os.path.relpath(os.path.abspath(folder), os.path.join(prefix, "drive_c"))
        winfolder = ("C:\\" + rel.replace("/", "\\")) if not rel.startswith("..") else \
            "Z:" + os.path.abspath(folder).replace("/", "\\")
        self._registered.append((env, hive, folder))
        self._reg(env, "add", hive + "\\" + CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d", winfolder, "/f")
        return winfolder

    @classmethod
    def uninstall_runtime(cls, env: dict, hive: str = "HKCU"):
        """Removes the EBWebView value under hive (for instance one left by a test that was killed)."""
        cls._reg(env, "delete", hive + "\\" + CLIENT_STATE, "/v", "EBWebView", "/f", check=False)

    @staticmethod
    def _reg(env, *args, check=True):
        r = subprocess.run(["wine", "reg", *args, "/reg:32"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if check and r.returncode != 0:
            raise RuntimeError("wine reg %s: %s" % (args[0], r.stdout.decode(errors="replace")))

    # The log ----------------------------------------------------------------------------

    def log(self) -> list[dict]:
        """Every line so far: the DLL's calls and events (src "dll"), the driver's ("driver")
        and the page's console messages and errors ("page")."""
        try:
            with open(self.log_path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass  # a line being written
        return out

    def calls(self, name: str) -> list[dict]:
        return [e for e in self.log() if e.get("call") == name]

    def events(self, name: str) -> list[dict]:
        return [e for e in self.log() if e.get("event") == name]

    def violations(self) -> list[dict]:
        """Calls made off the environment's thread (answered RPC_E_WRONG_THREAD)."""
        return [e for e in self.log() if "violation" in e]

    def not_implemented(self) -> list[dict]:
        return [e for e in self.log() if e.get("notimpl")]

    def page_errors(self) -> list[dict]:
        return [e for e in self.log() if e.get("src") == "page" and not e.get("closing") and
                (e.get("event") == "pageerror" or e.get("type") == "error")]

    def wait_log(self, pred, timeout: float = 60, what: str = "una línea del registro"):
        """The first log entry for which pred is true, waiting for it up to timeout seconds."""
        end = time.monotonic() + timeout
        while True:
            for e in self.log():
                if pred(e):
                    return e
            if time.monotonic() > end:
                raise AssertionError("no llegó a tiempo (%.0f s): %s" % (timeout, what))
            time.sleep(0.05)

    # Control of the page ----------------------------------------------------------------

    def control(self, op: str, timeout: float = 60, **args) -> dict:
        """One request to the driver about the newest page; its JSON answer."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall((json.dumps(dict(op=op, **args)) + "\n").encode())
            buf = b""
            while not buf.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        answer = json.loads(buf or b"{}")
        if not answer.get("ok"):
            raise RuntimeError("driver %s: %s" % (op, answer.get("error")))
        return answer

    def screenshot(self, path: str) -> dict:
        """The page at the controller's bounds as a PNG; returns {"width", "height"}."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        return self.control("screenshot", path=os.path.abspath(path))

    def evaluate(self, expression: str):
        """The JSON value of an expression in the page (for reading what the page shows)."""
        return self.control("evaluate", expression=expression).get("value")

    def click(self, selector: str):
        """A real mouse click (Chromium's input) on the page's element for a CSS selector."""
        self.control("click", selector=selector)

    def drop(self, url: str):
        """Something dragged from outside (a link, a file's URL) released over the web view: it
        navigates the page unless the host turned AllowExternalDrop off (event DropRefused)."""
        self.control("drop", url=url)

    def crash(self):
        """Crashes the page's renderer: the web view raises ProcessFailed (render process exited)."""
        self.control("crash")

    def close_page(self):
        """Closes the page from the browser's side: ProcessFailed as for a crash."""
        self.control("closePage")
