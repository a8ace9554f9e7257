"""The desktop tooling against its own small tray program (vt_traydemo.exe): every recipe of
desktop_harness once, so that the tray tests can rely on it."""

import os
import unittest

from desktop_harness import DesktopTest, exe_with, fixtures_dir
from harness import win_path

CALLBACK = 0x8001  # WM_APP + 1
CLASS = "VtTrayDemo"
MENU = [  # (text, separator, disabled, checked)
    ("Estado · listo…", False, True, False),
    ("", True, None, False),
    ("Marcado", False, False, True),
    ("Abrir página", False, False, False),
    ("Abrir texto", False, False, False),
    ("Mostrar aviso", False, False, False),
    ("Verde & seguir", False, False, False),
    ("", True, None, False),
    ("Salir", False, False, False),
]


def shape(items):
    # A separator's disabled flag is the menu's business (Wine sets it): not compared.
    return [(i["shown"], i["separator"], None if i["separator"] else i["disabled"], i["checked"]) for i in items]


class ToolingTest(DesktopTest):
    def test_tray_program(self):
        d = self.desk
        rec = self.recorder()
        url = "https://example.com/página?x=1&y=a%20b"
        # Blanks in the program's path and in an argument survive the start and the shell.
        folder = os.path.join(self.work, "con blancos")
        demo_exe = exe_with(os.path.join(fixtures_dir(), "vt_traydemo.exe"), folder)
        note = os.path.join(folder, "nota de prueba.txt")
        with open(note, "w") as f:
            f.write("hola\n")
        d.hold()
        appdata = os.path.join(self.work, "appdata")
        os.makedirs(appdata)
        demo = d.start(demo_exe, url, win_path(note), variables={"LOCALAPPDATA": win_path(appdata)})
        pid = demo.pid()

        # Tooltip and icon, read from the taskbar and from the screen.
        tip = self.wait_tool(lambda t: t["text"] == "Demo bandeja: amarillo…")
        self.assertGreater(tip["rect"][2], tip["rect"][0])
        self.assertTrue(os.path.isfile(os.path.join(appdata, "traydemo.started")))  # the variable it was given
        self.assertEqual(d.tray_dot(d.screenshot("amarillo")), "pairing")
        self.assertIn("rim", d.tray_colours(os.path.join(self.artifacts, "amarillo.png")))

        # The menu as its owner holds it; Escape closes it.
        d.click(CLASS, CALLBACK, "right", 1)
        items = d.menu(pid)
        self.assertEqual(shape(items), MENU)
        # Menus draw "&&" as "&" and take a lone "&" as the underline of the next letter.
        self.assertEqual([i["text"] for i in items][5:7], ["Mostrar &aviso", "Verde && seguir"])
        self.assertEqual([i["id"] for i in items if not i["separator"]], list(range(100, 107)))
        d.screenshot("menu")
        d.close_menu()

        # A left click opens it too; choosing the check item unchecks it.
        d.click(CLASS, CALLBACK, "left", 1)
        d.choose(d.menu(pid), "Marcado")
        d.click(CLASS, CALLBACK, "right", 1)
        self.assertFalse(next(i for i in d.menu(pid) if i["shown"] == "Marcado")["checked"])
        d.close_menu()

        # What the shell opened: the URL and the text file, exactly.
        for item, target in (("Abrir página", url), ("Abrir texto", win_path(note))):
            d.click(CLASS, CALLBACK, "right", 1)
            d.choose(d.menu(pid), item)
            rec.wait_opened(target)
        self.assertEqual(rec.opened(), [url, win_path(note)])
        self.assertEqual(rec.host_opens(), [])

        # The message box: found by caption, its text with line feeds, closed with OK.
        d.click(CLASS, CALLBACK, "right", 1)
        d.choose(d.menu(pid), "Mostrar aviso")
        box = d.wait_boxes("Demo bandeja")[0]
        self.assertEqual(box["text"], "Primera línea\n\nSegunda línea")
        self.assertEqual(box["pid"], pid)
        d.screenshot("aviso")
        d.press_ok(box)
        self.assertEqual(d.boxes("Demo bandeja"), [])

        # A new icon and tooltip.
        d.click(CLASS, CALLBACK, "right", 1)
        d.choose(d.menu(pid), "Verde & seguir")
        self.wait_tool(lambda t: t["text"] == "Demo bandeja: verde")
        self.assertEqual(d.tray_dot(d.screenshot("verde")), "active")

        # Quitting: the icon's tool keeps an empty rectangle, the exit code and the moment come back.
        d.click(CLASS, CALLBACK, "right", 1)
        posted = d.choose(d.menu(pid), "Salir")
        res = demo.wait_exit(30)
        self.assertEqual(res["exit"], 0)
        print("\n[e2e] fin del programa %.0f ms después de elegir Salir" % (res["endedMs"] - posted * 1000))
        gone = self.wait_tool(lambda t: t["rect"][2] <= t["rect"][0] or t["rect"][3] <= t["rect"][1])
        self.assertEqual(gone["text"], "Demo bandeja: verde")
        self.assertIsNone(d.window(CLASS))
        self.assertIsNone(d.tray_dot(d.screenshot("fin")))


if __name__ == "__main__":
    unittest.main()
