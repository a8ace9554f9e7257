"""Unusual answers of the service: a status other than "ok", error answers with and without a
JSON body, and an answer body over 64 KiB; the backoff between failures."""

import json
import unittest

from harness import E2ETest, wait_for


class AnswersTest(E2ETest):
    def beats_after(self, svc, seq, n, timeout):
        def got():
            hb = [e for e in svc.exchanges("heartbeat") if e["seq"] > seq and e["status"] is not None]
            return hb[:n] if len(hb) >= n else None
        return wait_for(got, timeout, "%d heartbeats" % n)

    def test_unusual_answers(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "2", "--next-in", "3")
        c = self.client(svc)
        last = self.wait_beats(svc, 1, 40)[-1]

        # Another status: the next heartbeat follows quickly and proves that answer's nonce.
        svc.control("script", endpoint="heartbeat", status=200, body={"status": "busy", "nonce": "n-busy"})
        busy, retry = self.beats_after(svc, last["seq"], 2, 20)
        self.assertEqual(json.loads(busy["answer"])["status"], "busy")
        self.assertEqual(self.body(retry)["nonce"], "n-busy")
        self.assertEqual(retry["proof"], "ok")
        self.assertLess(retry["time"] - busy["answered"], 2.0)  # 0.3 s, against next_in 3 s

        # Two failures in a row: a non-JSON error, then a JSON one; waits of 5 and 10 s.
        mark = len(c.logtext())
        svc.control("script", endpoint="heartbeat", status=503, body="<html>caído</html>", raw=True,
                    content_type="text/html")
        svc.control("script", endpoint="heartbeat", status=403, body={"code": "forbidden", "error": "prohibido"})
        f1, f2, ok = self.beats_after(svc, retry["seq"], 3, 40)
        self.assertEqual((f1["status"], f2["status"], ok["status"]), (503, 403, 200))
        self.assertGreaterEqual(f2["time"] - f1["answered"], 4.5)
        self.assertGreaterEqual(ok["time"] - f2["answered"], 9.5)
        self.assertEqual([self.body(e)["nonce"] for e in (f2, ok)], ["", ""])
        log = c.wait_log("estado: Activo", 5, mark) and c.logtext()[mark:]
        # The non-JSON answer's text is kept after the colon.
        self.assertIn("heartbeat: HTTP 503 : <html>caído</html>\n", log)
        self.assertIn("heartbeat: HTTP 403 forbidden: prohibido\n", log)
        self.assertIn("estado: Sin conexión con Veltrano", log)

        # A good status with a body over 64 KiB is cut and cannot be decoded: a failure,
        # after which the pace is back to 5 s (reset by the good answer before).
        mark = len(c.logtext())
        giant = '{"status":"ok","nonce":"n-big","next_in":2,"message":"' + "x" * 70000 + '"}'
        svc.control("script", endpoint="heartbeat", status=200, body=giant, raw=True)
        big, after = self.beats_after(svc, ok["seq"], 2, 30)
        self.assertEqual(len(big["answer"]), len(giant))
        self.assertEqual(self.body(after)["nonce"], "")
        self.assertGreaterEqual(after["time"] - big["answered"], 4.5)
        c.wait_log("heartbeat: ", 5, mark)
        self.assertIn("estado: Sin conexión con Veltrano", c.logtext()[mark:])
        self.assertTrue(c.running())


if __name__ == "__main__":
    unittest.main()
