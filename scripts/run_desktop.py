"""scripts/run.sh --desktop: the installed client in desktop mode, as a player sees it.

Each run starts from nothing: a new Wine prefix (build/run-prefix) and an empty folder for its
screenshots and records (build/run-desktop). Installs this build's package into the prefix,
starts the development service (automatic pairing; after a while this build's next version on
offer as a signed update, so that the client updates itself while you watch), the tests' fake
WebView2 runtime (the window's page in headless Chromium, painted into the window), and the
installed client in a Wine virtual desktop: on your display when DISPLAY is set, else on an
Xvfb of its own. Each change of the screen is saved as a screenshot. Ctrl-C (SIGINT) or SIGTERM
ends it and everything it started."""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from desktop_harness import Xvfb  # noqa: E402
from fakewv2 import FakeWebView2  # noqa: E402
from harness import DevService, prefix_ready, wine_env, win_path  # noqa: E402
from test_installer import Installed  # noqa: E402

BUILD = os.path.join(ROOT, "build", "windows")
PREFIX = os.path.join(ROOT, "build", "run-prefix")
OUT = os.path.join(ROOT, "build", "run-desktop")
SIZE = (1280, 800)


class Stop(Exception):
    """SIGINT or SIGTERM: the run ends, and its clean-up runs to the end."""


def on_signal(signum, _frame):
    # A second signal (timeout(1) sends one to the script and one to its process group, a
    # user presses Ctrl-C twice) must not cut the clean-up short.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Stop(signal.Signals(signum).name)


def phase(svc):
    """What the client is doing, as the development service sees it."""
    ex = svc.log()
    beats = [e for e in ex if e.get("endpoint") == "heartbeat" and e.get("status") == 200]
    if any(e.get("endpoint") == "release" and e.get("status") == 200 for e in ex) and beats:
        versions = {e.get("client_version") for e in beats}
        return "actualizado" if len(versions) > 1 else "actualizando"
    if beats:
        return "activo"
    if any(e.get("endpoint") == "pair/start" for e in ex):
        return "vinculando"
    return "iniciando"


def screenshot(display):
    """The screen as PNG bytes, or None while nothing is drawn on it (a new X server's screen
    is one colour until the Wine desktop paints)."""
    shot = subprocess.run(["import", "-display", display, "-window", "root", "-strip", "png:-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    if not shot:
        return None
    colours = subprocess.run(["identify", "-format", "%k", "png:-"], input=shot, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.strip()
    return shot if colours.isdigit() and int(colours) > 1 else None


def end_wine(env):
    """Ends every process of the run's prefix and its wineserver, and waits for them."""
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], **quiet)
    try:
        subprocess.run(["wineserver", "-w"], timeout=30, **quiet)
    except subprocess.TimeoutExpired:
        print("aviso: Wine de %s sigue corriendo tras 30 s" % PREFIX, file=sys.stderr)


def run(stack):
    msi = [f for f in os.listdir(BUILD) if re.fullmatch(r"VeltranoAC-\d+\.\d+\.\d+\.msi", f)]
    nxt_dir = os.path.join(BUILD, "next")
    nxt = [f for f in os.listdir(nxt_dir) if f.endswith(".msi")] if os.path.isdir(nxt_dir) else []
    if len(msi) != 1 or len(nxt) != 1:
        sys.exit("falta el instalador en build/windows o en build/windows/next: corré bash scripts/run.sh --desktop")
    os.environ["VT_WINEPREFIX"] = PREFIX
    env = wine_env()
    # What an earlier run left (its Wine, if it was killed; its prefix; its screenshots) goes.
    stack.callback(end_wine, env)
    end_wine(env)
    shutil.rmtree(PREFIX, ignore_errors=True)
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    print("Prefijo de Wine nuevo en %s (unos segundos)" % PREFIX)
    prefix_ready(env)
    if os.environ.get("DISPLAY"):
        env["DISPLAY"] = os.environ["DISPLAY"]
    else:
        xvfb = Xvfb(SIZE)
        stack.callback(xvfb.stop)
        env["DISPLAY"] = xvfb.display
        print("Sin pantalla: Xvfb en %s" % xvfb.display)
    print("Capturas y registros en %s" % OUT)
    inst = Installed(env)
    svc = DevService(OUT, "--auto-confirm", "5", "--next-in", "5")
    stack.callback(svc.stop)
    fake = FakeWebView2(os.path.join(OUT, "fakewv2"))
    # Ended before Wine: its clean-up writes the prefix's registry through Wine.
    stack.callback(fake.stop)

    rc, _ = inst.wine("msiexec", "/i", win_path(os.path.join(BUILD, msi[0])), "/qn")
    if rc != 0:
        sys.exit("No se pudo instalar %s: msiexec terminó con el código %d" % (msi[0], rc))
    print("Instalado %s en %s" % (msi[0], inst.folder))
    fake.start()
    fake.install_runtime(env)
    run_env = dict(env, **fake.env(mirror=True))
    bat = os.path.join(OUT, "start.bat")
    with open(bat, "w", newline="\r\n") as f:
        f.write('@start "" /b "%s" --api %s\n' % (inst.win_exe, svc.url))

    def start_client():
        subprocess.Popen(["wine", "explorer", "/desktop=VeltranoAC,%dx%d" % SIZE, "cmd", "/c", win_path(bat)],
                         env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    start_client()
    print("Servicio de desarrollo en %s; registro del cliente: %s" % (svc.url, os.path.join(inst.state, "vtclient.log")))
    # A screenshot whenever the screen changed, named after what the service saw last.
    seen, shots, last = 0, 0, b""
    offered = reopened = None
    while True:
        # Linked and protected for a while: the next version goes on offer; once it runs (in
        # the background, as after any update), a second start shows its window.
        now, p = time.monotonic(), phase(svc)
        if p == "activo" and offered is None:
            offered = now + 15
        if offered and now >= offered and not reopened:
            # Published, and this version no longer accepted (426): the client updates at once.
            svc.control("release", folder=nxt_dir)
            svc.control("min_version", version=re.search(r"(\d+\.\d+\.\d+)", nxt[0]).group(1))
            print("El servicio de desarrollo publica %s y ya no acepta la versión instalada" % nxt[0])
            reopened = -1
        if p == "actualizado" and reopened == -1:
            reopened = 1
            start_client()
        log = inst.log()
        for line in log[seen:].splitlines():
            print(line)
        seen = len(log)
        shot = screenshot(env["DISPLAY"])
        if shot and shot != last:
            last = shot
            shots += 1
            with open(os.path.join(OUT, "%02d-%s.png" % (shots, phase(svc))), "wb") as f:
                f.write(shot)
        time.sleep(2)


def main():
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    try:
        with contextlib.ExitStack() as stack:
            run(stack)
    except Stop as s:
        print("Fin (%s): todo lo que arrancó esta corrida terminó" % s)
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
