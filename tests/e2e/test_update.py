"""Updates that install themselves only when signed: the installed client, the development
service publishing a release folder signed with the development key. The client installs a
newer package itself and comes back as the new version with the same token; every way a
manifest or a package can be wrong leaves the old version running and nothing run."""

from __future__ import annotations

import os
import shutil
import time

import subprocess
import uuid

from desktop_harness import Desktop, Xvfb, desktop_env
from fakewv2 import FakeWebView2
from harness import VERSION, assert_never, read_bytes, wait_for, win_path
from test_installer import NEXT_VERSION, InstalledTest

WINDOW = "VeltranoACWindow"


class UpdateTest(InstalledTest):
    def setUp(self):
        super().setUp()
        self.releases = os.path.join(self.work, "releases")
        os.makedirs(self.releases)
        shutil.copy(self.msi_next, self.releases)

    def release_service(self, *args):
        return self.service("--auto-confirm", "0.2", "--next-in", "1", "--poll-seconds", "1",
                            "--releases", self.releases, *args)

    def log_after(self, start, text, timeout):
        return wait_for(lambda: text in self.inst.log()[start:], timeout, "línea de log %r" % text)

    def came_back_updated(self, svc, token, started):
        wait_for(lambda: len(self.beats_of(svc, NEXT_VERSION)) >= 1, 90, "heartbeat de %s" % NEXT_VERSION)
        took = time.monotonic() - started
        self.assertEqual({self.bearer(e) for e in self.beats_of(svc, NEXT_VERSION)}, {token})
        self.assertEqual(len(self.inst.entries()), 1)
        self.assertEqual(len(svc.exchanges("pair/start")), 1, "no se vuelve a vincular")
        # The new version knows it came from an update and removes the package it was
        # installed from.
        wait_for(lambda: "Veltrano AC se actualizó a la versión %s" % NEXT_VERSION in self.inst.log(), 60,
                 "la versión nueva sabe que se actualizó")
        wait_for(lambda: not [f for f in os.listdir(self.inst.state) if f.endswith(".msi")], 60,
                 "el paquete instalado borrado", last=lambda: " ".join(os.listdir(self.inst.state)))
        return took

    def test_updates_itself_after_the_first_heartbeat(self):
        self.install(self.msi)
        svc = self.release_service()
        started = time.monotonic()
        self.start_installed(svc)
        wait_for(lambda: self.beats_of(svc, VERSION), 60, "heartbeat de %s" % VERSION)
        token = self.bearer(self.beats_of(svc, VERSION)[0])
        took = self.came_back_updated(svc, token, started)
        print("\n[update] del arranque de %s al primer heartbeat de %s: %.1f s" % (VERSION, NEXT_VERSION, took))
        # The downloaded package went through the manifest's checks: one of each fetch.
        got = [e["path"] for e in svc.exchanges("release", status=200)]
        self.assertEqual(sorted(set(got)), sorted(["/descargas/ac/version.json", "/descargas/ac/version.json.sig",
                                                   "/descargas/ac/VeltranoAC-%s.msi" % NEXT_VERSION]))
        self.assertIn("actualización: se instala la versión %s" % NEXT_VERSION, self.inst.log())

    def test_after_outdated_at_once(self):
        self.install(self.msi)
        svc = self.release_service()
        # First linked with nothing newer on offer.
        svc.control("release", tamper="same_version")
        self.start_installed(svc)
        wait_for(lambda: self.beats_of(svc, VERSION), 60, "heartbeat de %s" % VERSION)
        wait_for(lambda: len(svc.exchanges("release")) >= 2, 60, "manifiesto leído")
        token = self.bearer(self.beats_of(svc, VERSION)[0])
        self.stop_installed()
        # The next start finds the service refusing this version (426): the update comes at
        # once, before any heartbeat is accepted.
        svc.control("min_version", version=NEXT_VERSION)
        svc.control("release", tamper="")
        start = len(self.inst.log())
        started = time.monotonic()
        self.start_installed(svc)
        self.log_after(start, "actualización: se instala la versión", 60)
        self.came_back_updated(svc, token, started)
        # The log says what happened: this copy updates itself, it does not send the player
        # to the download page.
        self.assertIn("heartbeat: el servicio ya no acepta esta versión (HTTP 426): Veltrano AC se actualiza ahora",
                      self.inst.log()[start:])
        self.assertNotIn("descargala desde", self.inst.log()[start:])

    def desktop(self):
        """A virtual desktop and the fake WebView2 runtime installed in the prefix, as the real
        one is."""
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        fake = FakeWebView2(os.path.join(self.work, "fakewv2"))
        fake.start()
        self.addCleanup(fake.stop)
        fake.install_runtime(self.env)
        tag = uuid.uuid4().hex
        desk = Desktop(desktop_env(self.env, xvfb.display, tag), "vt" + tag[:8], self.work, self.work)
        self.addCleanup(desk.stop)
        desk.hold()
        return desk, fake

    def launch(self, desk, fake, *args):
        """The installed client in the desktop, started by its Windows path as the Start menu's
        shortcut does."""
        launch = ["wine", "explorer", "/desktop=%s,%dx%d" % ((desk.name,) + desk.size), win_path(desk.ctl_exe), "-",
                  "launch", win_path(os.path.join(self.work, "client.result"))]
        launch += ["%s=%s" % kv for kv in fake.env().items()]
        desk.popens.append(subprocess.Popen(launch + ["--", self.inst.win_exe, *args], env=desk.env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))

    @staticmethod
    def text(fake, element_id):
        """The text of the page's element, or None while there is no page."""
        try:
            return fake.evaluate("document.getElementById(%r).textContent" % element_id)
        except RuntimeError:
            return None

    def told_updated_once(self):
        """The new version's notification "Veltrano AC se actualizó", shown once."""
        wait_for(lambda: "aviso: Veltrano AC se actualizó" in self.inst.log(), 60, "el aviso de la actualización")
        self.assertEqual(self.inst.log().count("aviso: Veltrano AC se actualizó"), 1)

    def linked_in_console(self, svc):
        """Links the installed client in console mode and stops it; the device's token."""
        self.start_installed(svc)
        wait_for(lambda: self.beats_of(svc, VERSION), 60, "heartbeat de %s" % VERSION)
        token = self.bearer(self.beats_of(svc, VERSION)[0])
        self.stop_installed()
        return token

    def test_update_now_from_the_window(self):
        """Desktop mode of the installed client, its window through the fake WebView2 runtime:
        the service refuses 0.1.0 before the release is published, so the check that follows
        the 426 finds nothing newer; once it is published, "Actualizar ahora" installs it, and
        the new version opens its window again, in front as it was, and says it updated."""
        desk, fake = self.desktop()
        self.install(self.msi)
        svc = self.release_service()
        svc.control("release", tamper="same_version")
        # Linked first, in console mode.
        token = self.linked_in_console(svc)
        svc.control("min_version", version=NEXT_VERSION)
        beats = len(self.beats_of(svc, VERSION))

        def page(expr):
            try:
                return fake.evaluate(expr)
            except RuntimeError:
                return None  # no page yet

        def text(element_id):
            return page("document.getElementById(%r).textContent" % element_id)

        self.launch(desk, fake, "--api", svc.url)
        wait_for(lambda: page("!document.getElementById('update-box').hidden") is True, 90, "Actualizar ahora")
        wait_for(lambda: (text("update-line") or "").startswith("Tenés la última versión (%s). Buscamos hoy a las " % VERSION), 60,
                 "la búsqueda tras el 426")
        self.assertEqual(text("btn-update-label"), "Actualizar ahora")
        self.assertEqual(len(self.beats_of(svc, VERSION)), beats)
        fake.screenshot(os.path.join(self.work, "actualizar-ahora.png"))

        old = wait_for(lambda: desk.window(WINDOW), 30, "la ventana de %s" % VERSION)
        self.assertTrue(old["front"], "la ventana de %s al frente" % VERSION)
        svc.control("release", tamper="")
        seen = []
        started = time.monotonic()
        fake.click("#btn-update")

        # "Actualizando…" from the click until the installer closes the client.
        def updating():
            label = text("btn-update-label")
            if label == "Actualizando…":
                seen.append(label)
            return seen or self.beats_of(svc, NEXT_VERSION)

        wait_for(updating, 60, "Actualizando…", interval=0.05)
        took = self.came_back_updated(svc, token, started)
        print("\n[update] de «Actualizar ahora» al primer heartbeat de %s: %.1f s" % (NEXT_VERSION, took))
        self.assertEqual(seen, ["Actualizando…"])
        log = self.inst.log()
        self.assertIn("actualización: se instala la versión %s" % NEXT_VERSION, log)
        self.assertEqual(log.count("actualización: se baja la versión"), 1, "una sola descarga")
        # Back as the player left it: the window open again, in front, and one notification.
        self.assertIn("instalador: cierre pedido por el instalador, ventana al frente", log)
        new = wait_for(lambda: (lambda w: w if w and w["pid"] != old["pid"] else None)(desk.window(WINDOW)), 60,
                       "la ventana de %s" % NEXT_VERSION)
        wait_for(lambda: (text("hero-title") or "") == "Estás protegido", 60, "la página de %s" % NEXT_VERSION)
        self.assertTrue(desk.window(WINDOW)["front"], "la ventana de %s al frente" % NEXT_VERSION)
        self.assertEqual(new["hwnd"], desk.window(WINDOW)["hwnd"])
        self.told_updated_once()

    def test_a_closed_window_stays_closed(self):
        """Desktop mode started as Windows starts it (--background): the window was closed when
        the update came, and the new version leaves it closed, with the notification alone."""
        desk, fake = self.desktop()
        self.install(self.msi)
        svc = self.release_service()
        # Linked first, in console mode: a start that has to pair shows its window for the code.
        svc.control("release", tamper="same_version")
        token = self.linked_in_console(svc)
        svc.control("release", tamper="")
        started = time.monotonic()
        self.launch(desk, fake, "--background", "--api", svc.url)
        self.came_back_updated(svc, token, started)
        log = self.inst.log()
        self.assertIn("instalador: cierre pedido por el instalador, ventana cerrada", log)
        # The notification comes after the new version's first heartbeat and check, well after
        # a window it would have opened at its start.
        self.told_updated_once()
        self.assertIsNone(desk.window(WINDOW))
        self.assertNotIn("[ventana]", self.inst.log())

    def test_a_window_behind_comes_back_behind(self):
        """The window open behind another program's (Notepad's) when the update came: the new
        version opens it again without taking the foreground from that program."""
        desk, fake = self.desktop()
        self.install(self.msi)
        svc = self.release_service()
        svc.control("release", tamper="same_version")
        self.launch(desk, fake, "--api", svc.url)
        wait_for(lambda: self.beats_of(svc, VERSION), 90, "heartbeat de %s" % VERSION)
        token = self.bearer(self.beats_of(svc, VERSION)[0])
        wait_for(lambda: self.text(fake, "hero-title") == "Estás protegido", 60, "la página de %s" % VERSION)
        old = desk.window(WINDOW)
        desk.start(os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "notepad.exe"))
        wait_for(lambda: (desk.window("Notepad") or {}).get("front") and not desk.window(WINDOW)["front"], 30,
                 "el Bloc de notas al frente")
        # The next heartbeat is refused (426): the update comes at once.
        svc.control("release", tamper="")
        svc.control("min_version", version=NEXT_VERSION)
        started = time.monotonic()
        self.came_back_updated(svc, token, started)
        self.assertIn("instalador: cierre pedido por el instalador, ventana abierta detrás", self.inst.log())
        wait_for(lambda: (desk.window(WINDOW) or old)["pid"] != old["pid"], 60, "la ventana de %s" % NEXT_VERSION)
        wait_for(lambda: self.text(fake, "hero-title") == "Estás protegido", 60, "la página de %s" % NEXT_VERSION)
        self.assertFalse(desk.window(WINDOW)["front"], "la ventana de %s detrás" % NEXT_VERSION)
        self.assertTrue(desk.window("Notepad")["front"], "el Bloc de notas sigue al frente")
        self.told_updated_once()

    def test_refusals_leave_the_installed_version_running(self):
        self.install(self.msi)
        svc = self.release_service()
        cases = [
            ("package_byte", "el paquete no coincide con el manifiesto"),
            ("larger", "pasa de los"),
            ("manifest_after_sign", "no tiene una firma válida"),
            ("other_key", "no tiene una firma válida"),
            ("lower_version", None),
            ("same_version", None),
            ("other_host", "el paquete no está en"),
            ("cut", "se vuelve a intentar más tarde"),
        ]
        for tamper, line in cases:
            with self.subTest(tamper=tamper):
                svc.control("release", tamper=tamper)
                start = len(self.inst.log())
                before = len(svc.exchanges("release"))
                self.start_installed(svc)
                if line:
                    self.log_after(start, "actualización: ", 60)
                    self.log_after(start, line, 60)
                else:
                    # Not newer: the manifest and its signature are read, nothing more.
                    wait_for(lambda: len(svc.exchanges("release")) - before >= 2, 60, "manifiesto leído")
                    assert_never(lambda: len(svc.exchanges("release")) - before > 2, 2, "el paquete pedido")
                    self.assertEqual(len(svc.exchanges("release")) - before, 2)
                assert_never(lambda: "se instala la versión" in self.inst.log()[start:] or not self.inst.pids(), 1,
                             "la instalación o el fin de %s" % VERSION)
                self.assertNotIn("se instala la versión", self.inst.log()[start:])
                self.assertEqual(self.beats_of(svc, NEXT_VERSION), [])
                self.assertTrue(self.inst.pids(), "%s sigue abierto" % VERSION)
                self.assertEqual([f for f in os.listdir(self.inst.state) if f.endswith(".msi")], [],
                                 "nada queda para instalar")
                self.stop_installed()

        # The development key with a web base that is not 127.0.0.1 (the same service as
        # localhost): refused.
        svc.control("release", tamper="")
        start = len(self.inst.log())
        self.start_installed(svc.url.replace("127.0.0.1", "localhost"))
        self.log_after(start, "no tiene una firma válida", 60)
        self.stop_installed()

        # After the cut download, a later check succeeds.
        start = len(self.inst.log())
        token = self.bearer(self.beats_of(svc, VERSION)[-1])
        started = time.monotonic()
        self.start_installed(svc)
        self.came_back_updated(svc, token, started)

    def test_waits_for_the_game_to_close(self):
        self.install(self.msi)
        game_exe = os.path.join(os.environ["VT_FIXTURES"], "testgame", "cs2.exe")
        game_out = os.path.join(self.work, "game.out")
        with open(game_out, "wb") as out:
            game = subprocess.Popen(["wine", game_exe], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: game.poll() is None and (game.kill(), game.wait()))
        wait_for(lambda: b"ready" in read_bytes(game_out), 60, "el juego en marcha")
        svc = self.release_service()
        start = len(self.inst.log())
        self.start_installed(svc)
        wait_for(lambda: [e for e in self.beats_of(svc, VERSION) if self.body(e)["game_running"]], 60,
                 "heartbeat con el juego abierto")
        self.log_after(start, "actualización: espera a que se cierre el juego", 60)
        token = self.bearer(self.beats_of(svc, VERSION)[0])
        # Downloaded and waiting: nothing is installed while the match may be on, also when a
        # heartbeat fails (the connection says nothing about the game). The install would
        # follow the failure at once; the next heartbeat, 5 s later, bounds the wait for it.
        svc.control("script", endpoint="heartbeat", status=503, body={"error": "unavailable"})
        wait_for(lambda: svc.exchanges("heartbeat", status=503), 60, "heartbeat respondido con 503")
        failed_at = max(e["seq"] for e in svc.exchanges("heartbeat", status=503))
        wait_for(lambda: [e for e in svc.exchanges("heartbeat", status=200) if e["seq"] > failed_at], 60,
                 "el heartbeat siguiente")
        self.assertNotIn("se instala la versión", self.inst.log()[start:])
        self.assertEqual(self.beats_of(svc, NEXT_VERSION), [])
        # The game closes: the update goes ahead at the next heartbeat.
        game.kill()
        game.wait()
        self.came_back_updated(svc, token, time.monotonic())

    def test_a_copy_not_installed_never_updates_itself(self):
        svc = self.release_service()
        c = self.client(svc)
        wait_for(lambda: self.beats_of(svc, VERSION), 60, "heartbeat de %s" % VERSION)
        c.wait_log("esta copia no la instaló el instalador", 30)
        assert_never(lambda: svc.exchanges("release"), 2, "el manifiesto pedido por una copia no instalada")
