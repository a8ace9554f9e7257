"""The window fails safe: desktop mode of the real exe with a WebView2 runtime that is found but
cannot show the page (the fake runtime's failure switches), against the development service.
Whatever the failure, the player still links the PC through the tray (the pairing code in the
one message box, the pairing page in the browser) and sees "Protegido"; "Abrir Veltrano AC" says
that the window could not open and offers to try again; window process starts stay bounded
(5 s, then 30 s, then 5 min, then only on request); and a page that comes up later takes over
again.

Environment: desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

import os
import time
import unittest

from harness import DevService, wait_for, win_path
from window_host import PATIENCE
from window_process import WindowE2ETest

WINDOW = "VeltranoACWindow"
TRAY = "VeltranoACTray"
CALLBACK = 0x8001
ICON_ID = 1
IDYES, IDNO = 6, 7
CODE = "ABC-234"
BOX_TEXT = ("Para vincular esta PC con tu cuenta de Veltrano, confirmá este código en la página que se abrió:\n\n"
            "%s\n\nSi no se abrió, entrá a %s")
DOWN = ("\n\nNo se pudo abrir la ventana de Veltrano AC. El anticheat sigue funcionando desde la bandeja.\n\n"
        "¿Querés intentar abrirla de nuevo?")
ENVIRONMENT_CALLS = ("CreateCoreWebView2EnvironmentWithOptions", "CreateWebViewEnvironmentWithOptionsInternal")
PROTECTED = "Estás protegido"


class WindowFailsafeTest(WindowE2ETest):
    def service(self):
        s = DevService(self.work, "--code", CODE, "--poll-seconds", "1", "--next-in", "2")
        self.addCleanup(s.stop)
        return s

    def start_client(self, svc, fail=None, exe=None):
        variables = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env(fail=fail, mirror=True))
        self.desk.hold()
        self.started = time.time()
        client = self.desk.start(exe or self.exe, "--api", svc.url, variables=variables, tag="client")
        return client, client.pid(PATIENCE)

    def starts(self):
        """The fake's log time (ms) of each window process's environment call, in order."""
        return [e["t"] for e in self.fake.log() if e.get("call") in ENVIRONMENT_CALLS]

    def boxes_of(self, pid):
        return [b for b in self.desk.boxes("Veltrano AC") if b["pid"] == pid]

    def pairing_box(self, pid, link):
        want = BOX_TEXT % (CODE, link)
        return wait_for(lambda: [b for b in self.boxes_of(pid) if b["text"] == want], 90, "la caja del código")

    def screenshot(self, name):
        time.sleep(1)  # the fake paints the page's frames into the window about 0.8 s after a change
        return self.desk.screenshot(name)

    def tip(self, text):
        self.wait_tool(lambda t: t["text"] == text, 60, "tooltip %r" % text)

    def tray_menu(self, pid):
        self.desk.click(TRAY, CALLBACK, "right", ICON_ID)
        return self.desk.menu(pid)

    def ask_window(self, pid, answer):
        """"Abrir Veltrano AC" from the menu while the window is down: the question, answered."""
        self.desk.choose(self.tray_menu(pid), "Abrir Veltrano AC")
        ask = wait_for(lambda: [b for b in self.boxes_of(pid) if b["text"].endswith(DOWN)], 60, "la pregunta")
        self.assertEqual(ask[0]["text"], "Veltrano AC: Protegido" + DOWN)
        if answer == IDNO:
            self.screenshot("2-pregunta")
        at = time.time()
        self.desk.ctl("press", ask[0]["hwnd"], answer)
        return at

    def quit(self, client, pid):
        """Salir: the first of this installation (its state folder) asks once, answered Yes."""
        self.desk.choose(self.tray_menu(pid), "Salir")
        ask = wait_for(lambda: [b for b in self.boxes_of(pid) if b["text"].startswith("Si cerrás Veltrano AC")], 60,
                       "la pregunta de Salir")
        self.desk.ctl("press", ask[0]["hwnd"], IDYES)
        self.assertEqual(client.wait_exit(60)["exit"], 0)

    def failed_lines(self):
        """The main process's window lines, without their date and time."""
        return [l[20:] for l in self.log_lines() if not l.startswith("[ventana] ") and "ventana:" in l]

    # -----------------------------------------------------------------------------------

    def check_start_failure(self, fail, window_line, main_line, exe=None):
        d = self.desk
        rec = self.recorder()
        svc = self.service()
        link = svc.url + "/ac/vincular?code=" + CODE
        client, pid = self.start_client(svc, fail, exe)

        # The window could not show the page: the tray presents the code, once.
        box = self.pairing_box(pid, link)
        print("\n[e2e] %s: la caja del código %.2f s después del arranque" % (fail, time.time() - self.started))
        rec.wait_opened(link)
        self.tip("Veltrano AC: Esperando vinculación: " + CODE)
        self.screenshot("1-bandeja-sola")
        self.assertEqual(len(self.starts()), 1)
        # One automatic start 5 s after the failure, failing again: no new box, no new page.
        wait_for(lambda: len(self.starts()) >= 2, 60, "el segundo arranque")
        first, second = self.starts()[:2]
        self.assertGreaterEqual(second - first, 5000)
        wait_for(lambda: len([l for l in self.failed_lines() if l.endswith(main_line)]) == 2, 60, "la segunda falla")
        self.assertEqual([b["hwnd"] for b in self.boxes_of(pid)], [box[0]["hwnd"]])
        self.assertEqual(rec.opened(), [link])

        # Linked through the box's code: "Protegido", the box gone.
        svc.control("confirm", code=CODE)
        self.tip("Veltrano AC: Protegido")
        wait_for(lambda: self.boxes_of(pid) == [], 30, "la caja cerrada al vincular")

        # "Abrir Veltrano AC" asks; No starts nothing, Yes starts a window process at once
        # (well before the automatic one, 30 s after the second).
        self.ask_window(pid, IDNO)
        self.assertEqual(len(self.starts()), 2)
        asked = self.ask_window(pid, IDYES)
        wait_for(lambda: len(self.starts()) == 3, 20, "el arranque pedido")
        wait_for(lambda: len([l for l in self.failed_lines() if l.endswith(main_line)]) == 3, 60, "la tercera falla")
        self.assertLess(time.time() - asked, 25)
        # The next automatic start is 5 min away: none comes meanwhile, and certainly no loop.
        with self.assertRaises(AssertionError):
            wait_for(lambda: len(self.starts()) > 3, 15, "otro arranque")
        self.assertIsNone(d.window(WINDOW))

        self.quit(client, pid)
        # One line per failure in the main process, nothing per retry; the cause in the window
        # process's own line.
        self.assertEqual(self.failed_lines(), [l for l in self.failed_lines() if l.endswith(main_line)])
        self.assertEqual(len(self.failed_lines()), 3, self.failed_lines())
        causes = [l for l in self.log_lines() if l.startswith("[ventana] ") and window_line in l]
        self.assertEqual(len(causes), 3, self.log_lines())
        self.assertEqual(rec.host_opens(), [])
        self.assertEqual(self.fake.violations(), [])

    def test_environment_call_fails(self):
        self.check_start_failure("environment-call", "WebView2: no se pudo crear el entorno",
                                 "ventana: el proceso terminó: código de salida 1")

    def test_environment_call_fails_through_the_installed_runtime(self):
        # No loader beside the exe: the runtime's internal export, found through the registry.
        self.fake.uninstall_runtime(self.env, "HKLM")
        self.fake.install_runtime(self.env, "HKCU")
        self.check_start_failure("environment-call", "WebView2: no se pudo crear el entorno",
                                 "ventana: el proceso terminó: código de salida 1", exe=os.environ["VT_EXE"])

    def test_controller_fails(self):
        self.check_start_failure("controller", "WebView2: no se pudo crear el control",
                                 "ventana: el proceso terminó: código de salida 1")

    def test_navigation_fails(self):
        self.check_start_failure("navigation", "WebView2: no se pudo abrir la interfaz",
                                 "ventana: el proceso terminó: código de salida 1")

    def test_a_window_whose_page_never_loads_is_closed_after_20_s(self):
        rec = self.recorder()
        svc = self.service()
        link = svc.url + "/ac/vincular?code=" + CODE
        client, pid = self.start_client(svc, "navigation-completed")
        # A blank window: there, and no page.
        win = wait_for(lambda: self.desk.window(WINDOW), 60, "la ventana en blanco")
        self.screenshot("1-ventana-en-blanco")
        self.assertEqual(self.boxes_of(pid), [])
        self.pairing_box(pid, link)
        print("\n[e2e] ventana en blanco: la caja del código %.2f s después del arranque" % (time.time() - self.started))
        self.assertGreaterEqual(time.time() - self.started, 20)
        self.desk.wait_window(WINDOW, present=False)
        rec.wait_opened(link)
        self.assertEqual(self.failed_lines(), ["ventana: la página no cargó en 20 s; se cierra"],)
        self.assertNotEqual(win["pid"], pid)
        svc.control("confirm", code=CODE)
        self.tip("Veltrano AC: Protegido")
        # The next start 5 s later is blank too; it is closed with the client.
        wait_for(lambda: len(self.starts()) == 2, 60, "el segundo arranque")
        first, second = self.starts()
        # 20 s from the process's start (its environment call comes a few hundred ms later),
        # then the 5 s pause: a start at once after the hang would come about 20 s later.
        self.assertGreaterEqual(second - first, 24000)
        self.quit(client, pid)
        self.desk.wait_window(WINDOW, present=False)
        self.assertEqual(len(self.failed_lines()), 1, self.failed_lines())

    def test_a_page_process_that_fails_later_reloads_once_then_the_tray_takes_over_until_the_next_start(self):
        rec = self.recorder()
        svc = self.service()
        link = svc.url + "/ac/vincular?code=" + CODE
        client, pid = self.start_client(svc)
        wait_for(lambda: self.text_of("pair-code") == CODE, 90, "el código en la página")
        self.assertEqual(self.boxes_of(pid), [])

        # The first failure: the page is loaded again and shows the code again.
        self.fake.crash()
        self.fake.wait_log(lambda e: e.get("call") == "WebView.Reload", 60, "la recarga")
        wait_for(lambda: len(self.fake.events("NavigationCompleted")) >= 2 and self.text_of("pair-code") == CODE,
                 60, "el código tras recargar")
        self.assertEqual(self.boxes_of(pid), [])
        self.assertEqual(rec.opened(), [])

        # The second: the window process ends, the tray presents the code.
        self.fake.crash()
        box = self.pairing_box(pid, link)
        rec.wait_opened(link)
        self.assertEqual(self.failed_lines(), ["ventana: el proceso terminó: código de salida 1"])
        self.assertEqual(len(self.fake.calls("WebView.Reload")), 1)

        # 5 s later a new window process shows the page: the box closes, the page has the code.
        wait_for(lambda: len(self.starts()) == 2, 60, "el segundo arranque")
        wait_for(lambda: self.text_of("pair-code") == CODE, 90, "el código en la ventana nueva")
        wait_for(lambda: self.boxes_of(pid) == [], 30, "la caja cerrada por la ventana")
        self.assertTrue(self.desk.window(WINDOW))
        self.screenshot("2-la-ventana-vuelve")
        svc.control("confirm", code=CODE)
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 60, "la página protegida")
        self.tip("Veltrano AC: Protegido")
        self.assertEqual(len(self.starts()), 2)
        self.assertEqual(rec.opened(), [link])
        del box
        self.quit(client, pid)
        self.assertEqual(len(self.failed_lines()), 1, self.failed_lines())
        self.assertEqual(self.fake.violations(), [])


if __name__ == "__main__":
    unittest.main()
