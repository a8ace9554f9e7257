"""Pairing with a code that needs escaping, the proved heartbeat chain, and a restart that
reuses the stored token."""

import json
import unittest

from harness import VERSION, E2ETest, read_bytes, wait_for


class PairingTest(E2ETest):
    def test_pair_beat_restart(self):
        svc = self.service("--escape-code", "--poll-seconds", "2", "--next-in", "1")
        code = "VT 4&/Z"
        link = svc.url + "/ac/vincular?code=VT+4%26%2FZ"
        appdata = self.appdata()
        c = self.client(svc, appdata)

        # The code and its page, escaped as a query value, on standard output.
        shown = "Código de vinculación: %s\nConfirmalo en %s\n" % (code, link)
        wait_for(lambda: shown in c.stdout(), 30, "código en la salida estándar")
        c.wait_log("estado: Esperando vinculación: " + code, 10)
        self.assertEqual(c.stdout().count("Código de vinculación:"), 1)

        # The player opens the printed page and presses its button.
        st, page = svc.get(link)
        self.assertEqual(st, 200)
        self.assertIn(b"<form", page)
        st, _ = svc.post_form("/ac/vincular", {"code": code})
        self.assertEqual(st, 200)

        device = wait_for(lambda: svc.state()["tokens"], 15, "token emitido")[0]
        c.wait_log("PC vinculada (dispositivo %s)" % device["device_id"], 15)
        token = device["token"]

        # The first heartbeat has no nonce and an empty proof; every later one proves the
        # nonce of the answer before it (the devservice checked each proof: "ok").
        beats = self.wait_beats(svc, 4, 30)
        first = self.body(beats[0])
        self.assertEqual((first["nonce"], first["proof"]), ("", ""))
        self.assertEqual(beats[0]["proof"], "first")
        self.assertEqual(first["client_version"], VERSION)
        for prev, cur in zip(beats, beats[1:]):
            self.assertEqual(cur["proof"], "ok")
            self.assertEqual(self.body(cur)["nonce"], self.body_of_answer(prev)["nonce"])
        for e in beats:
            self.assertEqual(self.bearer(e), token)
            self.assertEqual(e["headers"].get("User-Agent"), "VeltranoAC/" + VERSION)
            self.assertEqual(e["headers"].get("Content-Type"), "application/json")
        self.assertEqual(svc.exchanges("heartbeat", status=400), [])
        c.wait_log("estado: Activo", 10)
        self.assert_log_format(c)

        # The token is kept encrypted, never in the clear.
        blob = read_bytes(c.token_path)
        self.assertGreater(len(blob), len(token))
        self.assertNotIn(token.encode(), blob)

        # A second start while this one runs ends at once with 0 and logs nothing.
        before = c.logtext()
        n_exchanges = len(svc.log())
        second = self.client(svc, appdata, tag="second")
        self.assertEqual(second.wait_exit(20), 0)
        self.assertEqual(second.stdout(), "")
        self.assertTrue(c.running())
        # Only the first instance's heartbeats reach the service meanwhile.
        self.assertTrue(all(self.bearer(e) == token for e in svc.log()[n_exchanges:]
                            if e.get("endpoint") == "heartbeat"))
        self.assertTrue(c.logtext().startswith(before))
        self.assertNotIn("iniciando", c.logtext()[len(before):])

        # Restart: the stored token is used again, no new code.
        c.stop()
        n_start = len(svc.exchanges("pair/start"))
        last_seq = svc.log()[-1]["seq"]
        log_before = len(c.logtext())
        again = self.client(svc, appdata, tag="again")
        new = wait_for(lambda: (lambda hb: hb if len(hb) >= 2 else None)(
            [e for e in svc.exchanges("heartbeat") if e["seq"] > last_seq]), 30, "heartbeats tras reiniciar")
        self.assertEqual([e["status"] for e in new[:2]], [200, 200])
        self.assertEqual([e["proof"] for e in new[:2]], ["first", "ok"])  # a new chain
        self.assertTrue(all(self.bearer(e) == token for e in new))
        self.assertEqual(len(svc.exchanges("pair/start")), n_start)
        self.assertNotIn("Código de vinculación", again.stdout())
        tail = again.logtext()[log_before:]
        self.assertIn("Veltrano AC %s iniciando" % VERSION, tail)
        self.assertNotIn("PC vinculada", tail)
        self.assertEqual(read_bytes(again.token_path), blob)

    @staticmethod
    def body_of_answer(exchange):
        return json.loads(exchange["answer"])


if __name__ == "__main__":
    unittest.main()
