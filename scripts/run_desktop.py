"""scripts/run.sh --desktop: the installed client in desktop mode, as a player sees it.

Installs this build's package into a Wine prefix of its own (build/run-prefix), starts the
development service (automatic pairing; after a while this build's next version on offer as a
signed update, so that the client updates itself while you watch), the tests' fake WebView2 runtime
(the window's page in headless Chromium, painted into the window), and the installed client in
a Wine virtual desktop: on your display when DISPLAY is set, else on an Xvfb of its own. Each
change of the screen is saved as a screenshot under build/run-state. Ctrl-C ends it."""

from __future__ import annotations

import os
import re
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
STATE = os.path.join(ROOT, "build", "run-state")
SIZE = (1280, 800)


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


def main():
    msi = [f for f in os.listdir(BUILD) if re.fullmatch(r"VeltranoAC-\d+\.\d+\.\d+\.msi", f)]
    if not msi:
        sys.exit("falta el instalador en build/windows: corré scripts/build.sh")
    os.makedirs(STATE, exist_ok=True)
    os.environ["VT_WINEPREFIX"] = os.path.join(ROOT, "build", "run-prefix")
    env = wine_env()
    prefix_ready(env)
    xvfb = None
    if os.environ.get("DISPLAY"):
        env["DISPLAY"] = os.environ["DISPLAY"]
    else:
        xvfb = Xvfb(SIZE)
        env["DISPLAY"] = xvfb.display
        print("Sin pantalla: Xvfb en %s; capturas en %s" % (xvfb.display, STATE))
    inst = Installed(env)
    svc = DevService(STATE, "--auto-confirm", "5", "--next-in", "5")
    fake = FakeWebView2(os.path.join(STATE, "fakewv2"))
    try:
        rc, _ = inst.wine("msiexec", "/i", win_path(os.path.join(BUILD, msi[0])), "/qn")
        print("Instalado %s (msiexec %d) en %s" % (msi[0], rc, inst.folder))
        fake.start()
        fake.install_runtime(env)
        run_env = dict(env, **fake.env(mirror=True))
        bat = os.path.join(STATE, "start.bat")
        with open(bat, "w", newline="\r\n") as f:
            f.write('@start "" /b "%s" --api %s\n' % (inst.win_exe, svc.url))
        subprocess.Popen(["wine", "explorer", "/desktop=VeltranoAC,%dx%d" % SIZE, "cmd", "/c",
                                    win_path(bat)], env=run_env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("Servicio de desarrollo en %s; registro del cliente: %s" % (svc.url, os.path.join(inst.state,
                                                                                                "vtclient.log")))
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
                svc.control("release", folder=os.path.join(BUILD, "next"))
                nxt = [f for f in os.listdir(os.path.join(BUILD, "next")) if f.endswith(".msi")][0]
                svc.control("min_version", version=re.search(r"(\d+\.\d+\.\d+)", nxt).group(1))
                print("El servicio de desarrollo publica %s y ya no acepta la versión instalada" % nxt)
                reopened = -1
            if p == "actualizado" and reopened == -1:
                reopened = 1
                subprocess.Popen(["wine", "explorer", "/desktop=VeltranoAC,%dx%d" % SIZE, "cmd", "/c", win_path(bat)],
                                 env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            log = inst.log()
            for line in log[seen:].splitlines():
                print(line)
            seen = len(log)
            shot = subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", "-strip", "png:-"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            if shot and shot != last:
                last = shot
                shots += 1
                path = os.path.join(STATE, "%02d-%s.png" % (shots, phase(svc)))
                with open(path, "wb") as f:
                    f.write(shot)
            time.sleep(2)
    except KeyboardInterrupt:
        pass
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fake.stop()
        svc.stop()
        if xvfb:
            xvfb.stop()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    main()
