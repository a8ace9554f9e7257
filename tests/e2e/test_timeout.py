"""An exchange that the service never answers in time ends after 15 seconds; the client goes
offline, backs off and starts a new chain without nonce."""

import time
import unittest

from harness import E2ETest, wait_for


class TimeoutTest(E2ETest):
    def test_stalled_heartbeat_ends_after_15_s(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "2", "--next-in", "1")
        c = self.client(svc)
        before = self.wait_beats(svc, 2, 40)
        mark = len(c.logtext())
        svc.control("stall", endpoint="heartbeat", seconds=40)

        def failed():
            tail = c.logtext()[mark:]
            return time.time() if "heartbeat: " in tail else None

        t_err = wait_for(failed, 40, "heartbeat fallido por tiempo", interval=0.05)
        c.wait_log("estado: Sin conexión con Veltrano", 5, mark)
        # The devservice logs the stalled request when it arrives.
        stalled = [e for e in svc.exchanges("heartbeat") if e.get("stalled")][0]
        self.assertGreater(stalled["seq"], before[-1]["seq"])
        waited = t_err - stalled["time"]
        self.assertGreaterEqual(waited, 14.0)
        self.assertLess(waited, 30.0)  # well before the service would have answered
        # After the 5-second pause the chain starts over without nonce.
        nxt = wait_for(lambda: [e for e in svc.exchanges("heartbeat", status=200) if e["seq"] > stalled["seq"]],
                       20, "heartbeat tras la pausa")[0]
        self.assertEqual(self.body(nxt)["nonce"], "")
        # Both instants on the service's clock: the stalled request came at most a moment after
        # the client started it, so its failure came 15 s after that, and the pause follows it.
        # (The test's own sight of the failure can come late on a loaded machine.)
        self.assertGreaterEqual(nxt["time"] - stalled["time"], 14.0 + 4.0)
        c.wait_log("estado: Activo", 5, mark)


if __name__ == "__main__":
    unittest.main()
