"""The window process's side of the link: the real exe in --ui mode with the fake WebView2
runtime rendering the real page in headless Chromium, fed over its standard input as the main
process feeds it.

Environment: harness.py's and desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

from __future__ import annotations

import os
import unittest

from harness import wait_for
from window_process import READY, WindowE2ETest, WindowProcess, state_line, view_state


class WindowProcessTest(WindowE2ETest):
    def start(self, **kw):
        w = WindowProcess(dict(self.env, **self.fake.env()), self.exe, self.appdata, self.work, **kw)
        self.addCleanup(w.stop)
        return w

    def test_states_reach_the_page_and_its_commands_come_out_as_lines(self):
        w = self.start()
        # A state sent before the page exists is what the page shows once it is ready.
        w.send(state_line(view_state("pairing", "QWE-234")))
        w.wait_line(READY)
        wait_for(lambda: self.text_of("pair-code") == "QWE-234", 30, "el código en la página")
        self.fake.screenshot(os.path.join(self.artifacts, "pairing.png"))

        # Lines that are not messages, and a state that is not an object, change nothing; the
        # next valid line is still delivered.
        w.send("no es json", '{"op":7}', '{"op":"state","state":"texto"}', '{"op":"otra"}', "",
               '{"op":"show"}', state_line(view_state("active", linked=True)))
        wait_for(lambda: self.text_of("hero-title") == "Estás protegido", 30, "la página activa")
        self.fake.screenshot(os.path.join(self.artifacts, "active.png"))

        # The page's commands come out as lines with all three keys.
        for click, line in [("btn-web", '{"cmd":"openWeb","value":false,"text":""}'),
                            ("opt-autostart", '{"cmd":"setAutostart","value":true,"text":""}'),
                            ("btn-licenses", '{"cmd":"openLicenses","value":false,"text":""}')]:
            self.click(click)
            w.wait_line(line, 30)

        # A command whose line would pass the main process's 64 KiB limit is dropped with one
        # log line, and the next command still comes out.
        self.page("window.chrome.webview.postMessage(JSON.stringify({cmd: 'copy', text: 'x'.repeat(70000)}))")
        self.click("btn-logs")
        w.wait_line('{"cmd":"openLogs","value":false,"text":""}', 30)
        self.assertEqual([l for l in w.lines if l.startswith('{"cmd":"copy"')], [])

        # "quit" closes the window even with more lines behind it; the process ends with 0.
        w.send('{"op":"quit"}', state_line(view_state("offline")), '{"op":"show"}')
        self.assertEqual(w.exit_code(), 0)
        self.assertEqual(self.fake.violations(), [])
        self.assertEqual(self.fake.page_errors(), [])
        lines = self.log_lines()
        self.assertTrue(lines, "the window process logs")
        self.assertEqual([l for l in lines if not l.startswith("[ventana] ")], [])
        dropped = [l for l in lines if "orden de la página demasiado larga" in l]
        self.assertEqual(len(dropped), 1, dropped)
        self.assertTrue(dropped[0].endswith(" ventana: orden de la página demasiado larga (70039 bytes): se descarta"),
                        dropped)

    def test_shows_are_confirmed_only_while_the_window_exists(self):
        w = self.start()
        w.wait_line(READY)
        # Each show the window honours is confirmed once; the main process counts on it.
        w.send('{"op":"show"}', '{"op":"show"}')
        wait_for(lambda: w.lines.count('{"op":"shown"}') == 2, 30, "dos confirmaciones")
        # A show that comes once the window is gone is not.
        w.send('{"op":"quit"}', '{"op":"show"}')
        self.assertEqual(w.exit_code(), 0)
        self.assertEqual(w.lines.count('{"op":"shown"}'), 2)

    def test_the_window_closes_at_the_end_of_input_and_at_an_overlong_line(self):
        pad = 1 << 20
        cases = [
            ("end of input", lambda w: w.close_input()),
            # One byte over the limit (line feed included) ends the reader while stdin stays open.
            ("over 1 MiB", lambda w: w.send_bytes(b'{"op":"show","x":"' + b"a" * pad + b'"}\n')),
        ]
        for name, act in cases:
            with self.subTest(name):
                w = self.start(debug=True)
                w.wait_line(READY)
                act(w)
                self.assertEqual(w.exit_code(), 0, name)
                w.stop()
        # With --debug-ui every URL the page asks for is logged once.
        self.assertTrue(any("ventana: pide " in l for l in self.log_lines()))

    def test_a_line_of_exactly_1_mib_is_read(self):
        w = self.start()
        w.wait_line(READY)
        # A state whose lastError fills the line up to 1 MiB, line feed included.
        filler = (1 << 20) - len(state_line(view_state("offline", lastError="")).encode()) - 1
        line = state_line(view_state("offline", lastError="x" * filler)).encode() + b"\n"
        self.assertEqual(len(line), 1 << 20)
        w.send_bytes(line)
        wait_for(lambda: self.page("document.getElementById('hero-error').textContent.length") == filler, 60,
                 "el error largo en la página")
        self.assertTrue(w.running())
        w.send('{"op":"quit"}')
        self.assertEqual(w.exit_code(), 0)


if __name__ == "__main__":
    unittest.main()
