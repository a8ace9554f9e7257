"""A token that the service rejected is never sent again, even when device.bin is read-only
and cannot be deleted: the client pairs instead of loading it."""

import os
import stat
import unittest

from harness import E2ETest, read_bytes, wait_for


class VoidTokenTest(E2ETest):
    def test_rejected_token_in_a_read_only_file_is_not_used(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "2", "--next-in", "1")
        c = self.client(svc)
        old = self.bearer(self.wait_beats(svc, 2, 40)[0])
        c.wait_log("PC vinculada", 5)
        old_blob = read_bytes(c.token_path)

        # Read-only for Wine (no write bit): deleting or replacing the file fails.
        os.chmod(c.token_path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.addCleanup(lambda: os.path.exists(c.token_path) and os.chmod(c.token_path, 0o644))
        mark = len(c.logtext())
        svc.control("revoke", token=old)
        c.wait_log("el backend desconoce este dispositivo: se vuelve a vincular", 20, mark)
        rejected = wait_for(lambda: svc.exchanges("heartbeat", status=401), 5, "heartbeat rechazado")[0]

        # The next session pairs at once instead of loading the old token again; the new
        # pairing's save replaces the file (under Wine a rename may replace a read-only file;
        # where it cannot, the 15-second wait after a failed pairing bounds the pace).
        fresh = wait_for(lambda: [e for e in svc.exchanges("heartbeat", status=200) if e["seq"] > rejected["seq"]],
                         40, "heartbeat tras una vinculación nueva")
        starts = [e for e in svc.exchanges("pair/start") if e["seq"] > rejected["seq"]]
        self.assertTrue(starts, "no empezó una vinculación")
        self.assertLess(starts[0]["seq"], fresh[0]["seq"])
        log = c.logtext()[mark:]
        self.assertIn("vincular de nuevo: no se pudo borrar el token guardado: ", log)
        after = [e for e in svc.exchanges("heartbeat") if e["seq"] > rejected["seq"]]
        self.assertNotIn(old, {self.bearer(e) for e in after}, "el token rechazado se volvió a enviar")
        self.assertEqual(len(svc.exchanges("heartbeat", status=401)), 1)
        self.assertNotEqual(read_bytes(c.token_path), old_blob)


if __name__ == "__main__":
    unittest.main()
