"""The web view's trust boundary end to end: the real exe with its window, the fake WebView2
runtime rendering the real page in headless Chromium. Only the page's own documents command
the client: a navigation away is cancelled before it happens and the page stays, a message
from another document does nothing, a new window opens nothing, and a drop from outside is
refused where the runtime has the switch (and cancelled as a navigation where it has not).

Environment: harness.py's and desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

from __future__ import annotations

import json
import subprocess
import unittest

from harness import DevService, wait_for, win_path
from window_host import PATIENCE
from window_process import READY, WindowE2ETest, WindowProcess, state_line, view_state

ORIGIN = "https://app.veltrano.localhost/"
PAGE = ORIGIN + "index.html"
EVIL = "https://evil.example/"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
# How long a refusal may take to show; a navigation the host let through fails the wait.
SOON = 30

# (what, event, url, script run in the page, cancelled). The page's own CSP already keeps
# frames of other origins out (default-src 'self'); a frame of the page may load, but what it
# is then navigated to outside the origin is refused by the host.
NAVIGATIONS = [
    ("the top document to about:blank", "NavigationStarting", "about:blank", "location.href = 'about:blank'", True),
    ("the top document to another origin", "NavigationStarting", EVIL + "top", "location.href = '%stop'" % EVIL,
     True),
    ("the top document to a look-alike host", "NavigationStarting", "https://app.veltrano.localhost.evil/",
     "location.assign('https://app.veltrano.localhost.evil/')", True),
    ("a frame of the page's own", "FrameNavigationStarting", ORIGIN + "app.css",
     "(() => { const f = document.createElement('iframe'); f.id = 'vt-frame'; f.src = '%sapp.css';"
     " document.body.append(f); })()" % ORIGIN, False),
    ("that frame to about:blank", "FrameNavigationStarting", "about:blank",
     "document.getElementById('vt-frame').contentWindow.location.href = 'about:blank'", True),
]

# Commands that would act in the main process: the Run value, the browser, the log folder.
HOSTILE = [{"cmd": "setAutostart", "value": True, "text": ""}, {"cmd": "openWeb", "value": False, "text": ""},
           {"cmd": "openLogs", "value": False, "text": ""}]


def post_all(commands):
    """Script text that posts each command as the page does (a JSON text)."""
    return "".join("chrome.webview.postMessage(%s);" % json.dumps(json.dumps(c)) for c in commands)


# (source the fake reports, script run in the page that makes another document post). The
# page's CSP keeps out frames of other origins and inline scripts (srcdoc), so the other
# document here is a frame's first, empty one.
FOREIGN_MESSAGES = [
    ("about:blank",
     "(() => { const f = document.createElement('iframe'); document.body.append(f);"
     " const post = (t) => f.contentWindow.chrome.webview.postMessage(t); %s })()"
     % post_all(HOSTILE).replace("chrome.webview.postMessage", "post")),
]

NEW_WINDOWS = [
    ("window.open to another origin", "window.open('%spopup')" % EVIL),
    ("a link with target _blank", "(() => { const a = document.createElement('a'); a.href = '%slink';"
     " a.target = '_blank'; document.body.append(a); a.click(); })()" % EVIL),
    ("window.open without a URL", "window.open()"),
]


class WindowTrustTest(WindowE2ETest):
    dropped_navigations = 0  # navigations a drop started before navigations_are_cancelled

    def page_stays(self):
        """The page's own document is still there and alive."""
        self.assertEqual(self.page("location.href"), PAGE)
        self.assertIs(self.page("typeof window.vtac === 'object'"), True)

    def refused(self, event, url):
        return self.fake.wait_log(lambda e: e.get("event") == event and e.get("url") == url, SOON,
                                  "%s de %s" % (event, url))

    def frame_url(self):
        """The URL of the page's frame vt-frame; "ajena" when it is of another origin."""
        return self.page("(() => { try { return document.getElementById('vt-frame').contentWindow.location.href; }"
                         " catch (e) { return 'ajena'; } })()")

    def window_log(self, text):
        return [l for l in self.log_lines() if l.startswith("[ventana] ") and text in l]

    def navigations_are_cancelled(self):
        for what, event, url, script, cancelled in NAVIGATIONS:
            with self.subTest(what):
                self.page(script + "; true")
                e = self.refused(event, url)
                self.assertIs(e["cancel"], cancelled, e)
                if cancelled:
                    wait_for(lambda: self.window_log("ventana: navegación rechazada: " + url), SOON,
                             "la línea de la navegación rechazada")
                elif event == "FrameNavigationStarting":
                    wait_for(lambda: self.frame_url() == url, SOON, "el marco con su documento")
                self.page_stays()
        # The frame kept the page's own document.
        self.assertEqual(self.frame_url(), ORIGIN + "app.css")
        self.assertEqual(len(self.window_log("ventana: navegación rechazada: ")),
                         len([n for n in NAVIGATIONS if n[4]]) + self.dropped_navigations)
        # A cancelled top-level navigation completes as cancelled and is not taken for a load.
        stopped = {e["navigation"] for e in self.fake.events("NavigationStarting") if e["cancel"]}
        wait_for(lambda: {e["navigation"] for e in self.fake.events("NavigationCompleted")
                          if e.get("status") == 14} == stopped, SOON, "las navegaciones canceladas completadas")
        self.assertEqual(len(self.window_log("ventana: interfaz cargada")), 1)

    def run_key(self):
        r = subprocess.run(["wine", "reg", "query", RUN_KEY, "/v", "VeltranoAC"], env=self.env, capture_output=True,
                           timeout=120)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    # -----------------------------------------------------------------------------------

    def test_only_the_pages_own_documents_command_the_client(self):
        subprocess.run(["wine", "reg", "delete", RUN_KEY, "/v", "VeltranoAC", "/f"], env=self.env,
                       capture_output=True, timeout=120)
        rec = self.recorder()
        svc = DevService(self.work, "--code", "ABC-234")
        self.addCleanup(svc.stop)
        self.desk.hold()
        variables = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env())
        self.desk.start(self.exe, "--api", svc.url, variables=variables, tag="client").pid(PATIENCE)
        wait_for(lambda: self.text_of("pair-code") == "ABC-234", 60, "el código en la página")

        # Drops from outside are off: one dropped link does nothing.
        self.assertEqual([c["value"] for c in self.fake.calls("Controller.put_AllowExternalDrop")], [0])
        self.fake.drop(EVIL + "dropped")
        self.refused("DropRefused", EVIL + "dropped")
        self.page_stays()

        self.navigations_are_cancelled()

        # Another document's commands do nothing: no Run value, nothing opened.
        for source, script in FOREIGN_MESSAGES:
            with self.subTest(source=source):
                self.page(script + "; true")
                def all_refused():
                    # The host's log and the fake's (written by the driver) each have all three.
                    sent = [e for e in self.fake.events("WebMessageReceived") if e["source"] == source]
                    refused = self.window_log("ventana: mensaje rechazado de " + source)
                    return sent if len(sent) == len(refused) == len(HOSTILE) else None

                got = wait_for(all_refused, SOON, "los mensajes rechazados de " + source)
                self.assertEqual([json.loads(e["json"]) for e in got], [json.dumps(c) for c in HOSTILE])
        self.assertIsNone(self.run_key())
        self.assertEqual(rec.opened(), [])

        # New windows open nothing.
        for what, script in NEW_WINDOWS:
            with self.subTest(what):
                before = len(self.fake.events("NewWindowRequested"))
                self.page(script + "; true")
                e = wait_for(lambda: self.fake.events("NewWindowRequested")[before:], SOON, "el pedido de " + what)
                self.assertEqual([x["handled"] for x in e], [True], e)
                self.page_stays()
        self.assertEqual(self.fake.events("NewWindowOpened"), [])
        self.assertEqual(len(self.window_log("ventana: ventana nueva rechazada: ")), len(NEW_WINDOWS))

        # The page's own commands still act, in the order of the channel.
        self.click("opt-autostart")
        self.assertIn('"%s" --background' % win_path(self.exe), wait_for(self.run_key, 30, "el valor Run"))
        self.click("btn-web")
        rec.wait_opened(svc.url)
        self.assertEqual(rec.opened(), [svc.url])
        self.assertEqual(rec.host_opens(), [])
        self.assertEqual(self.fake.violations(), [])

    def test_an_older_runtime_without_the_drop_switch_still_refuses_navigations(self):
        w = WindowProcess(dict(self.env, **self.fake.env(fail="controller4")), self.exe, self.appdata, self.work)
        self.addCleanup(w.stop)
        w.send(state_line(view_state("pairing", "QWE-234")))
        w.wait_line(READY)
        wait_for(lambda: self.text_of("pair-code") == "QWE-234", 60, "el código en la página")
        asked = self.fake.calls("Controller.QueryInterface")
        self.assertEqual([(c["interface"], c.get("hr")) for c in asked], [("ICoreWebView2Controller4", "0x80004002")])
        self.assertEqual(self.fake.calls("Controller.put_AllowExternalDrop"), [])

        # The drop is not refused by the runtime: it starts a navigation, which the host cancels.
        self.fake.drop(EVIL + "dropped")
        self.assertIs(self.refused("NavigationStarting", EVIL + "dropped")["cancel"], True)
        self.dropped_navigations = 1
        self.page_stays()
        self.navigations_are_cancelled()

        # The window works: the page's command comes out as a line, and it alone.
        self.click("btn-web")
        w.wait_line('{"cmd":"openWeb","value":false,"text":""}')
        self.assertEqual([c["cmd"] for c in w.commands()], ["ready", "openWeb"])
        w.send('{"op":"quit"}')
        self.assertEqual(w.exit_code(), 0)
        self.assertEqual(self.fake.violations(), [])


if __name__ == "__main__":
    unittest.main()
