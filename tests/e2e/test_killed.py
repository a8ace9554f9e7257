"""What a start finds after the client was killed at a bad moment: the ".tmp" files of a save
cut short, a report copy whose save was killed after it published its facts, and a token file
that cannot be read (empty, as a power loss can leave it). The start removes the leftovers,
finishes the copy (the file is again the report the service accepted), keeps the
unreadable token file aside as device.bin.bad, says so in one line, and pairs again."""

import os
import shutil
import unittest

from harness import E2ETest, read_bytes, wait_for


class KilledTest(E2ETest):
    def test_a_start_after_a_kill_repairs_what_it_finds(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "1",
                           "--checks-mode", "until_report")
        appdata = self.appdata()
        c = self.client(svc, appdata)
        self.wait_beats(svc, 1, 60)
        svc.control("checks", checks=["system"])
        wait_for(lambda: svc.exchanges("report", status=204), 60, "el reporte aceptado")
        copy = os.path.join(c.state_dir, "last_report.json")
        received = wait_for(lambda: (lambda r: r[1] if r[0] == 200 else None)(svc.get("/_control/last_report")), 10,
                            "el cuerpo recibido")
        wait_for(lambda: os.path.exists(copy) and read_bytes(copy) == received, 30, "la copia del informe")
        c.stop()

        # The state a kill leaves: the facts already name the new body, which is still in its
        # ".next" file (the old body in place), two ".tmp" files, and an empty token file.
        shutil.copyfile(copy, copy + ".next")
        with open(copy, "wb") as f:
            f.write(b'{"game_running":false,"system":{}}')
        for leftover in ("device.bin.tmp", "last_report_facts.json.tmp"):
            with open(os.path.join(c.state_dir, leftover), "wb") as f:
                f.write(b"resto")
        with open(c.token_path, "wb"):
            pass
        starts = len(svc.exchanges("pair/start"))
        mark = len(c.logtext())

        again = self.client(svc, appdata, tag="again")
        wait_for(lambda: len(svc.exchanges("pair/start")) > starts, 30, "una vinculación nueva",
                 last=again.last_output)
        again.wait_log("PC vinculada", 30, mark)
        log = again.logtext()[mark:]
        self.assertIn("se borraron 2 archivos temporales que dejó una ejecución interrumpida", log)
        self.assertEqual(log.count("el archivo de vinculación de esta PC no se pudo leer (0 bytes): se vincula de "
                                   "nuevo; el archivo quedó aparte como "), 1, log)
        self.assertNotIn("copia del informe", log)
        self.assertEqual(read_bytes(c.token_path + ".bad"), b"")
        self.assertGreater(len(read_bytes(c.token_path)), 0)
        self.assertEqual(read_bytes(copy), received)
        left = sorted(f for f in os.listdir(c.state_dir) if f.endswith((".tmp", ".next")))
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
