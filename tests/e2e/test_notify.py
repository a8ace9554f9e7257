"""The tray icon's notifications as a player meets them: the real exe in desktop mode with its
window (the fake WebView2 runtime renders the real page), the test game running, the development
service on loopback. Wine's taskbar shows a notification as a balloon whose text is read like the
tooltip (its title is drawn but Wine cannot give it back); the client's log says the title of
each notification it showed or left out.

Environment: desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

import json
import os
import subprocess
import threading
import unittest

from desktop_harness import fixtures_dir
from harness import DevService, wait_for, win_path
from window_host import PATIENCE
from window_process import WindowE2ETest

WINDOW = "VeltranoACWindow"
TRAY = "VeltranoACTray"
CALLBACK = 0x8001  # WM_APP + 1
ICON_ID = 1
GAME = "cs2.exe"
PROTECTED = "Estás protegido"

LINKED = ("PC vinculada", "Esta PC ya está vinculada a tu cuenta de Veltrano. Dejá el AC abierto mientras jugás.")
LOST = ("Se cortó la protección", "Veltrano AC no puede confirmar que estás protegido mientras jugás. Lo vuelve a "
        "intentar solo y te avisamos cuando vuelva.")
BACK = ("Estás protegido de nuevo", "Veltrano AC volvió a conectar con Veltrano. Ya podés seguir jugando.")
CLOSED = ("Veltrano AC sigue abierto", "Cerraste la ventana, pero el AC sigue andando en la bandeja, al lado del "
          "reloj. Para abrirla de nuevo, hacé clic en su ícono.")


class BalloonWatch:
    """Reads the balloons on screen until stopped and keeps the text of each one seen, in
    order."""

    def __init__(self, desk):
        self.desk = desk
        self.seen = []
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        last = None
        while not self.done.is_set():
            try:
                now = self.desk.balloons()
            except Exception:  # the desktop may be going away at the test's end
                now = []
            for b in now:
                if b != last:
                    with self.lock:
                        self.seen.append(b)
            last = now[-1] if now else None
            self.done.wait(0.1)

    def stop(self):
        self.done.set()
        self.thread.join(30)

    def list(self):
        with self.lock:
            return list(self.seen)

    def wait(self, notice, timeout, times=1):
        """Waits for the notification (title, text) to have been on screen `times` times."""
        return wait_for(lambda: self.list().count(notice[1]) >= times, timeout, "el aviso %r" % (notice[0],),
                        interval=0.1)


class NotifyTest(WindowE2ETest):
    def setUp(self):
        super().setUp()
        self.vars = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env(mirror=True))
        self.settings = os.path.join(self.state_dir, "settings.json")

    def service(self, *args):
        s = DevService(self.work, *args)
        self.addCleanup(s.stop)
        return s

    def said(self, line):
        """How many log lines of the main process end with `line`."""
        return sum(1 for l in self.log_lines() if not l.startswith("[ventana]") and l.endswith(" " + line))

    def window_gone(self):
        self.desk.wait_window(WINDOW, present=False)

    def open_window(self):
        """A left click on the tray icon opens the window again."""
        self.desk.click(TRAY, CALLBACK, "left", ICON_ID)
        self.desk.wait_window(WINDOW, present=True)
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 90, "la página protegida")

    def outage(self, svc, beats):
        """The next `beats` heartbeats answered with 503, then normal answers again."""
        svc.control("script", endpoint="heartbeat", status=503, body={"code": "x", "error": "caído"}, count=beats)

    def test_notifications_through_a_session(self):
        d = self.desk
        svc = self.service("--auto-confirm", "0.5", "--poll-seconds", "1", "--next-in", "2")
        d.hold()
        game = d.start(os.path.join(d.fixtures, "testgame", GAME), tag="game")
        game.pid()
        watch = BalloonWatch(d)
        self.addCleanup(watch.stop)
        client = d.start(self.exe, "--api", svc.url, variables=self.vars, tag="client")
        client.pid(PATIENCE)

        # Paired by the service while the window is in front: its "Esta PC" card says so, and
        # once the link has kept still no notification covers it (the log says why); nothing
        # else either (the protection was never lost: the game runs since before the first
        # heartbeat).
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 90, "la página protegida")
        wait_for(lambda: self.said("aviso omitido (la ventana lo muestra): " + LINKED[0]) == 1, 60,
                 "la vinculación sin aviso")
        self.assertTrue(self.window_state()["foreground"])
        self.assertEqual(self.text_of("stat-pc-v"), "Vinculada")
        d.screenshot("1-vinculada")
        self.assertEqual(watch.list(), [])
        self.assertEqual(self.said("aviso: " + LINKED[0]), 0)

        # The service fails two heartbeats while the game runs: lost, then back, once each.
        wait_for(lambda: self.text_of("stat-game-v") == "Abierto", 60, "el juego abierto en la página")
        self.outage(svc, 2)
        watch.wait(LOST, 60)
        d.screenshot("2-sin-proteccion")
        watch.wait(BACK, 90)
        self.assertEqual(watch.list(), [LOST[1], BACK[1]])
        self.assertEqual([self.said("aviso: " + n[0]) for n in (LINKED, LOST, BACK)], [0, 1, 1])

        # The player closes the window: the hint, once per installation, remembered.
        self.winctl_close()
        self.window_gone()
        watch.wait(CLOSED, 30)
        d.screenshot("3-sigue-en-la-bandeja")
        wait_for(lambda: self.settings_now().get("closeHintShown") is True, 30, "el cierre recordado")
        self.open_window()
        self.winctl_close()
        self.window_gone()
        # A later notification shows that nothing came between: the second close told nothing.
        self.outage(svc, 2)
        watch.wait(LOST, 60, times=2)
        self.assertEqual(watch.list(), [n[1] for n in (LOST, BACK, CLOSED, LOST)])
        self.assertEqual(self.said("aviso: " + CLOSED[0]), 1)
        watch.wait(BACK, 90, times=2)
        self.assertEqual(self.said("aviso: " + BACK[0]), 2)

        # "Avisos" off in Ajustes: kept in the state folder, and the next change shows nothing.
        self.open_window()
        self.page("window.vtac.show('ajustes')")
        self.assertEqual(self.page("document.getElementById('opt-notify').checked"), True)
        self.click("opt-notify")
        wait_for(lambda: self.settings_now().get("notify") is False, 30, "los avisos apagados en el archivo")
        wait_for(lambda: self.page("document.getElementById('opt-notify').checked") is False, 30,
                 "el interruptor apagado")
        before = watch.list()
        self.outage(svc, 2)
        wait_for(lambda: self.said("aviso omitido (avisos apagados): " + LOST[0]) == 1, 60, "el aviso omitido")
        wait_for(lambda: self.said("aviso omitido (avisos apagados): " + BACK[0]) == 1, 90, "el otro aviso omitido")
        self.assertEqual(watch.list(), before)
        self.assertEqual(self.said("aviso: " + LOST[0]), 2)

    def winctl_close(self):
        """WM_CLOSE to the window, as its close button sends."""
        r = subprocess.run(["wine", os.path.join(fixtures_dir(), "vt_winctl.exe"), self.desk.name, "close", WINDOW],
                           env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)

    def window_state(self):
        """winctl's state of the window: its place, visibility and whether it is in front."""
        r = subprocess.run(["wine", os.path.join(fixtures_dir(), "vt_winctl.exe"), self.desk.name, "state", WINDOW],
                           env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)
        return json.loads(r.stdout)

    def settings_now(self):
        try:
            with open(self.settings, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}


if __name__ == "__main__":
    unittest.main()
