"""Named objects taken by another program. A start whose instance name ("Local\\VeltranoAC") is
held by an object that is not our mutex, or by one this user may not open, ends as a second
start does but says why in the log (a real second start writes nothing). With the quit event's
name ("Local\\VeltranoACQuit") taken, the installer's quit step cannot ask the client to close:
it ends the client, writes the restart note in its place from the client's command line, and
the start after the install brings the client back the way it ran.

Environment: harness.py's, plus VT_FIXTURES (the folder of vt_squat.exe).
"""

import json
import os
import signal
import subprocess
import unittest

from harness import Client, E2ETest, prefix_processes, read_line, wait_for

SQUATTED = "no arranca: el nombre Local\\VeltranoAC "


class SquatTest(E2ETest):
    def squat(self, *objects):
        """Holds `objects` ("kind:name") in a program of the prefix until the test ends."""
        exe = os.path.join(os.environ["VT_FIXTURES"], "vt_squat.exe")
        p = subprocess.Popen(["wine", exe, *objects], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=self.env)

        def release():
            if p.stdin.closed:
                return
            p.stdin.close()
            p.wait(30)
            p.stdout.close()
        self.addCleanup(release)
        self.assertEqual(read_line(p.stdout, 60, "el programa que ocupa los nombres").strip(), b"ready")
        return release

    def start(self, appdata, *args, tag):
        c = Client(self.env, self.exe, appdata, None, *args, tag=tag)
        self.clients.append(c)
        return c

    def test_a_squatted_instance_name_is_logged_once(self):
        rows = [
            ("semáforo", "semaphore", "lo ocupa otro programa con un objeto que no es el de Veltrano AC"),
            ("sin acceso", "denied", "existe pero no se puede abrir (acceso denegado)"),
            # A mutex of that name is what another instance holds: a silent second start.
            ("mutex", "mutex", None),
        ]
        for name, kind, why in rows:
            with self.subTest(name):
                release = self.squat(kind + ":Local\\VeltranoAC")
                appdata = self.appdata("inst-" + kind)
                c = self.start(appdata, "--background", "--api", "http://127.0.0.1:9", tag="bg-" + kind)
                code = c.wait_exit(60)
                release()
                self.assertEqual(code, 0)
                log = c.logtext() if os.path.exists(c.log_path) else ""
                if why is None:
                    self.assertEqual(log, "")
                else:
                    lines = [l for l in log.split("\n") if l]
                    self.assertEqual(len(lines), 1, log)
                    self.assertIn("Veltrano AC 0.1.0 " + SQUATTED + why, lines[0])
                self.assertEqual(c.stdout(), "")

    def test_the_quit_step_writes_the_restart_note_when_it_has_to_end_the_client(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "1")
        self.squat("mutex:Local\\VeltranoACQuit")
        appdata = self.appdata()
        client = self.client(svc, appdata)
        self.wait_beats(svc, 1, 60)
        self.assertIn("instalador: no se pudo crear el evento de cierre", client.logtext())

        quit_step = self.start(appdata, "--installer=quit", tag="quit")
        self.assertEqual(quit_step.wait_exit(60), 0, quit_step.last_output())
        self.assertIsNotNone(client.wait_exit(30), "el AC sigue abierto")
        log = client.logtext()
        self.assertIn("instalador: el AC abierto no atiende pedidos de cierre", log)
        self.assertIn("instalador: se termina el proceso ", log)
        note = json.loads(open(os.path.join(client.state_dir, "reinicio.json"), "rb").read())
        self.assertEqual((note["api"], note["console"]), (svc.url, True))

        # The start after a silent install takes the note: the client comes back as it ran.
        beats = len(svc.exchanges("heartbeat", status=200))
        start_step = self.start(appdata, "--installer=start:2", tag="start")
        self.assertEqual(start_step.wait_exit(60), 0, start_step.last_output())
        def back(cmd):
            return "VeltranoAC.exe" in cmd and "--no-tray --api" in cmd and svc.url in cmd and "--installer" not in cmd

        def stop_restarted():
            for pid, _ in prefix_processes(self.env["WINEPREFIX"], back):
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(stop_restarted)
        wait_for(lambda: len(svc.exchanges("heartbeat", status=200)) > beats, 60, "heartbeat del AC reiniciado",
                 last=client.last_output)
        self.assertTrue(prefix_processes(self.env["WINEPREFIX"], back), "el AC reiniciado no está")
        self.assertIn("instalador: AC iniciado (--no-tray --api \"%s\")" % svc.url, client.logtext())
        self.assertFalse(os.path.exists(os.path.join(client.state_dir, "reinicio.json")))


if __name__ == "__main__":
    unittest.main()
