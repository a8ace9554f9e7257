"""Desktop mode of the real exe with its window, as a player sees it: the fake WebView2 runtime
beside a copy of the exe renders the real page in headless Chromium, the tray and the window
in a Wine virtual desktop, the development service on loopback. The window process is started
by the client itself; the page's buttons travel through it to the main process and act.

Environment: desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

import json
import os
import signal
import subprocess
import threading
import time
import unittest

from desktop_harness import fixtures_dir, tagged_game_pids, tagged_pids
from harness import Client, DevService, wait_for, win_path
from window_host import PATIENCE
from window_process import WindowE2ETest

WINDOW = "VeltranoACWindow"
TRAY = "VeltranoACTray"
CALLBACK = 0x8001
ICON_ID = 1
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PROTECTED = "Estás protegido"


class WindowDesktopTest(WindowE2ETest):
    def setUp(self):
        super().setUp()
        # The fake paints the page into the window too, so desktop screenshots show it.
        self.vars = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env(mirror=True))
        self.winctl_exe = os.path.join(fixtures_dir(), "vt_winctl.exe")
        subprocess.run(["wine", "reg", "delete", RUN_KEY, "/v", "VeltranoAC", "/f"], env=self.env,
                       capture_output=True, timeout=120)

    def service(self, *args):
        s = DevService(self.work, *args)
        self.addCleanup(s.stop)
        return s

    def link_in_console(self, svc):
        """Links the PC in console mode first: a pairing code would open the window by itself."""
        console = Client(self.env, self.exe, self.appdata, svc.url, tag="console")
        wait_for(lambda: svc.exchanges("heartbeat", status=200), 60, "vinculado en modo consola")
        console.stop()

    def start_client(self, svc, *extra, tag="client"):
        return self.desk.start(self.exe, "--api", svc.url, *extra, variables=self.vars, tag=tag)

    def winctl(self, job, *args, check=True):
        r = subprocess.run(["wine", self.winctl_exe, self.desk.name, job, *map(str, args)], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        out = r.stdout.decode("utf-8", "replace").strip().splitlines()
        a = json.loads(out[-1]) if out else {}
        if check and r.returncode != 0:
            raise AssertionError("winctl %s %s: %s" % (job, args, a))
        return a

    def window(self):
        """The window's state once it exists: hwnd, pid (the window process), visible, iconic.
        One look per try: the answer that shows the window is the state returned."""
        return wait_for(lambda: (lambda s: s if s.get("hwnd") else None)(self.winctl("state", WINDOW, check=False)),
                        90, "la ventana")

    def window_process_args(self):
        """The window process's arguments: Wine shows a process's Windows command line, split,
        as its Linux command line."""
        for p in tagged_pids(self.tag):
            try:
                with open("/proc/%d/cmdline" % p, "rb") as f:
                    args = f.read().decode("utf-8", "replace").split("\0")
            except OSError:
                continue
            while args and not args[-1]:
                args.pop()
            if args and args[0].endswith("VeltranoAC.exe") and "--ui" in args:
                return args
        return None

    def watch_exit(self, pid):
        """desktopctl waiting for process `pid` to end; .result() gives its exit code. Returns
        once desktopctl holds the process, so the caller may end it at once (a process that
        ended before desktopctl opened it could not be watched)."""
        p = subprocess.Popen(["wine", os.path.join(fixtures_dir(), "vt_desktopctl.exe"), self.desk.name,
                              "waitprocess", str(pid), "120000"], env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        first = []
        reader = threading.Thread(target=lambda: first.append(p.stdout.readline()), daemon=True)
        reader.start()
        reader.join(120)
        if not first or b'"watching"' not in first[0]:
            raise AssertionError("desktopctl no tomó el proceso %d: %r" % (pid, first[0] if first else "nada en 120 s"))

        class watch:
            @staticmethod
            def result(timeout=130):
                out, _ = p.communicate(timeout=timeout)
                return json.loads(out.decode().strip().splitlines()[-1])

        return watch

    def screenshot(self, name):
        time.sleep(1)  # the fake paints the page's frames into the window about 0.8 s after a change
        return self.desk.screenshot(name)

    def main_log(self):
        return [l for l in self.log_lines() if not l.startswith("[ventana] ")]

    def run_key(self):
        r = subprocess.run(["wine", "reg", "query", RUN_KEY, "/v", "VeltranoAC"], env=self.env, capture_output=True,
                           timeout=120)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    def tray_menu(self, pid):
        self.desk.click(TRAY, CALLBACK, "right", ICON_ID)
        return self.desk.menu(pid)

    def quit(self, client, pid, first=True):
        """Salir from the tray: both processes end with 0. The first of this installation (its
        state folder) asks once, answered Yes; a later one asks nothing."""
        win = self.winctl("state", WINDOW)
        watch = self.watch_exit(win["pid"])
        self.desk.choose(self.tray_menu(pid), "Salir")
        if first:
            ask = wait_for(lambda: [b for b in self.desk.boxes("Veltrano AC") if b["pid"] == pid], 60,
                           "la pregunta de Salir")
            self.assertTrue(ask[0]["text"].startswith("Si cerrás Veltrano AC, no vas a poder jugar"), ask[0]["text"])
            self.desk.ctl("press", ask[0]["hwnd"], 6)  # IDYES
        self.assertEqual(client.wait_exit(60)["exit"], 0)
        self.assertEqual(watch.result()["exit"], 0)
        self.desk.wait_window(WINDOW, present=False)

    # -----------------------------------------------------------------------------------

    def test_pairing_and_the_page_buttons(self):
        d = self.desk
        rec = self.recorder()
        svc = self.service("--code", "ABC-234", "--code", "DEF-567", "--poll-seconds", "1", "--next-in", "2")
        pair_url = svc.url + "/ac/vincular?code=ABC-234"
        d.hold()
        client = self.start_client(svc)
        pid = client.pid(PATIENCE)

        # The client starts its window process with --ui --api and the web base as typed.
        win = self.window()
        self.assertNotEqual(win["pid"], pid)
        self.assertEqual(self.window_process_args(), [win_path(self.exe), "--ui", "--api", svc.url])

        # "ready" brings the state: the page shows the pairing code; with a window the code
        # gets no message box and opens no browser by itself.
        wait_for(lambda: self.text_of("pair-code") == "ABC-234", 60, "el código en la página")
        self.screenshot("1-vinculando")
        self.assertEqual(d.boxes("Veltrano AC"), [])
        self.assertEqual(rec.opened(), [])
        self.click("btn-pair")
        rec.wait_opened(pair_url)

        # Confirmed in the browser: the page turns protected.
        t0 = time.monotonic()
        svc.control("confirm", code="ABC-234")
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 30, "la página protegida", interval=0.02)
        print("\n[e2e] de la confirmación a \"%s\" en la página: %.2f s" % (PROTECTED, time.monotonic() - t0))
        self.screenshot("2-protegido")

        # A page message too long for the link is dropped by the window process with one log
        # line; the commands after it still work.
        self.page("window.chrome.webview.postMessage(JSON.stringify({cmd: 'copy', text: 'x'.repeat(70000)}))")
        # The page's buttons reach the main process.
        self.click("btn-web")
        rec.wait_opened(svc.url)
        self.click("btn-logs")
        rec.wait_opened(win_path(self.state_dir))
        self.click("btn-licenses")
        notices = win_path(os.path.join(self.state_dir, "THIRD_PARTY_NOTICES.txt"))
        rec.wait_opened(notices)
        self.assertEqual(rec.opened(), [pair_url, svc.url, win_path(self.state_dir), notices])
        self.assertEqual(rec.host_opens(), [])

        # The start-with-Windows switch: the Run value, the tray's check mark, the page's switch.
        self.click("opt-autostart")
        self.assertIn('"%s" --background' % win_path(self.exe), wait_for(self.run_key, 30, "valor Run"))
        wait_for(lambda: self.page("document.getElementById('opt-autostart').checked") is True, 30, "switch")
        items = self.tray_menu(pid)
        d.close_menu()
        item = [i for i in items if i["shown"] == "Iniciar con Windows"]
        self.assertTrue(item and item[0]["checked"], item)
        # What a left click on the icon does is the menu's default item (drawn bold).
        self.assertEqual([i["shown"] for i in items if i["default"]], ["Abrir Veltrano AC"])

        # Unlink from the page: the token file goes and a new pairing code shows.
        token = os.path.join(self.state_dir, "device.bin")
        self.assertTrue(os.path.isfile(token))
        self.click("btn-unlink")
        self.click("modal-ok")
        wait_for(lambda: self.text_of("pair-code") == "DEF-567", 60, "el código nuevo en la página")
        self.assertFalse(os.path.exists(token))

        self.quit(client, pid)
        self.assertEqual([l for l in self.main_log() if "ventana:" in l], [])
        dropped = [l for l in self.log_lines() if "orden de la página demasiado larga" in l]
        self.assertEqual(len(dropped), 1, dropped)
        self.assertTrue(dropped[0].startswith("[ventana] "), dropped)
        self.assertEqual(self.fake.violations(), [])
        self.assertEqual(self.fake.page_errors(), [])

    def test_a_show_while_the_window_is_closing_opens_a_new_one(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "5")
        self.link_in_console(svc)
        self.desk.hold()
        client = self.start_client(svc)
        pid = client.pid(PATIENCE)
        # A second start's show request right after the window's close, at 0 ms and a few
        # tens of ms: the window process it reaches is ending, and a new one must open.
        took = []
        for delay in (0, 0, 0, 20, 35, 50):
            old = self.window()["pid"]
            t0 = time.monotonic()
            self.winctl("closeshow", WINDOW, delay, r"Local\VeltranoACShow")
            new = wait_for(lambda: (lambda s: s if s.get("hwnd") and s["pid"] != old and s["visible"] else None)(
                self.winctl("state", WINDOW, check=False)), 90, "una ventana nueva tras %d ms" % delay)
            took.append(time.monotonic() - t0)
        print("\n[e2e] del cierre a la ventana nueva: %s s" % ", ".join("%.2f" % t for t in took))
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "la página en la última ventana")
        self.quit(client, pid)
        # A show line that reached the pipe of a process already gone says so (the window
        # still opens); nothing else may be logged about the window.
        lines = [l for l in self.main_log() if "ventana:" in l]
        self.assertTrue(all("ventana: no se pudo escribir" in l for l in lines), lines)
        self.assertEqual(self.fake.violations(), [])

    def test_the_window_comes_and_goes_while_the_agent_runs(self):
        d = self.desk
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "1")
        self.link_in_console(svc)
        d.hold()
        # Started as Windows' autostart does: tray only, no window yet.
        client = self.start_client(svc, "--background")
        pid = client.pid(PATIENCE)
        wait_for(lambda: svc.exchanges("heartbeat", status=200), 60, "un heartbeat aceptado")
        self.assertIsNone(d.window(WINDOW))

        # A second start opens this instance's window and ends with 0.
        second = self.start_client(svc, tag="second")
        self.assertEqual(second.wait_exit(60)["exit"], 0)
        first = self.window()
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "la página protegida")
        self.screenshot("1-ventana-y-bandeja")

        # Minimised, a second start restores it (one show line: the same window process).
        self.winctl("minimize", WINDOW)
        wait_for(lambda: self.winctl("state", WINDOW)["iconic"], 30, "minimizada")
        third = self.start_client(svc, tag="third")
        self.assertEqual(third.wait_exit(60)["exit"], 0)
        restored = wait_for(lambda: (lambda s: s if not s["iconic"] else None)(self.winctl("state", WINDOW)), 30,
                            "restaurada")
        self.assertEqual(restored["pid"], first["pid"])

        # Closed by hand: the window process ends with 0 and the main process logs nothing.
        watch = self.watch_exit(first["pid"])
        self.winctl("close", WINDOW)
        self.assertEqual(watch.result()["exit"], 0)
        d.wait_window(WINDOW, present=False)

        # The tray's "Abrir Veltrano AC" opens a new window process that shows the last state.
        d.choose(self.tray_menu(pid), "Abrir Veltrano AC")
        again = self.window()
        self.assertNotEqual(again["pid"], first["pid"])
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "el último estado en la ventana nueva")

        # Killed from outside: one log line, heartbeats go on, the next show starts another.
        self.winctl("kill", again["pid"], 3)
        d.wait_window(WINDOW, present=False)
        wait_for(lambda: [l for l in self.main_log() if "ventana: el proceso terminó" in l], 30,
                 "la línea del proceso terminado")
        beats = len(svc.exchanges("heartbeat", status=200))
        wait_for(lambda: len(svc.exchanges("heartbeat", status=200)) >= beats + 2, 60, "heartbeats después")
        lines = [l for l in self.main_log() if "ventana:" in l]
        ended = [l for l in lines if "ventana: el proceso terminó" in l]
        self.assertEqual(len(ended), 1, lines)
        self.assertTrue(ended[0].endswith("ventana: el proceso terminó: código de salida 3"), lines)
        # A state pushed between the kill and the waiter's turn fails to write and says so (one
        # line per failed write); nothing else may be logged about the window.
        others = [l for l in lines if l not in ended]
        self.assertTrue(all("ventana: no se pudo escribir" in l for l in others), lines)
        d.choose(self.tray_menu(pid), "Abrir Veltrano AC")
        self.window()
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "la página tras el fallo")

        self.quit(client, pid)

        # Linked and started without --background, the window opens at start.
        client = self.start_client(svc, tag="again")
        pid = client.pid(PATIENCE)
        self.window()
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "la página al arrancar")
        self.quit(client, pid, first=False)
        self.assertEqual(self.fake.violations(), [])

    def test_the_cs2_card_follows_the_game_between_heartbeats(self):
        """The page's "Counter-Strike 2" card learns of the game from the screen, not from the
        next heartbeat: with heartbeats 5 minutes apart it says "Abierto" once the test game
        shows its window and "Cerrado" once the game ends, twice over, and no heartbeat came in
        between. The delays (the game's process seen or killed, to the card read through the fake
        runtime, polling included; for a start also from the launch, Wine's start of the game
        included) are printed; the goal is 1 s, the bound generous."""
        d = self.desk
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "300")
        self.link_in_console(svc)
        d.hold()
        client = self.start_client(svc)
        pid = client.pid(PATIENCE)
        self.window()
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 90, "la página protegida")
        self.assertEqual(self.text_of("stat-game-v"), "Cerrado")
        beats = len(svc.exchanges("heartbeat", status=200))

        def game_pids():
            return tagged_game_pids(self.tag)

        def card(text, what):
            wait_for(lambda: self.text_of("stat-game-v") == text, 5, what, interval=0.02)

        delays = []
        for round in (1, 2):
            launched = time.monotonic()
            game = d.start(os.path.join(d.fixtures, "testgame", "cs2.exe"), "40", "40", "200", "120",
                           tag="game%d" % round)
            game.pid()
            started = time.monotonic()
            card("Abierto", "el juego abierto en la página (%d)" % round)
            delays.append(("inicio %d" % round, time.monotonic() - started))
            delays.append(("desde el lanzamiento", time.monotonic() - launched))
            pids = wait_for(game_pids, 30, "proceso del juego")
            ended = time.monotonic()
            for p in pids:
                os.kill(p, signal.SIGKILL)
            card("Cerrado", "el juego cerrado en la página (%d)" % round)
            delays.append(("fin %d" % round, time.monotonic() - ended))
        self.assertEqual(len(svc.exchanges("heartbeat", status=200)), beats, "un heartbeat entre medio")
        print("\n[e2e] tarjeta de CS2 en la página: " + ", ".join("%s: %.2f s" % kv for kv in delays))
        self.quit(client, pid)
        self.assertEqual(self.fake.page_errors(), [])


if __name__ == "__main__":
    unittest.main()
