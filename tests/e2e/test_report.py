"""Checks asked by the service are reported, and a second report waits for the 21-second
gap although the service asks again at once."""

import unittest

import devservice_path  # noqa: F401  (puts tools/devservice on the path)
import devservice as ds
from harness import E2ETest, wait_for


class ReportTest(E2ETest):
    def test_processes_report_and_gap(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "2", "--next-in", "1",
                           "--checks-mode", "until_report")
        c = self.client(svc)
        self.wait_beats(svc, 1, 40)

        svc.control("checks", checks=["processes"])
        first = wait_for(lambda: svc.exchanges("report"), 30, "primer reporte")[0]
        self.assertIn(first["status"], (200, 204), first.get("invalid_reason") or first["answer"])
        self.assertTrue(first["valid"], first.get("invalid_reason"))

        # Asked again at once: every heartbeat now carries the request, but the report waits.
        svc.control("checks", checks=["processes"])
        reports = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(svc.exchanges("report")), 45,
                           "segundo reporte")
        second = reports[1]
        self.assertTrue(second["valid"], second.get("invalid_reason"))
        self.assertIn(second["status"], (200, 204))
        self.assertGreaterEqual(second["time"] - first["time"], 21.0)
        asked = [e for e in svc.exchanges("heartbeat", status=200)
                 if first["time"] < e["time"] < second["time"] and '"processes"' in e["answer"]]
        self.assertGreaterEqual(len(asked), 5, "el pedido llegó en varios heartbeats antes del reporte")
        self.assertEqual(svc.exchanges("report", status=429), [])

        for r in (first, second):
            body = self.body(r)
            ds.validate_report(r["body"].encode("utf-8"))
            self.assertEqual(list(body)[:3], ["game_running", "process_salt", "process_hashes"])
            self.assertFalse(body["game_running"])
            self.assertEqual(self.bearer(r), self.bearer(svc.exchanges("heartbeat", status=200)[0]))
            self.assertEqual(r["headers"].get("User-Agent"), "VeltranoAC/0.1.0")
        # Each run draws a new salt, so the same processes give other digests.
        self.assertNotEqual(self.body(first)["process_salt"], self.body(second)["process_salt"])
        self.assertFalse(set(self.body(first)["process_hashes"]) & set(self.body(second)["process_hashes"]))
        self.assertNotIn("reporte:", c.logtext())


if __name__ == "__main__":
    unittest.main()
