""""Reintentar ahora" as a player meets it: the real exe in desktop mode with its window (the
fake WebView2 runtime renders the real page), the development service stopped, then started
again on the same port. A click on the page's button brings the next exchange at once, but
never two exchanges within 5 seconds however often the player clicks.

Environment: desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

import os
import re
import time
import unittest

from harness import DevService, wait_for, win_path
from window_host import PATIENCE
from window_process import WindowE2ETest

PROTECTED = "Estás protegido"
# The home view's title for each kind of failure.
UNREACHABLE = "Veltrano no responde"
SERVER = "Veltrano tiene un problema"


class WindowRetryTest(WindowE2ETest):
    def setUp(self):
        super().setUp()
        self.vars = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env(mirror=True))

    def service(self, folder, *args):
        work = os.path.join(self.work, folder)
        os.makedirs(work, exist_ok=True)
        s = DevService(work, *args)
        self.addCleanup(s.stop)
        return s

    def text_of(self, element_id):
        try:
            return self.fake.evaluate("document.getElementById(%r).textContent" % element_id)
        except RuntimeError:
            return None

    def shown(self, element_id):
        try:
            return self.fake.evaluate("!document.getElementById(%r).hidden" % element_id)
        except RuntimeError:
            return None

    def countdown(self):
        """The seconds the page says are left before the next attempt, or None."""
        m = re.fullmatch(r"Reintentando en (\d+) s", self.text_of("offline-next") or "")
        return int(m.group(1)) if m else None

    def click_retry(self):
        """Clicks the button; time.time() just before."""
        t = time.time()
        self.fake.evaluate("document.getElementById('btn-retry').click()")
        return t

    def test_retry_now_ends_the_wait_and_keeps_five_seconds_between_exchanges(self):
        args = ("--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "2")
        svc = self.service("svc1", *args)
        self.desk.hold()
        client = self.desk.start(self.exe, "--api", svc.url, variables=self.vars, tag="client")
        client.pid(PATIENCE)
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 90, "la página protegida")

        # The service gone: refused connections, the kind said in player words, a countdown.
        port = svc.port
        svc.stop()
        wait_for(lambda: self.shown("offline") and self.text_of("hero-title") == UNREACHABLE, 60,
                 "el tipo de falla en la página")
        self.assertTrue((self.text_of("offline-contact") or "").startswith("Último contacto con Veltrano: hoy a las "))
        self.desk.screenshot("1-sin-conexion")
        # The second wait (10 s) well under way: at least 6 s since the last attempt, at least
        # 3 s before the next one.
        wait_for(lambda: self.countdown() in (8, 9, 10), 60, "la segunda espera")
        wait_for(lambda: self.countdown() == 4, 20, "la espera avanzada", interval=0.05)

        # Back on the same port, with two error answers queued for the heartbeats.
        svc2 = self.service("svc2", "--port", str(port), *args)
        svc2.control("script", endpoint="heartbeat", status=503, body={"code": "x", "error": "caído"}, count=2)
        t_click = self.click_retry()
        first = wait_for(lambda: svc2.exchanges("heartbeat"), 10, "el heartbeat del clic", interval=0.02)[0]
        took = first["time"] - t_click
        print("\n[e2e] Reintentar ahora: el heartbeat llegó %.3f s después del clic" % took)
        self.assertLess(took, 1.0)

        # The answer was an error: offline again, the other kind. Clicks in the next seconds
        # bring one exchange, not before 5 s after the last one.
        wait_for(lambda: self.text_of("hero-title") == SERVER, 30, "la falla del servidor en la página")
        self.desk.screenshot("2-error-del-servidor")
        clicks = []
        deadline = first["time"] + 4.5
        while time.time() < deadline:
            clicks.append(self.click_retry())
            time.sleep(0.2)  # the player's pace of clicking, not a wait for the client
        second = wait_for(lambda: svc2.exchanges("heartbeat")[1:], 20, "el heartbeat tras los clics",
                          interval=0.02)[0]
        gap = second["time"] - first["time"]
        print("[e2e] %d clics en %.1f s: el siguiente heartbeat %.3f s después del anterior"
              % (len(clicks), clicks[-1] - clicks[0], gap))
        self.assertGreaterEqual(gap, 4.95)
        self.assertLess(gap, 6.0)  # the click's attempt, not the backoff's (40 s)

        # One more click later brings the third exchange, with the real answer: the new service
        # does not know the token, the client pairs again (auto-confirmed) and is protected.
        wait_for(lambda: self.text_of("hero-title") == SERVER and time.time() >= second["time"] + 5, 30,
                 "cinco segundos desde el segundo heartbeat")
        t3 = self.click_retry()
        third = wait_for(lambda: svc2.exchanges("heartbeat")[2:], 10, "el tercer heartbeat", interval=0.02)[0]
        self.assertLess(third["time"] - t3, 1.0)
        beats = [e["time"] for e in svc2.exchanges("heartbeat")]
        self.assertGreaterEqual(third["time"] - second["time"], 4.95)
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "la página protegida otra vez")
        self.assertFalse(self.shown("offline"))
        self.desk.screenshot("3-protegido")
        # Every heartbeat that was a retry kept the gap.
        for a, b in zip(beats, beats[1:3]):
            self.assertGreaterEqual(b - a, 4.95)


if __name__ == "__main__":
    unittest.main()
