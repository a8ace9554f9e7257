"""A service that answers 426: the client shows itself offline with the update message and
does not hammer the service."""

import unittest

from harness import E2ETest, assert_never, wait_for


class OutdatedTest(E2ETest):
    def test_426_goes_offline_and_waits(self):
        svc = self.service("--auto-confirm", "0", "--poll-seconds", "2", "--next-in", "1")
        c = self.client(svc)
        self.wait_beats(svc, 1, 40)
        c.wait_log("estado: Activo", 10)
        mark = len(c.logtext())
        svc.control("min_version", version="9.0.0")
        wait_for(lambda: svc.exchanges("heartbeat", status=426), 15, "heartbeat respondido con 426")
        c.wait_log("heartbeat: hay una versión nueva de Veltrano AC: descargala desde ", 10, mark)
        c.wait_log("estado: Sin conexión con Veltrano", 5, mark)
        # After a 426 the next heartbeat waits five minutes: nothing more within a few
        # seconds, although the service had asked for one every second.
        n = len(svc.exchanges("heartbeat"))
        assert_never(lambda: len(svc.exchanges("heartbeat")) > n or not c.running(), 4,
                     "otro heartbeat (o el fin del cliente) después del 426", last=c.last_output)
        self.assertTrue(c.running())


if __name__ == "__main__":
    unittest.main()
