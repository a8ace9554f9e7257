"""The command line: help, an unknown option, and a web base that is neither https nor
loopback."""

import os
import unittest

from harness import E2ETest


class CommandLineTest(E2ETest):
    def test_exit_codes(self):
        cases = [
            # args, exit code, where the usage shows
            (["--help"], 0, "usage"),
            (["-h"], 0, "usage"),
            (["--no-such-option"], 2, "usage-stderr"),
            (["--api"], 2, "usage-stderr"),
            (["--no-tray", "--api", "http://example.com"], 2, "message"),
            (["--no-tray", "--api", "ftp://127.0.0.1"], 2, "message"),
        ]
        for args, code, shows in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_once(*args)
                self.assertEqual(rc, code, "stdout=%r stderr=%r" % (out[:300], err[:300]))
                if shows == "usage":
                    self.assertIn("URL de Veltrano", out + err)
                    self.assertIn("no-tray", out + err)
                elif shows == "usage-stderr":
                    self.assertIn("URL de Veltrano", err)
                    self.assertIn("sin icono en la bandeja", err)
                else:
                    self.assertIn(args[-1], err)  # the message names the rejected value
                # None of these starts the client: no token file, no pairing.
                appdata = self.clients[-1].appdata
                self.assertFalse(os.path.exists(os.path.join(appdata, "VeltranoAC", "device.bin")))
                self.assertNotIn("Código de vinculación", out)


if __name__ == "__main__":
    unittest.main()
