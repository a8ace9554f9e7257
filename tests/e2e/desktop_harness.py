"""Desktop end-to-end tests: Windows programs under Wine in a virtual desktop of their own, on
an Xvfb display of their own, seen and driven from outside like a user would.

A test gets (DesktopTest): a work folder, an artifacts folder for its screenshots, an Xvfb
display, a Wine virtual desktop with a unique name and helpers that act on it through
tests/fixtures/desktopctl.cpp (tray clicks, the popup menu read by a DLL loaded into its
owner, keys to the menu, the taskbar's tooltips, message boxes, windows and processes), the
colour of a tray icon from a screenshot, and a recorder of what ShellExecuteW opened.

Programs are started with `explorer /desktop=NAME,WxH desktopctl.exe - launch ...`, so each
runs in the test's desktop with the environment it is given (LOCALAPPDATA included, which Wine
would reset for a process started from Linux) and its exit code and end time are recorded.
Everything a test starts carries a tag in its environment and is ended by that tag.

Environment (besides harness.py's VT_WINEPREFIX and VT_E2E_WORK):
  VT_FIXTURES    folder of vt_desktopctl.exe, vt_menureader.dll, vt_openrec.exe, ... (required)
  VT_ARTIFACTS   folder for screenshots (default: the work folder's "artifacts")
"""

from __future__ import annotations

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid

from harness import (DLL_OVERRIDES, ROOT, prefix_ready, read_text, run_bounded, show_client_logs, tail, test_failed,
                     wait_for, win_path, windows_language, wine_env)

TAG_VAR = "VT_DESKTOP_RUN"
SIZE = (1024, 768)
TASKBAR_HEIGHT = 20  # Wine's virtual desktop taskbar, at the bottom of the screen

# Dot colours of the tray's state icons, and their rim.
DOTS = {"starting": (0x9A, 0xA3, 0xAD), "pairing": (0xFA, 0xCC, 0x15), "active": (0x22, 0xC5, 0x5E),
        "offline": (0xEF, 0x44, 0x44)}
RIM = (0x0B, 0x0C, 0x0E)

# Wine's own processes of a prefix may inherit a test's environment when the test's program
# is the first of the session; they are never ended by tag.
_SYSTEM = ("wineserver", "services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe")
_QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fixtures_dir():
    d = os.environ.get("VT_FIXTURES", "")
    if not d or not os.path.isfile(os.path.join(d, "vt_desktopctl.exe")):
        raise AssertionError("VT_FIXTURES no apunta a la carpeta de vt_desktopctl.exe: %r" % d)
    return os.path.abspath(d)


def desktop_prefix_ready(env):
    """The prefix (made once) with the Marlett font that caption buttons are drawn with, a
    wineserver kept up, and Wine's system processes started untagged and off the tests' pipes
    (harness.prefix_ready)."""
    prefix_ready(env)
    fonts = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "Fonts")
    marlett = "/usr/share/wine/fonts/marlett.ttf"
    if os.path.isfile(marlett) and not os.path.isfile(os.path.join(fonts, "marlett.ttf")):
        os.makedirs(fonts, exist_ok=True)
        shutil.copy(marlett, fonts)


def exe_with(exe, folder, *extras):
    """A copy of `exe` in `folder` with the files `extras` beside it (a test's own DLLs, which
    Windows loads from the exe's folder first); returns the copy's path."""
    os.makedirs(folder, exist_ok=True)
    for f in (exe, *extras):
        shutil.copy(f, folder)
    return os.path.join(folder, os.path.basename(exe))


def desktop_env(base, display, tag, browser=True):
    """harness.wine_env plus the display and the tag; with `browser`, winebrowser stays on so
    that ShellExecuteW of a URL goes through the prefix's association (see Recorder)."""
    env = dict(base)
    env["DISPLAY"] = display
    env[TAG_VAR] = tag
    if browser:
        env["WINEDLLOVERRIDES"] = DLL_OVERRIDES.replace("winebrowser.exe=d;", "")
    return env


def tagged_pids(tag):
    """Linux pids of the processes that carry `tag` in their environment, Wine's own excepted."""
    needle = ("%s=%s" % (TAG_VAR, tag)).encode()
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if not any(s in cmd.split(" ", 1)[0] for s in _SYSTEM):
            pids.append(int(d))
    return pids


def tagged_game_pids(tag):
    """tagged_pids of the test game's processes (cs2.exe)."""
    found = []
    for p in tagged_pids(tag):
        try:
            with open("/proc/%d/cmdline" % p, "rb") as f:
                if b"cs2.exe" in f.read().lower():
                    found.append(p)
        except OSError:
            pass
    return found


def kill_tagged(tag, timeout=10):
    end = time.monotonic() + timeout
    while True:
        pids = tagged_pids(tag)
        if not pids:
            return
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if time.monotonic() > end:
            raise AssertionError("procesos que no terminan: %s" % pids)
        time.sleep(0.05)


# ---------------------------------------------------------------------------------------


class Xvfb:
    """An X server of its own on a free display number (-displayfd)."""

    def __init__(self, size=SIZE):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % size,
                                      "-nolisten", "tcp"], pass_fds=(w,), **_QUIET)
        os.close(w)
        got = b""
        end = time.monotonic() + 30
        with os.fdopen(r, "rb", 0) as f:
            while not got.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([f], [], [], left)[0]:
                    break
                b = f.read(1)
                if not b:
                    break
                got += b
        if not got.strip().isdigit():
            self.stop()
            raise AssertionError("Xvfb no arrancó en 30 s (dijo %r, código %s)" % (got, self.proc.poll()))
        self.display = ":" + got.strip().decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Started:
    """A program started in the desktop through desktopctl's launch job."""

    def __init__(self, desktop, result_path, popen, err_path=None):
        self.desktop, self.result_path, self.popen, self.err_path = desktop, result_path, popen, err_path

    def started(self, timeout=60):
        """{"pid" (the Windows process id), "startedMs"} once the program has been started."""
        text = wait_for(lambda: read_text(self.result_path + ".pid"), timeout, "arranque del programa",
                        fail=self.failed, last=self.last_output)
        return json.loads(text)

    def pid(self, timeout=60):
        return self.started(timeout)["pid"]

    def result(self):
        """{"pid","exit","endedMs"} once the program has ended, else None."""
        text = read_text(self.result_path)
        try:
            return json.loads(text) if text else None
        except ValueError:
            return None  # being written

    def failed(self):
        """Why the program never ran, or None: a launcher that could not start it writes
        {"error", "code"} (the error of CreateProcessW)."""
        r = self.result()
        if r and "error" in r:
            return "el lanzador no pudo arrancarlo: %s %s" % (r["error"], r.get("code"))
        return None

    def last_output(self):
        text = "  resultado: %s" % (read_text(self.result_path) or "(ninguno)")
        if self.err_path:
            text += "\n  stderr de Wine:\n" + tail(read_text(self.err_path), 8)
        return text

    def wait_exit(self, timeout):
        def ended():
            r = self.result()
            return r if r and "exit" in r else None
        return wait_for(ended, timeout, "fin del programa", interval=0.02, fail=self.failed, last=self.last_output)


class Desktop:
    """A Wine virtual desktop named `name` on the display of `env`."""

    def __init__(self, env, name, work, artifacts, size=SIZE):
        self.env, self.name, self.work, self.artifacts, self.size = env, name, work, artifacts, size
        self.fixtures = fixtures_dir()
        self.ctl_exe = os.path.join(self.fixtures, "vt_desktopctl.exe")
        self.popens = []
        self._reader = None
        self._n = 0

    # Starting programs ----------------------------------------------------------------

    def start(self, program, *args, variables=None, tag=None, locale=None):
        """Starts `program` (a Linux path) with `args` in this desktop; `variables` are set in
        its environment first (e.g. LOCALAPPDATA); with `locale` (harness.LOCALE_NAMES) its
        Windows speaks that language (Wine reads it from the Linux environment of the launch)."""
        self._n += 1
        tag = tag or "prog%d" % self._n
        result = os.path.join(self.work, tag + ".result")
        for p in (result, result + ".pid"):
            if os.path.exists(p):
                os.remove(p)
        kv = ["%s=%s" % (k, v) for k, v in (variables or {}).items()]
        cmd = ["wine", "explorer", "/desktop=%s,%dx%d" % ((self.name,) + self.size), win_path(self.ctl_exe), "-",
               "launch", win_path(result), *kv, "--", win_path(program), *args]
        err_path = os.path.join(self.work, tag + ".wine.err")
        with open(err_path, "wb") as err:
            p = subprocess.Popen(cmd, env=windows_language(self.env, locale) if locale else self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.popens.append(p)
        return Started(self, result, p, err_path)

    def hold(self):
        """Keeps the desktop open whatever the programs under test do (it closes with its last
        program); started first, it also creates the desktop."""
        cmd = ["wine", "explorer", "/desktop=%s,%dx%d" % ((self.name,) + self.size), win_path(self.ctl_exe), "-",
               "hold"]
        self.popens.append(subprocess.Popen(cmd, env=self.env, **_QUIET))
        wait_for(lambda: self.ctl("window", "Shell_TrayWnd", check=False).get("hwnd"), 60, "barra de tareas")

    def stop(self):
        kill_tagged(self.env[TAG_VAR])
        for p in self.popens:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    # desktopctl -----------------------------------------------------------------------

    def ctl(self, job, *args, check=True, timeout=120):
        """Runs one desktopctl job in this desktop and returns its JSON answer."""
        r = run_bounded(["wine", self.ctl_exe, self.name, job, *map(str, args)], timeout, "desktopctl " + job,
                        env=self.env, stdin=subprocess.DEVNULL, capture_output=True)
        out = r.stdout.decode("utf-8", "replace").strip().splitlines()
        try:
            answer = json.loads(out[-1]) if out else {}
        except ValueError:
            answer = {"error": "salida no JSON: %r" % out[-1]}
        if check and r.returncode != 0:
            raise AssertionError("desktopctl %s %s: %d %s" % (job, " ".join(map(str, args)), r.returncode,
                                                            answer or r.stderr.decode("utf-8", "replace")[-500:]))
        return answer

    def window(self, cls):
        """{"hwnd","pid","front"} of the window of class `cls`, or None; front: it is the
        foreground window."""
        a = self.ctl("window", cls, check=False)
        return a if "hwnd" in a else None

    def click(self, cls, msg, button, icon_id, anchor=None):
        """A tray click (button "left" or "right") on the icon whose callback window has class
        `cls` and callback message `msg`; the anchor defaults to the notification area."""
        x, y = anchor or (self.size[0] - 10, self.size[1] - TASKBAR_HEIGHT // 2)
        self.ctl("click", cls, msg, button, icon_id, x, y)

    def menu(self, pid, wait_ms=30000):
        """The items of process `pid`'s open popup menu: dicts with text, id, separator,
        disabled, checked."""
        if self._reader is None:
            # The reader writes its answer beside itself: a copy of its own per test.
            self._reader = os.path.join(self.work, "vt_menureader.dll")
            shutil.copy(os.path.join(self.fixtures, "vt_menureader.dll"), self._reader)
        a = self.ctl("menu", win_path(self._reader), pid, wait_ms)
        if "items" not in a:
            raise AssertionError("menú ilegible: %s" % a)
        for it in a["items"]:
            it["shown"] = menu_shown(it["text"])
        return a["items"]

    @staticmethod
    def downs_to(items, text):
        """Down keys that select the item shown as `text` in a freshly opened menu: arrows
        skip separators and stop on disabled items."""
        n = 0
        for it in items:
            if it["separator"]:
                continue
            n += 1
            if it["shown"] == text:
                return n
        raise AssertionError("no hay ítem %r en %s" % (text, [i["shown"] for i in items]))

    def choose(self, items, text):
        """Chooses the item shown as `text` of the open menu; returns the time the keys were
        posted (time.time())."""
        n = self.downs_to(items, text)
        at = time.time()
        self.ctl("menukeys", n, "return", 30000)
        return at

    def close_menu(self):
        self.ctl("menukeys", 0, "escape", 30000)

    def tooltips(self):
        """Every tool of the taskbar's tooltip windows: dicts with text, rect (left, top,
        right, bottom in the taskbar), hwnd, id. Wine's taskbar keeps one per tray icon. The
        balloon that shows an icon's notification is not one of them (see balloons)."""
        return [t for tip in self.ctl("tooltips")["tips"] if not tip.get("balloon") for t in tip["tools"]]

    def balloons(self):
        """The texts of the notifications on screen: Wine's taskbar shows a tray icon's
        notification as a balloon tooltip window (TTS_BALLOON) whose one tool holds the text,
        for 10 s or until the next one. Its title is drawn but cannot be read back (Wine 8
        does not answer TTM_GETTITLE)."""
        return [tool["text"] for tip in self.ctl("tooltips")["tips"] if tip.get("balloon") and tip.get("visible")
                for tool in tip["tools"] if tool["text"]]

    def boxes(self, caption):
        """Message boxes with this caption: dicts with hwnd, pid, visible, text."""
        return self.ctl("boxes", caption)["boxes"]

    def wait_boxes(self, caption, timeout=60):
        return wait_for(lambda: self.boxes(caption), timeout, "caja de mensaje %r" % caption, interval=0.2)

    def press_ok(self, box):
        self.ctl("ok", box["hwnd"])

    def wait_window(self, cls, present=True, wait_ms=30000):
        return self.ctl("waitwindow", cls, "present" if present else "gone", wait_ms)

    # Screen ---------------------------------------------------------------------------

    def screenshot(self, name):
        """The whole screen as artifacts/NAME.png, and the tray area as NAME-tray.png."""
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, name + ".png")
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", path], check=True,
                       timeout=60, **_QUIET)
        w, h = self.size
        subprocess.run([CONVERT, path, "-crop", "200x%d+%d+%d" % (TASKBAR_HEIGHT, w - 200, h - TASKBAR_HEIGHT),
                        "+repage", os.path.join(self.artifacts, name + "-tray.png")], check=True, timeout=60,
                       **_QUIET)
        return path

    def tray_colours(self, shot, width=120):
        """Pixel counts of the state dots' colours (and "rim") in the rightmost `width` pixels
        of the taskbar in screenshot `shot`."""
        w, h = self.size
        pixels = crop_rgb(shot, w - width, h - TASKBAR_HEIGHT, width, TASKBAR_HEIGHT)
        counts = {}
        for name, rgb in list(DOTS.items()) + [("rim", RIM)]:
            n = pixels.count(rgb)
            if n:
                counts[name] = n
        return counts

    def tray_dot(self, shot, width=120):
        """The state whose colour fills the rimmed dot in the tray area of screenshot `shot`
        (the state colour that is most frequent inside the rim's bounding box), or None when no
        dot shows. The logo under the dot may hold a state colour too; the rim tells them apart."""
        w, h = self.size
        pixels = crop_rgb(shot, w - width, h - TASKBAR_HEIGHT, width, TASKBAR_HEIGHT)
        rim = [(i % width, i // width) for i, p in enumerate(pixels) if p == RIM]
        if not rim:
            return None
        x0, x1 = min(x for x, _ in rim), max(x for x, _ in rim)
        y0, y1 = min(y for _, y in rim), max(y for _, y in rim)
        inside = [pixels[y * width + x] for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]
        counts = {name: inside.count(rgb) for name, rgb in DOTS.items()}
        best = max(counts, key=counts.get)
        return best if counts[best] else None


def menu_shown(text):
    """A menu item's text as the menu draws it: "&&" shows "&", a lone "&" only underlines
    the next character, and a tab starts the right-aligned accelerator column."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "&":
            i += 1
            if i < len(text) and text[i] == "&":
                out.append("&")
                i += 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


CONVERT = "/usr/bin/convert" if os.path.isfile("/usr/bin/convert") else "convert"


def crop_rgb(png, x, y, w, h):
    """The pixels of a region of an image as a list of (r, g, b), row by row (ImageMagick's
    convert writes a binary PPM, which is read here)."""
    data = subprocess.run([CONVERT, png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "ppm:-"],
                          check=True, capture_output=True, timeout=60).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; '#' starts a comment
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("PPM inesperado: %r" % fields)
    pw, ph = int(fields[1]), int(fields[2])
    raw = data[pos + 1:pos + 1 + pw * ph * 3]
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


# ---------------------------------------------------------------------------------------


class Recorder:
    """Records what ShellExecuteW opens: vt_openrec.exe (a copy in the test's folder) is made
    the open command of https and http URLs, of .txt files and of folders in the prefix's
    HKLM\\Software\\Classes (Wine ignores HKCU overrides of these), and a fake xdg-open first
    on PATH logs whatever would still reach the host's browser."""

    CLASSES = ("https", "http", "vt.txtfile", "Folder")

    def __init__(self, env, work):
        self.dir = os.path.join(work, "opened")
        os.makedirs(self.dir, exist_ok=True)
        self.exe = os.path.join(self.dir, "openrec.exe")
        shutil.copy(os.path.join(fixtures_dir(), "vt_openrec.exe"), self.exe)
        self.log = self.exe + ".log"
        self.xdg_log = os.path.join(self.dir, "xdg-open.log")
        xdg = os.path.join(self.dir, "xdg-open")
        with open(xdg, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.xdg_log)
        os.chmod(xdg, 0o755)
        env["PATH"] = self.dir + os.pathsep + env.get("PATH", "")
        command = '"\\"%s\\" \\"%%1\\""' % win_path(self.exe).replace("\\", "\\\\")
        lines = ["REGEDIT4", "", "[-HKEY_LOCAL_MACHINE\\Software\\Classes\\Folder\\shell\\open\\ddeexec]", "",
                 "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.txt]", '@="vt.txtfile"', ""]
        for cls in self.CLASSES:
            lines += ["[HKEY_LOCAL_MACHINE\\Software\\Classes\\%s\\shell\\open\\command]" % cls, "@=" + command, ""]
        reg = os.path.join(self.dir, "openrec.reg")
        with open(reg, "w", newline="\r\n") as f:
            f.write("\n".join(lines))
        run_bounded(["wine", "regedit", "/S", win_path(reg)], 120, "las asociaciones del registrador", env=env,
                    check=True, **_QUIET)

    def opened(self):
        """Every target opened so far, in order (the recorder's first argument)."""
        return [json.loads(l)["args"][0] for l in read_text(self.log).splitlines() if l.strip()]

    def wait_opened(self, target, timeout=30):
        wait_for(lambda: target in self.opened(), timeout, "apertura de %r (abiertos: %s)" % (target, self.opened()))

    def host_opens(self):
        """Whatever reached xdg-open (should stay empty)."""
        return read_text(self.xdg_log).splitlines()


# ---------------------------------------------------------------------------------------


class DesktopTest(unittest.TestCase):
    """Base of the desktop tests: per test a work folder, an artifacts folder, an Xvfb display
    and a desktop (self.desk), all ended at the test's end."""

    base_env = None

    @classmethod
    def setUpClass(cls):
        cls.base_env = wine_env()
        desktop_prefix_ready(cls.base_env)

    def setUp(self):
        base = os.environ.get("VT_E2E_WORK") or os.path.join(ROOT, "build", "e2e-work")
        name = self.id().split(".", 1)[-1].replace(".", "-")
        self.work = os.path.join(base, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        arts = os.environ.get("VT_ARTIFACTS") or os.path.join(self.work, "artifacts")
        self.artifacts = os.path.join(arts, name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.tag = uuid.uuid4().hex
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.env = desktop_env(self.base_env, self.xvfb.display, self.tag)
        self.desk = Desktop(self.env, "vt" + self.tag[:8], self.work, self.artifacts)
        self.addCleanup(self.desk.stop)

    def tearDown(self):
        print("\n[e2e] salida de la prueba en %s, capturas en %s" % (self.work, self.artifacts), file=sys.stderr)
        if test_failed(self):
            show_client_logs(self.work)

    def recorder(self):
        return Recorder(self.env, self.work)

    def wait_tool(self, pred, timeout=30, what="tooltip"):
        """Waits until some taskbar tool satisfies `pred` and returns it."""
        return wait_for(lambda: next((t for t in self.desk.tooltips() if pred(t)), None), timeout, what, interval=0.2)
