"""Desktop mode end to end, in short: the real exe without --no-tray in a Wine virtual desktop
on an Xvfb display of its own, against the devservice. Without WebView2 it runs with the tray
alone and presents the pairing code itself; a second start in console mode says on standard
error that the client runs already; the quit item ends the process with 0.

Needs VT_PROBE: desktop_probe.exe (this folder), which joins the virtual desktop.
"""

import os
import subprocess
import time
import unittest
import urllib.parse

from harness import E2ETest, read_text, wait_for, win_path

DESKTOP = "vtsmoke"
# Command ids of the tray-only menu (desktop/tray/tray_windows.cpp): the status line, the
# pairing item, "Reintentar ahora", the website, start with Windows, the notices, "Salir".
QUIT_ITEM = 7


class DesktopSmokeTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.probe = os.environ.get("VT_PROBE", "")
        self.assertTrue(os.path.isfile(self.probe), "VT_PROBE no apunta a desktop_probe.exe")
        fd_r, fd_w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd_w), "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp"], pass_fds=(fd_w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(fd_w)
        with os.fdopen(fd_r) as r:
            display = r.readline().strip()
        self.assertTrue(display, "Xvfb no arrancó")
        self.env = dict(self.env, DISPLAY=":" + display)
        self.desktop = None

    def tearDown(self):
        # The prefix is this test's own: ending all of its processes ends exactly ours.
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        if self.desktop is not None:
            try:
                self.desktop.wait(10)
            except subprocess.TimeoutExpired:
                self.desktop.kill()
                self.desktop.wait()
        self.xvfb.terminate()
        self.xvfb.wait(10)
        super().tearDown()

    def probe_run(self, *args, timeout=30):
        return subprocess.run(["wine", self.probe, DESKTOP, *args], env=self.env, capture_output=True,
                              timeout=timeout)

    def test_tray_only_pairing_second_start_and_quit(self):
        svc = self.service("--poll-seconds", "2", "--next-in", "1")
        appdata = self.appdata()
        log_path = os.path.join(appdata, "VeltranoAC", "vtclient.log")
        rc_path = os.path.join(self.work, "client.rc")
        # This installation was asked what "Salir" means before: it quits at once.
        os.makedirs(os.path.join(appdata, "VeltranoAC"), exist_ok=True)
        with open(os.path.join(appdata, "VeltranoAC", "settings.json"), "w", encoding="utf-8") as f:
            f.write('{"quitAsked":true}')
        self.desktop = subprocess.Popen(
            ["wine", "explorer", "/desktop=%s,1024x768" % DESKTOP, self.probe, DESKTOP, "run", win_path(rc_path),
             win_path(appdata), win_path(self.exe), "--api", svc.url],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        wait_for(lambda: "sin WebView2: solo la bandeja" in read_text(log_path), 60, "modo solo bandeja")
        self.assertNotIn("Código de vinculación", read_text(log_path))

        # The pairing code, presented by the tray in a message box of its own.
        box = wait_for(lambda: (lambda p: p.returncode == 0 and p.stdout)(self.probe_run("box")), 60,
                       "caja de mensaje del código").decode("utf-8")
        code = svc.state()["codes"][-1]["code"]
        link = svc.url + "/ac/vincular?code=" + urllib.parse.quote_plus(code, safe="-_.~")
        self.assertEqual(box.replace("\r\n", "\n"),
                         "Para vincular esta PC con tu cuenta de Veltrano, confirmá este código en la página que "
                         "se abrió:\n\n%s\n\nSi no se abrió, entrá a %s" % (code, link))

        # The agent works behind the tray: confirming the code gives heartbeats.
        st, _ = svc.post_form("/ac/vincular", {"code": code})
        self.assertEqual(st, 200)
        self.wait_beats(svc, 2, 60)

        # A second start (in console mode) while this one runs cannot ask a tray-only client to
        # show anything: it says so on standard error, ends at once with 0 and logs nothing.
        before = read_text(log_path)
        line = "set LOCALAPPDATA=%s&& %s --no-tray --api %s" % (win_path(appdata), win_path(self.exe), svc.url)
        second = subprocess.run(["wine", "cmd", "/c", line], env=self.env, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stderr.decode("utf-8"),
                         "Veltrano AC ya está abierto en esta PC: buscá su ícono junto al reloj de la barra de tareas "
                         "(o su ventana de consola, si lo abriste con --no-tray).\n")
        self.assertEqual(read_text(log_path).count("iniciando"), before.count("iniciando"))

        # "Salir" ends the process with 0.
        self.assertEqual(self.probe_run("command", str(QUIT_ITEM)).returncode, 0)
        rc = wait_for(lambda: read_text(rc_path).strip(), 30, "fin del cliente tras Salir")
        self.assertEqual(rc, "0")
        # The tray window is gone (1), or the whole virtual desktop closed with its last program.
        self.assertNotEqual(self.probe_run("command", str(QUIT_ITEM)).returncode, 0, "la bandeja sigue")


if __name__ == "__main__":
    unittest.main()
