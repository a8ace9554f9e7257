"""Desktop mode of the real exe without WebView2, as a player sees it: the tray alone, in a Wine
virtual desktop against the devservice. Pairing through the browser and a message box, the
icon, tooltip and menu through the states (pairing, active, offline), start with Windows, the licence notices, the
website, quitting, a second start, and --no-tray's console mode beside it."""

import os
import signal
import subprocess
import time
import unittest

from desktop_harness import TAG_VAR, Desktop, DesktopTest, tagged_game_pids
from harness import DevService, Client, read_bytes, read_text, wait_for, win_path

CLASS = "VeltranoACTray"  # the tray's callback window (desktop/tray/tray_windows.cpp)
CALLBACK = 0x8001  # WM_APP + 1
ICON_ID = 1
HOST = "veltrano.gg"
CODE = "VT 4&/Z"  # the devservice's --escape-code
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
GAME = "cs2.exe"  # the test game, in the fixtures' "testgame" folder
IDYES, IDNO = 6, 7
QUIT_QUESTION = ("CS2 está abierto. Si cerrás Veltrano AC ahora, no vas a poder jugar partidas que lo exijan.\n\n"
                 "¿Querés cerrarlo igual?")
FIRST_QUIT = ("Si cerrás Veltrano AC, no vas a poder jugar partidas que lo exijan hasta que lo vuelvas a abrir.\n\n"
              "Esta pregunta no vuelve a aparecer. ¿Querés cerrarlo?")
ALREADY_OPEN = "Veltrano AC ya está abierto en esta PC."
BOX_TEXT = ("Para vincular esta PC con tu cuenta de Veltrano, confirmá este código en la página que se abrió:\n\n"
            "%s\n\nSi no se abrió, entrá a %s")


def menu_table(status, code=None, autostart=False, retry=False):
    """The tray-only menu: (text, separator, disabled, checked) per item."""
    rows = [(status, False, True, False), ("", True, None, False)]
    if code is not None:
        rows.append(("Vincular esta PC (código %s)" % code, False, False, False))
    if retry:
        rows.append(("Reintentar ahora", False, False, False))
    rows += [("Abrir " + HOST, False, False, False), ("Iniciar con Windows", False, False, autostart),
             ("Licencias de terceros", False, False, False), ("", True, None, False), ("Salir", False, False, False)]
    return rows


def shape(items):
    return [(i["shown"], i["separator"], None if i["separator"] else i["disabled"], i["checked"]) for i in items]


class TrayTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.exe = os.path.abspath(os.environ.get("VT_EXE", ""))
        self.assertTrue(os.path.isfile(self.exe), "VT_EXE no apunta a VeltranoAC.exe")
        self.services = []
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        self.log_path = os.path.join(self.appdata, "VeltranoAC", "vtclient.log")
        # The prefix is this group's own; a value left by an earlier run would change the menu.
        subprocess.run(["wine", "reg", "delete", RUN_KEY, "/v", "VeltranoAC", "/f"], env=self.env,
                       capture_output=True, timeout=120)

    def tearDown(self):
        for s in self.services:
            s.stop()
        super().tearDown()

    def service(self, *args):
        s = DevService(self.work, *args)
        self.services.append(s)
        return s

    def start_client(self, svc, *extra, tag="client"):
        return self.desk.start(self.exe, "--api", svc.url, *extra, variables={"LOCALAPPDATA": win_path(self.appdata)},
                               tag=tag)

    def log(self):
        return read_text(self.log_path).replace("\r\n", "\n")

    def open_menu(self, pid, button="right"):
        self.desk.click(CLASS, CALLBACK, button, ICON_ID)
        return self.desk.menu(pid)

    def choose(self, pid, text, button="right"):
        return self.desk.choose(self.open_menu(pid, button), text)

    def menu_reads(self, pid, table, timeout=30):
        """Opens the menu until it reads as `table` (a change made by the click loop may land
        just after the effect the test waited for), then closes it."""
        seen = []

        def reads():
            seen[:] = [shape(self.open_menu(pid))]
            self.desk.close_menu()
            return seen[0] == table
        try:
            wait_for(reads, timeout, "menú", interval=0.2)
        except AssertionError:
            self.assertEqual(seen[0], table)

    def tip(self, text):
        return self.wait_tool(lambda t: t["text"] == text, 60, "tooltip %r" % text)

    def run_key(self):
        r = subprocess.run(["wine", "reg", "query", RUN_KEY, "/v", "VeltranoAC"], env=self.env, capture_output=True,
                           timeout=120)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    # -----------------------------------------------------------------------------------

    def test_tray_through_pairing_to_quit(self):
        d = self.desk
        rec = self.recorder()
        svc = self.service("--escape-code", "--poll-seconds", "1", "--next-in", "2")
        link = svc.url + "/ac/vincular?code=VT+4%26%2FZ"
        d.hold()
        client = self.start_client(svc)
        pid = client.pid()
        wait_for(lambda: "sin WebView2: solo la bandeja" in self.log(), 60, "modo solo bandeja")

        # Pairing without a window: the pairing page in the browser and a message box.
        rec.wait_opened(link, 60)
        box = d.wait_boxes("Veltrano AC")
        self.assertEqual(len(box), 1)
        self.assertEqual(box[0]["text"], BOX_TEXT % (CODE, link))
        self.assertEqual(box[0]["pid"], pid)
        self.tip("Veltrano AC: Esperando vinculación: " + CODE)
        self.assertEqual(d.tray_dot(d.screenshot("1-vinculando")), "pairing")
        d.press_ok(box[0])

        # The menu in the pairing state; its pairing item opens the page again. No window:
        # a left click opens the menu too.
        items = self.open_menu(pid, "left")
        self.assertEqual(shape(items), menu_table("Esperando vinculación: " + CODE, CODE))
        d.screenshot("2-menu-vinculando")
        d.choose(items, "Vincular esta PC (código %s)" % CODE)
        wait_for(lambda: rec.opened().count(link) == 2, 30, "segunda apertura de la página")

        # Confirmed: active, green, the pairing item gone.
        svc.control("confirm", code=CODE)
        self.tip("Veltrano AC: Protegido")
        wait_for(lambda: d.tray_dot(d.screenshot("3-activo")) == "active", 30, "punto verde")
        self.assertEqual(shape(self.open_menu(pid)), menu_table("Protegido"))
        d.close_menu()
        self.assertEqual(d.boxes("Veltrano AC"), [])  # one box per code, none for the confirmation

        # Start with Windows from the menu: the Run value, then removed by a second click.
        self.choose(pid, "Iniciar con Windows")
        value = wait_for(self.run_key, 30, "valor Run")
        self.assertIn('REG_SZ    "%s" --background' % win_path(self.exe), value)
        self.menu_reads(pid, menu_table("Protegido", autostart=True))
        self.choose(pid, "Iniciar con Windows")
        wait_for(lambda: self.run_key() is None, 30, "valor Run borrado")
        self.menu_reads(pid, menu_table("Protegido"))

        # The licence notices, written to the state folder (as --licenses writes them) and opened.
        notices = os.path.join(self.appdata, "VeltranoAC", "THIRD_PARTY_NOTICES.txt")
        self.choose(pid, "Licencias de terceros")
        rec.wait_opened(win_path(notices))
        expected = os.path.join(self.work, "licenses.txt")
        r = subprocess.run(["wine", self.exe, "--licenses", win_path(expected)], env=self.env, capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(read_bytes(notices), read_bytes(expected))

        # The website: the web base as given.
        self.choose(pid, "Abrir " + HOST)
        rec.wait_opened(svc.url)
        self.assertEqual(rec.opened(), [link, link, win_path(notices), svc.url])
        self.assertEqual(rec.host_opens(), [])

        # A second start while this one runs says so (this one has no window to show), ends
        # with 0 and logs nothing.
        before = self.log()
        second = self.start_client(svc, tag="second")
        spid = second.pid()
        told = wait_for(lambda: [b for b in d.boxes("Veltrano AC") if b["pid"] == spid], 60, "aviso del segundo")
        d.press_ok(told[0])
        res = second.wait_exit(60)
        self.assertEqual(res["exit"], 0)
        self.assertEqual(self.log().count("iniciando"), before.count("iniciando"))
        self.assertIsNone(client.result())

        # The service gone: offline, red.
        svc.stop()
        # Refused connections: the tooltip's second line says so in player words.
        self.tip("Veltrano AC: Veltrano no responde\nSuele ser algo pasajero.")
        wait_for(lambda: d.tray_dot(d.screenshot("4-sin-conexion")) == "offline", 30, "punto rojo")
        self.assertEqual(shape(self.open_menu(pid)), menu_table("Veltrano no responde", retry=True))
        d.close_menu()

        # "Reintentar ahora" ends the wait: once the second wait (10 s) is 5.5 s old, the item
        # brings the next attempt at once instead of 4.5 s later.
        def failures():
            return self.log().count("heartbeat: ")

        base = failures()
        wait_for(lambda: failures() >= base + 1, 30, "la segunda falla", interval=0.05)
        seen = time.time()
        n = failures()
        wait_for(lambda: time.time() >= seen + 5.5, 10, "cinco segundos y medio")
        self.choose(pid, "Reintentar ahora")
        chosen = time.time()
        wait_for(lambda: failures() > n, 10, "el intento del menú", interval=0.05)
        took = time.time() - chosen
        print("\n[e2e] Reintentar ahora (bandeja): el intento %.2f s después de elegirlo" % took)
        self.assertLess(time.time(), seen + 9.5)  # the wait alone would have lasted until seen + 10

        # The first "Salir" of this installation says what quitting means and asks, once; No
        # keeps the client, and is remembered in the state folder.
        self.choose(pid, "Salir")
        ask = wait_for(lambda: [b for b in d.boxes("Veltrano AC") if b["pid"] == pid], 60, "la primera pregunta de Salir")
        self.assertEqual(ask[0]["text"], FIRST_QUIT)
        d.screenshot("5-primera-salida")
        d.ctl("press", ask[0]["hwnd"], IDNO)
        settings = os.path.join(self.appdata, "VeltranoAC", "settings.json")
        wait_for(lambda: '"quitAsked":true' in read_text(settings), 30, "la pregunta recordada")
        self.assertIsNone(client.result())

        # Quit: the icon goes (its tooltip tool keeps an empty rectangle), the process ends with 0.
        posted = self.choose(pid, "Salir")
        res = client.wait_exit(30)
        took = (res["endedMs"] - posted * 1000) / 1000
        print("\n[e2e] Salir: el proceso terminó %.3f s después de elegirlo" % took)
        self.assertEqual(res["exit"], 0)
        self.assertLess(took, 10)
        tool = self.wait_tool(lambda t: t["text"].startswith("Veltrano AC"), 30, "herramienta del icono")
        self.assertTrue(tool["rect"][2] <= tool["rect"][0] or tool["rect"][3] <= tool["rect"][1], tool)
        self.assertIsNone(d.window(CLASS))
        self.assertIsNone(d.tray_dot(d.screenshot("6-salir")))

    def test_no_tray_is_console_mode(self):
        # --no-tray in a desktop session: the code on standard output, no tray window.
        svc = self.service("--code", "ABC-234")
        env = dict(self.env)
        c = Client(env, self.exe, self.appdata, svc.url, tag="console")
        self.addCleanup(c.stop)
        wait_for(lambda: "Código de vinculación: ABC-234\n" in c.stdout(), 60, "código en la salida estándar")
        self.assertIsNone(self.desk_default().window(CLASS))
        self.assertNotIn("sin WebView2", c.logtext())

    def icon_point(self):
        """The screen point at the middle of our tray icon (its tooltip tool's rectangle, in
        the taskbar at the bottom of the screen)."""
        tool = self.wait_tool(lambda t: t["text"].startswith("Veltrano AC"), 60, "herramienta del icono")
        l, t, r, b = tool["rect"]
        return (l + r) // 2, self.desk.size[1] - 20 + (t + b) // 2

    def xclick(self, point, double=False):
        """A real click (or double click) of the X server's mouse at `point`."""
        repeat = ["--repeat", "2", "--delay", "120"] if double else []
        subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", *repeat, "1"], env=self.env,
                       check=True, timeout=60)

    def test_tray_only_renewed_codes_real_clicks_and_quit_while_playing(self):
        d = self.desk
        rec = self.recorder()
        # Codes that expire after 2 s: the client asks for a new one every few seconds.
        svc = self.service("--poll-seconds", "1", "--expires-in", "2", "--next-in", "2")
        d.hold()
        client = self.start_client(svc)
        pid = client.pid()
        wait_for(lambda: "sin WebView2: solo la bandeja" in self.log(), 60, "modo solo bandeja")

        # One box while the codes renew, its text always the newest code; the page opened once.
        first = d.wait_boxes("Veltrano AC")
        self.assertEqual(len(first), 1)
        first_code = svc.state()["codes"][0]["code"]
        wait_for(lambda: len(svc.state()["codes"]) >= 4, 60, "tres renovaciones del código")

        def renewed_box():
            boxes = d.boxes("Veltrano AC")
            self.assertEqual(len(boxes), 1, boxes)
            return boxes[0] if first_code not in boxes[0]["text"] else None
        box = wait_for(renewed_box, 30, "el código renovado en la caja")
        self.assertEqual(box["hwnd"], first[0]["hwnd"])
        codes = [c["code"] for c in svc.state()["codes"]]
        shown = [c for c in codes if "\n\n%s\n\n" % c in box["text"]]
        self.assertEqual(len(shown), 1, (box["text"], codes))
        link = svc.url + "/ac/vincular?code=" + shown[0]
        self.assertEqual(box["text"], BOX_TEXT % (shown[0], link))
        # The recorder the shell starts writes when it runs, which a loaded machine can put off.
        rec.wait_opened(svc.url + "/ac/vincular?code=" + first_code)
        self.assertEqual(rec.opened(), [svc.url + "/ac/vincular?code=" + first_code])
        d.screenshot("1-caja-renovada")

        # Real clicks on the icon: a left click opens the menu, and so does a double click (its
        # second press would close the menu the first one opened). No item is the default one
        # without a window.
        point = self.icon_point()
        for double in (False, True):
            self.xclick(point, double)
            items = d.menu(pid)
            self.assertEqual([i["shown"] for i in items if not i["separator"]][-1], "Salir")
            self.assertEqual([i for i in items if i["default"]], [])
            d.screenshot("2-menu-doble-clic" if double else "2-menu-clic")
            d.close_menu()

        # Linked: the box closes by itself.
        svc.control("config", expires_in=0)
        issued = len(svc.state()["codes"])
        wait_for(lambda: len(svc.state()["codes"]) > issued, 60, "un código que no vence")
        svc.control("confirm", code=svc.state()["codes"][-1]["code"])
        self.tip("Veltrano AC: Protegido")
        wait_for(lambda: d.boxes("Veltrano AC") == [], 30, "la caja cerrada tras vincular")
        self.assertEqual(len(rec.opened()), 1)

        # A second start cannot reach a tray-only client: it says so in a box, and ends with 0
        # once it is closed.
        second = self.start_client(svc, tag="second")
        spid = second.pid()
        told = wait_for(lambda: [b for b in d.boxes("Veltrano AC") if b["pid"] == spid], 60, "aviso del segundo")
        self.assertTrue(told[0]["text"].startswith(ALREADY_OPEN), told[0]["text"])
        self.assertIn("junto al reloj", told[0]["text"])
        d.screenshot("3-ya-abierto")
        d.press_ok(told[0])
        self.assertEqual(second.wait_exit(60)["exit"], 0)

        # The game runs: "Salir" asks first; No keeps the client, Yes ends it with 0.
        game = d.start(os.path.join(d.fixtures, "testgame", GAME), tag="game")
        game.pid()
        self.tip("Veltrano AC: Protegido · CS2 abierto")
        for answer in (IDNO, IDYES):
            self.choose(pid, "Salir")
            ask = wait_for(lambda: [b for b in d.boxes("Veltrano AC") if b["pid"] == pid], 60, "pregunta de Salir")
            self.assertEqual(ask[0]["text"], QUIT_QUESTION)
            if answer == IDNO:
                d.screenshot("4-salir-con-juego")
            d.ctl("press", ask[0]["hwnd"], answer)
            if answer == IDNO:
                self.assertEqual(shape(self.open_menu(pid))[0][0], "Protegido · CS2 abierto")
                d.close_menu()
                self.assertIsNone(client.result())
        self.assertEqual(client.wait_exit(30)["exit"], 0)

    def test_game_seen_at_once_between_heartbeats(self):
        """The tray learns of the game's start and end from the screen, not from the next
        heartbeat: with heartbeats 5 minutes apart, the tooltip follows a game that shows its
        window and one that ends within the bound, and no heartbeat came in between. The delays
        measured (game started or killed to tooltip read, polling included) are printed."""
        d = self.desk
        svc = self.service("--auto-confirm", "0", "--next-in", "300")
        d.hold()
        self.start_client(svc).pid()
        self.tip("Veltrano AC: Protegido")
        beats = len(svc.exchanges("heartbeat", status=200))
        def game_pids():
            return tagged_game_pids(d.env[TAG_VAR])

        delays = []
        for round in (1, 2):
            started = time.monotonic()
            d.start(os.path.join(d.fixtures, "testgame", GAME), "40", "40", "200", "120", tag="game%d" % round)
            self.tip("Veltrano AC: Protegido · CS2 abierto")
            delays.append(("inicio %d" % round, time.monotonic() - started))
            pids = wait_for(game_pids, 30, "proceso del juego")
            ended = time.monotonic()
            for p in pids:
                os.kill(p, signal.SIGKILL)
            self.tip("Veltrano AC: Protegido")
            delays.append(("fin %d" % round, time.monotonic() - ended))
        self.assertEqual(len(svc.exchanges("heartbeat", status=200)), beats, "un heartbeat entre medio")
        print("\n[juego] " + ", ".join("%s: %.2f s" % kv for kv in delays))
        for what, took in delays:
            # Generous: Wine starts the game and the tooltip is read by a program of its own.
            self.assertLess(took, 30, what)

    def desk_default(self):
        # Client starts land on Wine's default desktop of the display.
        return Desktop(self.env, "-", self.work, self.artifacts)


if __name__ == "__main__":
    unittest.main()
