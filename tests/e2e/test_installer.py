"""The per-user installer under Wine's own msiexec: install, the installed client pairing and
beating, an upgrade while it runs (the old one ends, the new one comes back with the same
token), an older package refused, uninstall while it runs (everything gone but the state
folder), and AUTOSTART=0.

Environment beyond harness.py: VT_MSI (this build's package) and VT_MSI_NEXT (the same program
one version later)."""

from __future__ import annotations

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

from harness import (VERSION, E2ETest, assert_never, prefix_processes, read_text, show_log, test_failed, wait_for,
                     win_path)

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
NEXT_VERSION = re.sub(r"\d+$", lambda m: str(int(m.group(0)) + 1), VERSION)


class Installed:
    """What an install leaves in the prefix, seen from Linux."""

    def __init__(self, env):
        self.env = env
        users = glob.glob(os.path.join(env["WINEPREFIX"], "drive_c", "users", "*", "AppData"))
        users = [u for u in users if "Public" not in u]
        assert users, "sin perfil de usuario en el prefijo"
        self.appdata = users[0]
        self.user = os.path.basename(os.path.dirname(users[0]))
        self.folder = os.path.join(self.appdata, "Local", "Programs", "Veltrano AC")
        self.exe = os.path.join(self.folder, "VeltranoAC.exe")
        self.win_exe = r"C:\users\%s\AppData\Local\Programs\Veltrano AC\VeltranoAC.exe" % self.user
        self.shortcut = os.path.join(self.appdata, "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                     "Veltrano AC.lnk")
        self.state = os.path.join(self.appdata, "Local", "VeltranoAC")

    def wine(self, *args, timeout=120):
        """(exit code, standard output). The output goes through a file, never a pipe: Wine's own
        system processes, started by the first program of a session, and a client that an
        install starts would keep a pipe open after the program ended."""
        with tempfile.TemporaryFile() as out:
            rc = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL, timeout=timeout).returncode
            out.seek(0)
            return rc, out.read().decode("utf-8", "replace")

    def msiexec(self, *args):
        start = time.monotonic()
        rc, _ = self.wine("msiexec", *args)
        return rc, time.monotonic() - start

    def entries(self):
        _, out = self.wine("uninstaller", "--list")
        return [l for l in out.splitlines() if l.endswith("|||Veltrano AC")]

    def run_value(self):
        rc, out = self.wine("reg", "query", RUN_KEY, "/v", "VeltranoAC")
        if rc != 0:
            return None
        m = re.search(r"VeltranoAC\s+REG_SZ\s+(.*?)\r?$", out, re.M)
        return m.group(1) if m else None

    def pids(self):
        """Linux pids of every VeltranoAC.exe of the install folder in this prefix."""
        return [p for p, _ in prefix_processes(self.env["WINEPREFIX"],
                                               lambda cmd: "Veltrano AC\\VeltranoAC.exe" in cmd)]

    def installs(self):
        """Command lines of the msiexec runs under way in this prefix (an update the client
        started, say), without the installer service itself (msiexec /V)."""
        return [c for _, c in prefix_processes(self.env["WINEPREFIX"],
                                               lambda cmd: "msiexec" in cmd.lower() and " /v " not in cmd.lower() + " ")]

    def log(self):
        return read_text(os.path.join(self.state, "vtclient.log")).replace("\r\n", "\n")


class InstalledTest(E2ETest):
    """Each test starts from a prefix with nothing installed, and leaves it so."""
    def setUp(self):
        super().setUp()
        self.msi = os.environ["VT_MSI"]
        self.msi_next = os.environ["VT_MSI_NEXT"]
        self.inst = Installed(self.env)
        self._clean()
        self.addCleanup(self._clean, True)

    def _kill_installed(self):
        for pid in self.inst.pids():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def _clean(self, keep_log=False):
        # An install the client started (an update) may still be finishing after the test saw
        # its result; a removal meanwhile would find the installer busy (1618) and leave the
        # entry behind.
        wait_for(lambda: not self.inst.installs(), 120, "el fin de la instalación en curso",
                 last=lambda: "\n".join(self.inst.installs()))
        self._kill_installed()
        # By ProductCode, whatever package put it there (an earlier build's, a run cut short).
        for entry in self.inst.entries():
            code = entry.split("|||")[0]
            rc, _ = self.inst.msiexec("/x", code, "/qn")
            self.assertEqual(rc, 0, "msiexec /x %s" % code)
        self.inst.wine("reg", "delete", RUN_KEY, "/v", "VeltranoAC", "/f")
        if os.path.isdir(self.inst.state):
            for f in os.listdir(self.inst.state):
                # After a test, the client's log stays in its work folder, for a failure's reader.
                if keep_log and f.endswith(".log"):
                    if test_failed(self):
                        show_log(os.path.join(self.inst.state, f))
                    shutil.copy(os.path.join(self.inst.state, f), os.path.join(self.work, f))
                os.remove(os.path.join(self.inst.state, f))
        self.assertEqual(self.inst.entries(), [])

    def install(self, msi, *props):
        rc, took = self.inst.msiexec("/i", win_path(msi), "/qn", *props)
        self.assertEqual(rc, 0)
        return took

    def stop_installed(self):
        self._kill_installed()
        wait_for(lambda: not self.inst.pids(), 30, "fin del AC instalado")

    def start_installed(self, svc_or_api, console=True):
        """The installed client in console mode (or desktop mode), started as a shortcut would
        (its path has a blank)."""
        api = svc_or_api if isinstance(svc_or_api, str) else svc_or_api.url
        bat = os.path.join(self.work, "start.bat")
        with open(bat, "w", newline="\r\n") as f:
            f.write('@start "" /b "%s"%s --api %s\n' % (self.inst.win_exe, " --no-tray" if console else "", api))
        # What cmd and start print goes to a file beside the batch, quoted when they fail.
        out = os.path.join(self.work, "start.out")
        with open(out, "wb") as f:
            rc = subprocess.run(["wine", "cmd", "/c", win_path(bat)], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=f, stderr=subprocess.STDOUT, timeout=60).returncode
        self.assertEqual(rc, 0, "start.bat terminó con %d: %s" % (rc, read_text(out)))
        return wait_for(lambda: self.inst.pids(), 30, "el AC instalado en marcha")

    def beats_of(self, svc, version):
        return [e for e in svc.exchanges("heartbeat", status=200) if self.body(e)["client_version"] == version]


class InstallerTest(InstalledTest):
    def test_install_upgrade_downgrade_uninstall(self):
        inst = self.inst
        rc, took = inst.msiexec("/i", win_path(self.msi), "/qn")
        self.assertEqual(rc, 0)
        print("\n[installer] instalación silenciosa: %.1f s, paquete %d bytes" % (took, os.path.getsize(self.msi)))
        self.assertTrue(os.path.isfile(inst.exe))
        self.assertTrue(os.path.isfile(inst.shortcut))
        self.assertEqual(len(inst.entries()), 1)
        self.assertEqual(inst.run_value(), '"%s" --background' % inst.win_exe)
        assert_never(inst.pids, 1, "una instalación silenciosa abrió el AC")

        # The installed client pairs and beats.
        svc = self.service("--auto-confirm", "0.2", "--next-in", "1", "--poll-seconds", "1")
        old = self.start_installed(svc)
        wait_for(lambda: len(self.beats_of(svc, VERSION)) >= 2, 60, "heartbeats de %s" % VERSION)
        token = self.bearer(self.beats_of(svc, VERSION)[0])

        # Upgrade while it runs: the old client ends, the new one comes back by itself, with the
        # same token and the same service.
        rc, took = inst.msiexec("/i", win_path(self.msi_next), "/qn")
        self.assertEqual(rc, 0)
        print("[installer] actualización con el AC abierto: %.1f s" % took)
        wait_for(lambda: not any(p in old for p in inst.pids()), 30, "fin del AC anterior")
        wait_for(lambda: len(self.beats_of(svc, NEXT_VERSION)) >= 2, 60, "heartbeats de %s" % NEXT_VERSION)
        self.assertEqual({self.bearer(e) for e in self.beats_of(svc, NEXT_VERSION)}, {token})
        self.assertEqual(len(inst.entries()), 1)
        self.assertIn("instalador: cierre pedido por el instalador", inst.log())
        self.assertEqual(len(svc.exchanges("pair/start")), 1, "no se vuelve a vincular")
        new = inst.pids()
        self.assertTrue(new)

        # An older package over the newer one is refused and changes nothing.
        before = os.path.getmtime(inst.exe)
        rc, _ = inst.msiexec("/i", win_path(self.msi), "/qn")
        self.assertNotEqual(rc, 0)
        self.assertEqual(os.path.getmtime(inst.exe), before)
        self.assertEqual(len(inst.entries()), 1)
        self.assertEqual(sorted(inst.pids()), sorted(new), "el AC sigue abierto")

        # Uninstall while it runs: everything goes but the state folder.
        rc, _ = inst.msiexec("/x", win_path(self.msi_next), "/qn")
        self.assertEqual(rc, 0)
        wait_for(lambda: not inst.pids(), 30, "fin del AC al desinstalar")
        self.assertFalse(os.path.exists(inst.exe))
        self.assertFalse(os.path.exists(inst.folder))
        self.assertFalse(os.path.exists(inst.shortcut))
        self.assertEqual(inst.entries(), [])
        self.assertIsNone(inst.run_value())
        self.assertTrue(os.path.isfile(os.path.join(inst.state, "device.bin")), "el token queda")
        assert_never(inst.pids, 1, "el AC volvió a arrancar después de desinstalar")

    def test_autostart_off(self):
        inst = self.inst
        rc, _ = inst.msiexec("/i", win_path(self.msi), "/qn", "AUTOSTART=0")
        self.assertEqual(rc, 0)
        self.assertTrue(os.path.isfile(inst.exe))
        self.assertIsNone(inst.run_value())
        # Turned on later by the player (the client writes this value): the uninstall still
        # removes it, while a value of another program stays.
        inst.wine("reg", "add", RUN_KEY, "/v", "VeltranoAC", "/t", "REG_SZ", "/d",
                  '"%s" --background' % inst.win_exe, "/f")
        self.assertIsNotNone(inst.run_value())
        rc, _ = inst.msiexec("/x", win_path(self.msi), "/qn")
        self.assertEqual(rc, 0)
        self.assertIsNone(inst.run_value())
        self.assertEqual(inst.entries(), [])
