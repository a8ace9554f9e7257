"""Shared pieces of the end-to-end tests: the development service as a subprocess with a
client for its control API, and the real VeltranoAC.exe under Wine in console mode.

Environment:
  VT_EXE         path of VeltranoAC.exe (required)
  VT_WINEPREFIX  the Wine prefix the tests run in (default: build/wineprefix-e2e-1); it is
                 made on first use with scripts/wine-env.sh
  VT_E2E_WORK    folder for the tests' state folders and output (default: a temp folder)
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
DEVSERVICE = os.path.join(ROOT, "tools", "devservice", "devservice.py")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
PYTHON = sys.executable or "python3"

VERSION = "0.1.0"
# scripts/wine-env.sh's: no Mono or Gecko prompt, no debugger, no host browser, no menu builder
# writing into the Linux user's home.
DLL_OVERRIDES = "mscoree,mshtml=;winedbg.exe=d;winebrowser.exe=d;winemenubuilder.exe=d"
LOG_LINE = re.compile(r"^(?:\[ventana\] )?\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


# Wine takes Windows' user interface language from the Linux locale of each process it starts
# (LC_ALL, else LC_MESSAGES, else LANG), inherited by its children, and only from a locale that
# exists: these are compiled once into LOCALES. The suite's Windows speaks Spanish (Argentina)
# unless a test says otherwise with LC_ALL (windows_language).
LOCALES = os.path.join(ROOT, "build", "wine-locales")
LOCALE_NAMES = ("es_AR", "pt_BR", "fr_FR")


def wine_locales():
    """LOCALES, compiled on first use (localedef; one caller at a time)."""
    import fcntl
    os.makedirs(LOCALES, exist_ok=True)
    with open(os.path.join(LOCALES, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for name in LOCALE_NAMES:
            final = os.path.join(LOCALES, name + ".UTF-8")
            if os.path.isdir(final):
                continue
            tmp = final + ".tmp"
            shutil.rmtree(tmp, ignore_errors=True)
            r = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", tmp], capture_output=True, timeout=120)
            if r.returncode != 0 or not os.path.isfile(os.path.join(tmp, "LC_MESSAGES", "SYS_LC_MESSAGES")):
                raise AssertionError("localedef %s no compiló (%d): %s" % (name, r.returncode,
                                                                           r.stderr.decode("utf-8", "replace")))
            os.rename(tmp, final)
    return LOCALES


def windows_language(env, locale):
    """`env` for a Wine process whose Windows user interface language is that of the Linux
    locale `locale` (one of LOCALE_NAMES, e.g. "pt_BR")."""
    env = dict(env)
    env["LC_ALL"] = locale + ".UTF-8"
    return env


def wine_env():
    """The environment of scripts/wine-env.sh for the suite's prefix, with a Windows in Spanish
    (Argentina)."""
    prefix = os.environ.get("VT_WINEPREFIX") or os.path.join(ROOT, "build", "wineprefix-e2e-1")
    env = dict(os.environ)
    env.update({
        "VT_WINEPREFIX": prefix,
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": DLL_OVERRIDES,
        "WINEARCH": "win64",
        "LOCPATH": wine_locales(),
        "LC_MESSAGES": "es_AR.UTF-8",
    })
    env.pop("LC_ALL", None)
    env.pop("DISPLAY", None)  # console mode: no window may ever be needed
    return env


def prefix_ready(env):
    """Makes the prefix once (wine-env.sh holds a lock), keeps a wineserver up for it and has
    Wine's own processes of that session running.

    A Wine session starts its own processes (services, plugplay, winedevice, rpcss, explorer)
    with its first program, which they inherit their standard error and environment from and
    which starts while they boot. Started here, they run untagged, off the tests' pipes and
    before any program under test; and no test ends the session (each stops what it started),
    so none of its programs is ever the first of a session."""
    # The wineserver outlives this call: it must not hold our output pipes (CTest waits
    # for them to close).
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Making a prefix takes about 20 s; others may be made at the same time (e2e_setup).
    with tempfile.TemporaryFile() as err:
        made = run_bounded(["bash", "-c", 'source "$1" && vt_wine_prefix_ready', "_", WINE_ENV], 240,
                           "el prefijo de Wine " + env["WINEPREFIX"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=err)
        if made.returncode != 0:
            err.seek(0)
            raise AssertionError("no se pudo preparar el prefijo de Wine %s:\n%s" %
                                 (env["WINEPREFIX"], tail(err.read().decode("utf-8", "replace"))))
    run_bounded(["wineserver", "-p"], 60, "el wineserver de " + env["WINEPREFIX"], env=env, check=False, **quiet)
    plain = {k: v for k, v in env.items() if k != "DISPLAY" and not k.startswith("VT_DESKTOP")}
    run_bounded(["wine", "cmd", "/c", "exit"], 120, "los procesos propios de Wine en " + env["WINEPREFIX"],
                env=plain, check=False, **quiet)


def prefix_processes(prefix, match=None):
    """(Linux pid, command line) of the running processes of Wine prefix `prefix` whose
    command line (as Wine shows it: the Windows one, blanks at the ends stripped) `match`
    accepts, or of all of them."""
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            if match is not None and not match(cmd):
                continue
            with open("/proc/%s/environ" % d, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() not in f.read().split(b"\0"):
                    continue
            found.append((int(d), cmd))
        except OSError:
            continue
    return found


def test_failed(test):
    """Whether a test has failed so far (unittest records the failure before tearDown)."""
    result = getattr(getattr(test, "_outcome", None), "result", None)
    return any(t is test for t, _ in getattr(result, "failures", []) + getattr(result, "errors", []))


def show_log(path, lines=40):
    """The end of a client's log in the test's output: CI keeps the output, not the files."""
    text = read_text(path)
    if text:
        print("\n[e2e] final de %s:\n%s" % (path, tail(text.replace("\r\n", "\n"), lines)), file=sys.stderr)


def show_client_logs(folder):
    """show_log of every client log under a test's work folder."""
    for where, _, files in os.walk(folder):
        for f in sorted(files):
            if f == "vtclient.log":
                show_log(os.path.join(where, f))


def win_path(path: str) -> str:
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def tail(text, lines=15):
    """The last `lines` lines of `text`, for the message of a wait that timed out."""
    kept = (text or "").rstrip("\n").split("\n")[-lines:]
    return "\n".join("    " + l for l in kept) if any(kept) else "    (nada)"


def wait_for(pred, timeout, what, interval=0.1, last=None, fail=None):
    """Polls `pred` until it gives a true value (returned) or `timeout` seconds pass, and then
    fails naming what was waited for and, with `last` (a callable giving text), the last output.
    `fail`, polled before each try, gives a reason to stop waiting at once (a process that
    ended, say), or None."""
    end = time.monotonic() + timeout
    while True:
        reason = fail() if fail else None
        if reason:
            raise AssertionError("dejé de esperar %s: %s%s" % (what, reason, _last_output(last)))
        v = pred()
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError("no llegó a tiempo (%.0f s): %s%s" % (timeout, what, _last_output(last)))
        time.sleep(interval)


def assert_never(pred, bound, what, interval=0.1, last=None):
    """Proves an absence: polls `pred`, the sign of the fault, for `bound` seconds, and fails
    the moment it gives a true value, naming `what` should not have happened (and, with
    `last`, the last output)."""
    end = time.monotonic() + bound
    while True:
        v = pred()
        if v:
            raise AssertionError("pasó lo que no debía: %s (%r)%s" % (what, v, _last_output(last)))
        if time.monotonic() > end:
            return
        time.sleep(interval)


def _last_output(last):
    if last is None:
        return ""
    try:
        text = last()
    except Exception as e:  # the message must come out whatever the output's state
        text = "(salida ilegible: %r)" % e
    return "\núltima salida:\n" + text


def run_bounded(cmd, timeout, what, **kw):
    """subprocess.run with a limit that fails naming the command and its last output."""
    try:
        return subprocess.run(cmd, timeout=timeout, **kw)
    except subprocess.TimeoutExpired as e:
        out = b"".join(x for x in (e.stdout, e.stderr) if isinstance(x, bytes)).decode("utf-8", "replace")
        raise AssertionError("no llegó a tiempo (%.0f s): %s (%s)\núltima salida:\n%s" %
                             (timeout, what, " ".join(map(str, cmd)), tail(out))) from None


def read_line(stream, timeout, what):
    """One line of a subprocess's pipe, waiting at most `timeout` seconds for it."""
    got = {}
    reader = threading.Thread(target=lambda: got.setdefault("line", stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    if "line" not in got:
        raise AssertionError("no llegó a tiempo (%.0f s): %s" % (timeout, what))
    return got["line"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


# ---------------------------------------------------------------------------------------


class DevService:
    """tools/devservice/devservice.py on a free loopback port."""

    def __init__(self, workdir, *args):
        self.out = open(os.path.join(workdir, "devservice.out"), "wb")
        self.err_path = os.path.join(workdir, "devservice.err")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([PYTHON, DEVSERVICE, "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=self.err, stdin=subprocess.DEVNULL)
        try:
            line = read_line(self.proc.stdout, 60, "el arranque del devservice").decode()
        except AssertionError as e:
            self.stop()
            raise AssertionError("%s\núltima salida:\n%s" % (e, tail(read_text(self.err_path)))) from None
        m = re.match(r"devservice listening on (http://127\.0\.0\.1:(\d+))", line)
        if not m:
            self.stop()
            raise RuntimeError("devservice no arrancó: %r %s" % (line, read_text(self.err_path)))
        self.url, self.port = m.group(1), int(m.group(2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.out.close()
        self.err.close()

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def control(self, name, **body):
        st, text = self._call("POST", "/_control/" + name, body)
        if st != 200:
            raise AssertionError("control %s: %d %s" % (name, st, text[:200]))
        return json.loads(text)

    def state(self):
        return json.loads(self._call("GET", "/_control/state")[1])

    def log(self):
        return json.loads(self._call("GET", "/_control/log")[1])["exchanges"]

    def exchanges(self, endpoint, **match):
        return [e for e in self.log() if e.get("endpoint") == endpoint and all(e.get(k) == v for k, v in match.items())]

    def tokens(self):
        return [t["token"] for t in self.state()["tokens"]]

    def post_form(self, path, fields):
        req = urllib.request.Request(self.url + path, data=urllib.parse.urlencode(fields).encode(), method="POST",
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def get(self, url):
        return self._call("GET", url[len(self.url):] if url.startswith(self.url) else url)


# ---------------------------------------------------------------------------------------


class Client:
    """One start of VeltranoAC.exe --no-tray through cmd, with its own LOCALAPPDATA."""

    def __init__(self, env, exe, appdata, api, *extra, tag="client"):
        self.env, self.exe, self.appdata, self.api = env, exe, appdata, api
        self.stdout_path = os.path.join(appdata, tag + ".stdout")
        self.stderr_path = os.path.join(appdata, tag + ".stderr")
        args = ["--no-tray", "--api", api, *extra] if api is not None else list(extra)
        if any(" " in a or '"' in a for a in [appdata, exe, *args]):
            raise ValueError("sin blancos ni comillas en rutas y argumentos")
        line = "set LOCALAPPDATA=%s&& %s %s" % (win_path(appdata), win_path(exe), " ".join(args))
        self.cmdline_start = win_path(exe)
        self.args = args
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", "cmd", "/c", line], stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, env=env)
        self.started = time.monotonic()

    # Output -------------------------------------------------------------------------

    @property
    def state_dir(self):
        return os.path.join(self.appdata, "VeltranoAC")

    @property
    def log_path(self):
        return os.path.join(self.state_dir, "vtclient.log")

    @property
    def token_path(self):
        return os.path.join(self.state_dir, "device.bin")

    def stdout(self):
        return read_text(self.stdout_path).replace("\r\n", "\n")

    def stderr(self):
        return read_text(self.stderr_path).replace("\r\n", "\n")

    def logtext(self):
        return read_text(self.log_path).replace("\r\n", "\n")

    def wait_log(self, text, timeout, start=0):
        """Waits for a log line containing `text` at or after character `start` of the log."""
        return wait_for(lambda: text in self.logtext()[start:], timeout, "línea de log %r" % text,
                        last=self.last_output)

    def last_output(self):
        """The ends of this start's log, stdout and stderr, for a wait's message."""
        return "\n".join("  %s:\n%s" % (name, tail(text, 8)) for name, text in
                         (("vtclient.log", self.logtext()), ("stdout", self.stdout()), ("stderr", self.stderr())))

    # Processes ----------------------------------------------------------------------

    def exe_pids(self):
        """Linux pids of this start's VeltranoAC.exe: Wine shows the Windows command line
        as the process's command line; the api address and the prefix make it ours."""
        tail_args = " ".join(self.args)
        return [p for p, _ in prefix_processes(
            self.env["WINEPREFIX"], lambda cmd: cmd.startswith(self.cmdline_start) and cmd.endswith(tail_args))]

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends exactly this start: its VeltranoAC.exe, then the cmd that waits for it."""
        for pid in self.exe_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.wait_exit(10) is None:
            self.proc.kill()
            self.proc.wait()
        wait_for(lambda: not self.exe_pids(), 10, "fin del proceso del cliente")


# ---------------------------------------------------------------------------------------


class E2ETest(unittest.TestCase):
    """Base of the suite: a work folder per test, the devservice, client starts that are
    stopped at the end, and the check that no token ever shows in the client's output."""

    exe = None
    env = None

    @classmethod
    def setUpClass(cls):
        exe = os.environ.get("VT_EXE", "")
        if not exe or not os.path.isfile(exe):
            raise AssertionError("VT_EXE no apunta a VeltranoAC.exe: %r" % exe)
        cls.exe = os.path.abspath(exe)
        cls.env = wine_env()
        prefix_ready(cls.env)

    def setUp(self):
        base = os.environ.get("VT_E2E_WORK") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        name = self.id().split(".", 1)[-1].replace(".", "-")
        self.work = os.path.join(base, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.clients = []
        self.services = []

    def tearDown(self):
        print("\n[e2e] salida de la prueba en %s" % self.work, file=sys.stderr)
        if test_failed(self):
            show_client_logs(self.work)
        for c in self.clients:
            if c.running() or c.exe_pids():
                c.stop()
        tokens = []
        for s in self.services:
            try:
                tokens += s.tokens()
            except OSError:
                pass
            s.stop()
        # Whatever happened, the device token never shows in the client's output or log.
        for c in self.clients:
            for what, text in (("stdout", c.stdout()), ("stderr", c.stderr()), ("vtclient.log", c.logtext())):
                for t in tokens:
                    self.assertNotIn(t, text, "el token aparece en " + what)

    # Helpers ------------------------------------------------------------------------

    def service(self, *args):
        s = DevService(self.work, *args)
        self.services.append(s)
        return s

    def appdata(self, name="appdata"):
        p = os.path.join(self.work, name)
        os.makedirs(p, exist_ok=True)
        return p

    def client(self, svc_or_api, appdata=None, *extra, tag=None):
        api = svc_or_api.url if isinstance(svc_or_api, DevService) else svc_or_api
        tag = tag or "client%d" % (len(self.clients) + 1)
        c = Client(self.env, self.exe, appdata or self.appdata(), api, *extra, tag=tag)
        self.clients.append(c)
        return c

    def run_once(self, *args, timeout=30):
        """A start that is expected to end by itself; returns (exit code, stdout, stderr)."""
        c = Client(self.env, self.exe, self.appdata("once%d" % len(self.clients)), None, *args,
                   tag="once%d" % len(self.clients))
        self.clients.append(c)
        rc = c.wait_exit(timeout)
        self.assertIsNotNone(rc, "el proceso no terminó en %d s: %s" % (timeout, " ".join(args)))
        return rc, c.stdout(), c.stderr()

    def wait_beats(self, svc, n, timeout, **match):
        """Waits for `n` accepted heartbeats (optionally matching log fields) and returns them."""
        def got():
            hb = [e for e in svc.exchanges("heartbeat", status=200) if all(e.get(k) == v for k, v in match.items())]
            return hb if len(hb) >= n else None
        return wait_for(got, timeout, "%d heartbeats aceptados" % n,
                        last=lambda: "\n".join(c.last_output() for c in self.clients))

    @staticmethod
    def bearer(exchange):
        h = exchange["headers"].get("Authorization", "")
        return h[len("Bearer "):] if h.startswith("Bearer ") else ""

    @staticmethod
    def body(exchange):
        return json.loads(exchange["body"])

    def assert_log_format(self, client):
        lines = [l for l in client.logtext().split("\n") if l]
        self.assertTrue(lines, "log vacío")
        for l in lines:
            self.assertRegex(l, LOG_LINE)
        self.assertIn("Veltrano AC %s iniciando (%s)" % (VERSION, client.api), lines[0])


def sha(b: bytes) -> str:
    return hashlib.sha256(b).hexdigest()
