"""A token that the service revokes leads to a fresh pairing with a new token."""

import unittest

from harness import E2ETest, read_bytes, wait_for


class RelinkTest(E2ETest):
    def test_revoked_token_pairs_again(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "2", "--next-in", "1")
        c = self.client(svc)
        first = self.wait_beats(svc, 2, 40)
        old = self.bearer(first[0])
        old_blob = read_bytes(c.token_path)
        c.wait_log("PC vinculada", 5)

        mark = len(c.logtext())
        svc.control("revoke", token=old)
        c.wait_log("el backend desconoce este dispositivo: se vuelve a vincular", 20, mark)
        wait_for(lambda: c.stdout().count("Código de vinculación:") == 2, 20, "un segundo código")
        fresh = wait_for(lambda: [e for e in svc.exchanges("heartbeat", status=200) if self.bearer(e) != old],
                         30, "heartbeat con el token nuevo")
        new = self.bearer(fresh[0])
        tokens = [t["token"] for t in svc.state()["tokens"]]
        self.assertEqual(tokens, [old, new])
        c.wait_log("PC vinculada", 5, mark)

        # The rejected heartbeat was the old token's; the chain with the new one starts over.
        rejected = svc.exchanges("heartbeat", status=401)
        self.assertTrue(rejected)
        self.assertTrue(all(self.bearer(e) == old for e in rejected))
        self.assertEqual((self.body(fresh[0])["nonce"], self.body(fresh[0])["proof"]), ("", ""))
        self.assertEqual(self.body(fresh[0])["hwid"], self.body(first[0])["hwid"])
        # No accepted heartbeat with the old token after the revocation.
        self.assertFalse([e for e in svc.exchanges("heartbeat", status=200)
                          if self.bearer(e) == old and e["seq"] > rejected[0]["seq"]])
        # The token file now holds the new token.
        blob = wait_for(lambda: (lambda b: b if b and b != old_blob else None)(read_bytes(c.token_path)),
                        5, "device.bin reemplazado")
        self.assertNotIn(new.encode(), blob)


if __name__ == "__main__":
    unittest.main()
