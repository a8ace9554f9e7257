"""Pairing failures: a failed pairing start is retried after 15 seconds, and a code that
the service calls expired is replaced at once."""

import unittest

from harness import E2ETest, wait_for


class PairFailureTest(E2ETest):
    def test_start_failure_and_expired_code(self):
        svc = self.service("--poll-seconds", "2", "--next-in", "1")
        svc.control("script", endpoint="pair/start", status=500, body={"code": "down", "error": "caído"})
        svc.control("script", endpoint="pair/poll", status=410, body={"code": "expired", "error": "venció"})
        c = self.client(svc)

        c.wait_log("vinculación: HTTP 500 down: caído", 30)
        c.wait_log("estado: Sin conexión con Veltrano", 5)
        starts = wait_for(lambda: (lambda s: s if len(s) >= 2 else None)(svc.exchanges("pair/start")), 40,
                          "segundo inicio de vinculación")
        self.assertEqual([e["status"] for e in starts[:2]], [500, 200])
        self.assertGreaterEqual(starts[1]["time"] - starts[0]["answered"], 14.0)

        # The first poll of that code gets 410: a new code follows without a pause.
        expired = wait_for(lambda: svc.exchanges("pair/poll", status=410), 20, "consulta con 410")[0]
        third = wait_for(lambda: (lambda s: s[2] if len(s) >= 3 else None)(svc.exchanges("pair/start")), 10,
                         "código nuevo")
        self.assertLess(third["time"] - expired["answered"], 5.0)  # not the 15-second retry
        codes = [e for e in svc.state()["codes"]]
        self.assertEqual(len(codes), 2)
        wait_for(lambda: c.stdout().count("Código de vinculación:") == 2, 10, "dos códigos en la salida")
        for e in codes:
            self.assertIn("Código de vinculación: %s\n" % e["code"], c.stdout())

        # The newest code pairs as usual.
        svc.control("confirm", code=codes[-1]["code"])
        self.wait_beats(svc, 1, 20)
        c.wait_log("estado: Activo", 10)
        self.assertEqual(len(svc.exchanges("pair/start")), 3)


if __name__ == "__main__":
    unittest.main()
