"""Where the window opens, end to end: the real exe as the window process with the fake WebView2
runtime, in a Wine virtual desktop of 1366 x 768 on a prefix whose DPI is 120 (125 %), as on
many laptops. The window is read from outside (tests/fixtures/winctl.cpp, per-monitor DPI
aware, so in physical pixels): it lies inside the work area, at most its size; closed and
opened again it comes back where it was; a saved placement that points off-screen or cannot be
read gives the centred default. Activation moves the keyboard focus into the page again, and a
show request restores a minimised window and makes it the foreground window.

Wine's virtual desktop reports the whole screen as the work area (its taskbar does not reserve
space, and SPI_SETWORKAREA changes nothing there), so the taskbar cases are the unit tables'.
"""

import json
import os
import subprocess
import unittest

import window_host
from harness import read_text, wait_for
from window_host import PATIENCE, WindowProcess, WindowTest

SCREEN = (1366, 768)
DPI = 120
# This module runs in a process of its own: its windows open in desktops of this size.
window_host.SCREEN = SCREEN
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"  # Wine 8 reads LogPixels here at each process start
WINDOW = "VeltranoACWindow"


def scaled(dip):
    return dip * DPI // 96


class WindowPlaceTest(WindowTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reg("add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(DPI), "/f")

    @classmethod
    def tearDownClass(cls):
        cls.reg("delete", DESKTOP_KEY, "/v", "LogPixels", "/f")
        super().tearDownClass()

    @classmethod
    def reg(cls, *args):
        subprocess.run(["wine", "reg", *args], env=cls.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120, check=True)

    def setUp(self):
        super().setUp()
        self.exe = self.fake.install_loader(self.exe, os.path.join(self.work, "app"))
        self.appdata_dir = self.appdata("appdata")
        self.saved_path = os.path.join(self.appdata_dir, "VeltranoAC", "window.json")

    def open(self):
        """A window process on the test's one state folder; returns it once its page has loaded."""
        self.n += 1
        loads = len(self.fake.events("NavigationCompleted"))
        w = WindowProcess(dict(self.env, **self.fake.env()), self.ctl, self.exe, self.appdata_dir,
                          "vtp%d" % self.n, self.work)
        self.windows.append(w)
        wait_for(lambda: len(self.fake.events("NavigationCompleted")) > loads, PATIENCE, "la página cargada")
        return w

    def close(self, w):
        w.send({"op": "quit"})
        self.assertEqual(w.exit_code(), 0)

    def job(self, w, job, *args):
        p = subprocess.run(["wine", self.winctl, w.desktop, job, *map(str, args)], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout)
        return json.loads(p.stdout.decode().strip().splitlines()[-1])

    def rect(self, w):
        return tuple(self.geometry(w)["rect"])

    def saved(self):
        return json.loads(read_text(self.saved_path))

    def write_saved(self, text):
        os.makedirs(os.path.dirname(self.saved_path), exist_ok=True)
        with open(self.saved_path, "w") as f:
            f.write(text)

    def test_inside_the_work_area_and_back_where_it_closed(self):
        w = self.open()
        screen = self.job(w, "monitors")
        self.assertEqual(screen["dpi"], DPI, screen)
        self.assertEqual(len(screen["monitors"]), 1, screen)
        work = tuple(screen["monitors"][0]["work"])
        self.assertEqual(work, (0, 0) + SCREEN, screen)

        # 1040 x 680 DIP are 1300 x 850 here: as wide as that, as high as the work area, centred.
        width, height = min(scaled(1040), work[2] - work[0]), min(scaled(680), work[3] - work[1])
        default = ((SCREEN[0] - width) // 2, 0, (SCREEN[0] - width) // 2 + width, height)
        self.assertEqual(default, (33, 0, 1333, 768))
        self.assertEqual(self.rect(w), default)

        # Dragged smaller than the minimum, it stops at 900 x 600 DIP, which fits the work area.
        self.job(w, "place", WINDOW, 100, 10, 200, 110)
        left, top, right, bottom = self.rect(w)
        self.assertEqual((right - left, bottom - top), (scaled(900), scaled(600)))
        self.assertLessEqual(bottom, work[3])

        # Moved, closed, opened again: in the same place.
        moved = (60, 8, 1260, 760)
        self.job(w, "place", WINDOW, *moved)
        wait_for(lambda: self.rect(w) == moved, 30, "la ventana movida")
        self.close(w)
        self.assertEqual(self.saved(), {"left": 60, "top": 8, "right": 1260, "bottom": 760, "maximized": False,
                                        "dpi": DPI})
        w = self.open()
        self.assertEqual(self.rect(w), moved)

        # Maximised when closed: maximised again, over its normal place.
        self.job(w, "maximize", WINDOW)
        wait_for(lambda: self.geometry(w)["zoomed"], 30, "maximizada")
        self.close(w)
        self.assertEqual(self.saved(), {"left": 60, "top": 8, "right": 1260, "bottom": 760, "maximized": True,
                                        "dpi": DPI})
        w = self.open()
        self.assertTrue(self.geometry(w)["zoomed"])
        self.close(w)

        # A placement off-screen (a monitor that is gone), or a file that is no placement: the
        # centred default, and one log line for the file that could not be read.
        self.write_saved(json.dumps({"left": 3000, "top": 100, "right": 4200, "bottom": 860, "maximized": False,
                                     "dpi": DPI}))
        w = self.open()
        self.assertEqual(self.rect(w), default)
        self.assertFalse(self.geometry(w)["zoomed"])
        self.close(w)
        self.write_saved('{"left":60,"top":')
        w = self.open()
        self.assertEqual(self.rect(w), default)
        self.close(w)
        said = [l for l in w.log().splitlines() if "posición guardada" in l]
        self.assertEqual(len(said), 1, w.log())
        self.assertIn("[ventana] ", said[0])
        self.assertIn("ventana: la posición guardada de la ventana no sirve: ", said[0])

    def test_activation_focuses_the_page_and_show_raises_the_window(self):
        w = self.open()
        focus = lambda: len(self.fake.calls("Controller.MoveFocus"))  # noqa: E731
        wait_for(lambda: focus() >= 1, PATIENCE, "el foco al incrustar")
        self.assertTrue(all(c["reason"] == 0 for c in self.fake.calls("Controller.MoveFocus")))  # programmatic
        before = focus()
        # Another window takes the foreground; ours gets it back, and the page the focus.
        self.assertEqual(self.job(w, "activate", WINDOW), {"away": True, "foreground": True})
        wait_for(lambda: focus() > before, PATIENCE, "el foco de vuelta en la página")
        self.assertTrue(all(c["reason"] == 0 for c in self.fake.calls("Controller.MoveFocus")))

        # Minimised, a show request restores it and makes it the foreground window.
        self.job(w, "minimize", WINDOW)
        wait_for(lambda: self.geometry(w)["iconic"], 30, "minimizada")
        w.send({"op": "show"})
        shown = wait_for(lambda: (lambda g: g if not g["iconic"] and g["foreground"] else None)(self.geometry(w)),
                         30, "restaurada y al frente")
        self.assertTrue(shown["visible"])
        self.close(w)


if __name__ == "__main__":
    unittest.main()
