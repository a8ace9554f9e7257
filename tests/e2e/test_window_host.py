"""The window host end to end: the real exe as the window process with the fake WebView2
runtime, through both ways of finding a runtime, and the failures of the web view."""

import os
import shutil
import unittest

from window_host import PATIENCE, WindowTest, view_state

ORIGIN = "https://app.veltrano.localhost/"
# Text that tries to leave the JSON literal of the update script: a raw U+2028, a script
# element's end, quotes and backslashes that would close the call early.
HOSTILE = "a\u2028b\u2029c </script><script>window.vtPwned=1</script> \"); window.vtPwned = 1; (\" \\\" \\"


class WindowHostTest(WindowTest):
    def test_loader_beside_the_exe_page_states_and_commands(self):
        exe = self.fake.install_loader(self.exe, os.path.join(self.work, "app"))
        w = self.window(exe)
        self.loaded()
        # The page announced itself; the host relays it like every command.
        self.assertEqual(w.wait_command("ready"), {"cmd": "ready", "value": False, "text": ""})

        # Centred in the 1920 x 1080 desktop at 96 DPI.
        g = self.geometry(w)
        left, top, right, bottom = g["rect"]
        self.assertEqual((left, top, right - left, bottom - top), (440, 200, 1040, 680), g)
        self.assertEqual(g["title"], "Veltrano AC")
        self.assertTrue(g["visible"])

        states = [
            ("starting", view_state("starting"), "Iniciando Veltrano AC…"),
            ("pairing", view_state("pairing", pairCode="ABCD-1234",
                                   pairUrl="https://veltrano.gg/ac/vincular?code=ABCD-1234"), "ABCD-1234"),
            ("active", view_state("active", linked=True, lastBeat=1766130000000), "Estás protegido"),
            # The technical text waits in a closed block; the kind of failure is said in words.
            ("offline", view_state("offline", linked=True, lastError="sin conexión", errorKind="network"),
             "Revisá tu internet. El anticheat vuelve a intentar solo; no hace falta que hagas nada más."),
        ]
        for name, s, shown in states:
            w.state(s)
            self.wait_page("document.body.innerText.includes(%s)" % json_str(shown), "el estado %s" % name)
            self.fake.screenshot(os.path.join(self.artifacts, "window-%s.png" % name))
        self.screen("window-desktop.png")

        # The state's text stays text: shown exactly, never run.
        w.state(view_state("offline", lastError=HOSTILE))
        self.wait_page("document.getElementById('hero-error').textContent === %s" % json_str(HOSTILE),
                       "el error hostil como texto")
        self.assertIs(self.page("window.vtPwned === undefined"), True)

        # A click on the page comes out as a command line.
        w.state(states[1][1])
        self.wait_page("!document.getElementById('pair').hidden", "el código en la página")
        self.page("document.getElementById('btn-pair').click(), true")
        self.assertEqual(w.wait_command("openPairPage"), {"cmd": "openPairPage", "value": False, "text": ""})

        # Every request of the page was answered by the exe, from the tree, and the page
        # loaded without an error.
        asked = [e["url"] for e in self.fake.events("WebResourceRequested")]
        self.assertIn(ORIGIN + "index.html", asked)
        answers = {e["url"]: e for e in self.fake.events("WebResourceResponse")}
        for url in asked:
            self.assertIn(url, answers, "sin respuesta: " + url)
            self.assertEqual(answers[url].get("status"), 200, url)
            self.assertTrue(answers[url].get("headers", "").endswith("\r\nCache-Control: no-store"), url)
        self.assertEqual({c["reason"] for c in self.fake.calls("Environment.CreateWebResourceResponse")}, {"OK"})
        self.assertEqual([e for e in self.fake.log() if e.get("event") in ("unrouted", "requestfailed")], [])
        self.assertEqual(self.fake.page_errors(), [])
        self.assertEqual(self.fake.violations(), [])
        settings = {c["call"].split(".put_")[1]: c["value"] for c in self.fake.log()
                    if c.get("call", "").startswith("Settings.put_")}
        self.assertEqual(settings, {"AreDevToolsEnabled": 0, "AreDefaultContextMenusEnabled": 0,
                                    "IsStatusBarEnabled": 0, "IsZoomControlEnabled": 0, "AreHostObjectsAllowed": 0,
                                    "AreBrowserAcceleratorKeysEnabled": 0, "IsSwipeNavigationEnabled": 0})
        bg = self.fake.calls("Controller.put_DefaultBackgroundColor")[0]
        self.assertEqual((bg["a"], bg["r"], bg["g"], bg["b"]), (255, 5, 5, 5))

        w.send({"op": "quit"})
        self.assertEqual(w.exit_code(), 0)
        self.assertIn("ventana: interfaz cargada", w.log())

    def test_installed_runtime_from_the_registry_opens_the_window(self):
        # A copy of the exe with nothing beside it: only the registry names a runtime.
        folder = os.path.join(self.work, "plain")
        os.makedirs(folder)
        exe = shutil.copy2(self.exe, folder)
        self.fake.install_runtime(self.env, hive="HKCU")
        w = self.window(exe)
        nav = self.loaded()
        self.assertEqual(nav["module"], "EmbeddedBrowserWebView.dll")
        self.assertTrue(nav["ok"])
        w.state(view_state("pairing", pairCode="WXYZ-9876"))
        self.wait_page("document.body.innerText.includes('WXYZ-9876')", "el código en la página")
        w.stop()  # the end of input closes the window
        self.assertEqual(w.exit_code(), 0)

    def test_a_failing_web_view_ends_the_window_process_with_1(self):
        exe = self.fake.install_loader(self.exe, os.path.join(self.work, "app"))
        for fail, said in (("environment-call", "no se pudo crear el entorno"),
                           ("controller", "no se pudo crear el control"),
                           ("navigation", "no se pudo abrir la interfaz")):
            with self.subTest(fail=fail):
                w = self.window(exe, fail=fail)
                self.assertEqual(w.exit_code(), 1)
                lines = [l for l in w.log().splitlines() if "WebView2: " in l]
                self.assertEqual(len(lines), 1, w.log())
                self.assertIn("[ventana] ", lines[0])
                self.assertIn("WebView2: " + said, lines[0])


def json_str(s):
    import json
    return json.dumps(s)


if __name__ == "__main__":
    unittest.main()
