"""The player's language as the real exe shows it: Windows' user interface language (Wine takes it
from the Linux locale of the process, harness.windows_language), and the choice made on the page.

Desktop mode with its window (the fake WebView2 runtime renders the real page): the tray's tooltip
and menu, the page's state and the page itself follow Windows' language, change at once with the page's
"setLanguage" command, and keep the choice across a restart; "auto" follows Windows again. Console
mode: the pairing lines in Windows' language, or in the one chosen.

Environment: desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

import json
import os
import unittest

from harness import ROOT, Client, E2ETest, wait_for, win_path, windows_language
from window_host import PATIENCE
from window_process import WindowE2ETest

TRAY = "VeltranoACTray"
WINDOW = "VeltranoACWindow"
CALLBACK = 0x8001
ICON_ID = 1
HOST = "veltrano.gg"
SCRIPT_HEAD = "window.vtac && window.vtac.update("

# What the tray shows while a code waits for the player, per catalog: the tooltip and the menu's
# items (separators left out).
TRAY_TEXTS = {
    "es-AR": ("Veltrano AC: Esperando vinculación: %s",
              ["Abrir Veltrano AC", "Esperando vinculación: %s", "Vincular esta PC (código %s)", "Abrir " + HOST,
               "Iniciar con Windows", "Licencias de terceros", "Salir"]),
    "pt-BR": ("Veltrano AC: Aguardando vinculação: %s",
              ["Abrir o Veltrano AC", "Aguardando vinculação: %s", "Vincular este PC (código %s)", "Abrir " + HOST,
               "Iniciar com o Windows", "Licenças de terceiros", "Sair"]),
    "en": ("Veltrano AC: Waiting to link: %s",
           ["Open Veltrano AC", "Waiting to link: %s", "Link this PC (code %s)", "Open " + HOST, "Start with Windows",
            "Third-party licenses", "Quit"]),
}
FIRST_QUIT = {"en": "If you close Veltrano AC, you won't be able to play matches that require it"}


def catalog(lang):
    with open(os.path.join(ROOT, "ui", "i18n", lang + ".json"), encoding="utf-8") as f:
        return json.load(f)


class LangDesktopTest(WindowE2ETest):
    def setUp(self):
        super().setUp()
        self.vars = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env(mirror=True))
        self.settings = os.path.join(self.state_dir, "settings.json")

    def scripts(self):
        return [s for s in (c.get("script", "") for c in self.fake.calls("WebView.ExecuteScript"))
                if s.startswith(SCRIPT_HEAD)]

    def last_state(self):
        """The newest viewState the window host of this start handed the page, or None."""
        scripts = self.scripts()[self.seen:]
        return json.loads(scripts[-1][len(SCRIPT_HEAD):-1]) if scripts else None

    def code(self):
        return wait_for(lambda: (self.last_state() or {}).get("pairCode"), PATIENCE, "el código en el estado")

    def tray_reads(self, pid, lang, code):
        """Waits until the tooltip and the menu are those of catalog `lang`."""
        tip, menu = TRAY_TEXTS[lang]
        want_tip = tip % code
        wait_for(lambda: any(t["text"] == want_tip for t in self.desk.tooltips()), 60, "tooltip %r" % want_tip,
                 interval=0.2)
        want = [m % code if "%s" in m else m for m in menu]
        seen = []

        def reads():
            self.desk.click(TRAY, CALLBACK, "right", ICON_ID)
            seen[:] = [[i["shown"] for i in self.desk.menu(pid) if not i["separator"]]]
            self.desk.close_menu()
            return seen[0] == want
        try:
            wait_for(reads, 30, "el menú en %s" % lang, interval=0.2)
        except AssertionError:
            self.assertEqual(seen[0], want)

    def state_says(self, language, lang):
        """The page's state carries the choice and the catalog, and the page speaks it."""
        wait_for(lambda: (lambda s: s and (s["language"], s["lang"]) == (language, lang))(self.last_state()), 30,
                 "el estado con language %s y lang %s" % (language, lang))
        keys = list(self.last_state())
        self.assertEqual(keys[-2:], ["language", "lang"])
        home = catalog(lang)["nav.home"]
        wait_for(lambda: self.page("document.documentElement.lang") == lang and self.text_of("nav-inicio") == home,
                 30, "la página en %s" % lang)

    def choose(self, text):
        """The page's command, as the page's language select posts it."""
        self.page("window.chrome.webview.postMessage(JSON.stringify({cmd: 'setLanguage', text: %s}))"
                  % json.dumps(text))

    def settings_language(self):
        try:
            with open(self.settings, encoding="utf-8") as f:
                return json.load(f).get("language", "(ninguno)")
        except (OSError, ValueError):
            return None

    def start(self, svc, locale):
        self.seen = len(self.scripts())  # the states of earlier starts
        client = self.desk.start(self.exe, "--api", svc.url, variables=self.vars, tag="client", locale=locale)
        pid = client.pid(PATIENCE)
        self.window()
        return client, pid

    def window(self):
        return wait_for(lambda: self.desk.ctl("window", WINDOW, check=False).get("hwnd"), 90, "la ventana")

    def quit(self, client, pid, lang, first):
        _, menu = TRAY_TEXTS[lang]
        self.desk.click(TRAY, CALLBACK, "right", ICON_ID)
        self.desk.choose(self.desk.menu(pid), menu[-1])
        if first:
            ask = wait_for(lambda: [b for b in self.desk.boxes("Veltrano AC") if b["pid"] == pid], 60,
                           "la pregunta de %s" % menu[-1])
            self.assertTrue(ask[0]["text"].startswith(FIRST_QUIT[lang]), ask[0]["text"])
            self.desk.ctl("press", ask[0]["hwnd"], 6)  # IDYES
        self.assertEqual(client.wait_exit(60)["exit"], 0)
        self.desk.wait_window(WINDOW, present=False)

    def test_the_tray_and_the_page_follow_windows_then_the_players_choice(self):
        svc = self.service("--poll-seconds", "1")
        self.desk.hold()

        # Windows in Portuguese, nothing chosen: Brazilian Portuguese everywhere.
        client, pid = self.start(svc, "pt_BR")
        code = self.code()
        self.tray_reads(pid, "pt-BR", code)
        self.state_says("auto", "pt-BR")
        self.desk.screenshot("1-pt-BR")

        # English from the page: the tray and the page at once, the choice kept.
        self.choose("en")
        self.tray_reads(pid, "en", code)
        self.state_says("en", "en")
        self.assertEqual(self.settings_language(), "en")
        self.desk.screenshot("2-en")
        # A text that is no choice is refused with one log line and changes nothing.
        self.choose("fr-FR")
        wait_for(lambda: any('idioma no válido: "fr-FR"' in l for l in self.log_lines()), 30, "el rechazo")
        self.assertEqual(self.settings_language(), "en")
        self.tray_reads(pid, "en", code)
        self.quit(client, pid, "en", first=True)

        # A restart keeps the choice, whatever Windows says; "auto" follows Windows again at once.
        client, pid = self.start(svc, "pt_BR")
        code = self.code()
        self.state_says("en", "en")
        self.tray_reads(pid, "en", code)
        self.choose("auto")
        self.tray_reads(pid, "pt-BR", code)
        self.state_says("auto", "pt-BR")
        self.assertEqual(self.settings_language(), "(ninguno)")
        self.quit(client, pid, "pt-BR", first=False)

        # Windows in a language without a catalog of its own: English.
        client, pid = self.start(svc, "fr_FR")
        code = self.code()
        self.tray_reads(pid, "en", code)
        self.state_says("auto", "en")
        self.quit(client, pid, "en", first=False)
        self.assertEqual(self.fake.violations(), [])


class LangConsoleTest(E2ETest):
    def test_the_pairing_lines_in_windows_language_or_the_chosen_one(self):
        code = "VT 4&/Z"
        rows = [
            # (Windows' language, the choice in settings.json, the two lines, the status line of
            # a language other than the log's, whose own status line is its console copy)
            (None, None, "Código de vinculación: %s\nConfirmalo en %s\n", None),
            ("pt_BR", None, "Código de vinculação: %s\nConfirme em %s\n", "Status: Aguardando vinculação: %s\n"),
            ("fr_FR", None, "Link code: %s\nConfirm it at %s\n", "Status: Waiting to link: %s\n"),
            ("pt_BR", "en", "Link code: %s\nConfirm it at %s\n", "Status: Waiting to link: %s\n"),
            ("fr_FR", "es-AR", "Código de vinculación: %s\nConfirmalo en %s\n", None),
        ]
        for i, (locale, choice, lines, status) in enumerate(rows):
            with self.subTest(locale=locale, choice=choice):
                svc = self.service("--escape-code", "--poll-seconds", "60")
                appdata = self.appdata("appdata%d" % i)
                if choice:
                    os.makedirs(os.path.join(appdata, "VeltranoAC"))
                    with open(os.path.join(appdata, "VeltranoAC", "settings.json"), "w", encoding="utf-8") as f:
                        json.dump({"language": choice}, f)
                env = windows_language(self.env, locale) if locale else self.env
                c = Client(env, self.exe, appdata, svc.url, tag="client%d" % i)
                self.clients.append(c)
                try:
                    shown = lines % (code, svc.url + "/ac/vincular?code=VT+4%26%2FZ")
                    wait_for(lambda: shown in c.stdout(), 30, "las líneas del código", last=c.stdout)
                    # The log stays Spanish, for support.
                    c.wait_log("estado: Esperando vinculación: " + code, 10)
                    if status:
                        wait_for(lambda: status % code in c.stdout(), 30, "el estado", last=c.stdout)
                finally:
                    c.stop()


if __name__ == "__main__":
    unittest.main()
