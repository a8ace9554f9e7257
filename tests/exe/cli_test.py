#!/usr/bin/env python3
"""The real exe's command line under Wine: help, invalid input, the order of the modes."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "windows", "VeltranoAC.exe")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")


def winpath(p):
    return "Z:" + p.replace("/", "\\")


def run(*args, timeout=60):
    return subprocess.run([WINE_RUN, EXE, *args], capture_output=True, timeout=timeout)


class CommandLine(unittest.TestCase):
    def test_help_exits_0_with_every_option(self):
        for flag in ("--help", "-h"):
            r = run(flag)
            self.assertEqual(r.returncode, 0, r.stderr)
            text = (r.stdout + r.stderr).decode("utf-8")
            for opt in ("api", "selftest", "licenses", "no-tray", "background", "debug-ui", "ui"):
                self.assertIn(opt, text)
            self.assertIn("URL de Veltrano", text)

    def test_invalid_command_lines_exit_2_with_usage_on_stderr(self):
        cases = [
            ("--nope",),
            ("--api",),
            ("--api", "http://example.com"),
            ("--api", "ftp://127.0.0.1"),
        ]
        for args in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("URL de Veltrano", r.stderr.decode("utf-8"))
                self.assertEqual(r.stdout, b"")

    def test_licenses_come_before_selftest(self):
        with tempfile.TemporaryDirectory() as d:
            notices = os.path.join(d, "n.txt")
            selftest = os.path.join(d, "s.json")
            r = run("--licenses", winpath(notices), "--selftest", winpath(selftest))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(notices))
            self.assertFalse(os.path.exists(selftest))
            text = open(notices, encoding="utf-8").read()
            self.assertTrue(text.startswith("Veltrano AC (VeltranoAC.exe)"))
            self.assertIn("WebView2", text)

    def test_licenses_to_a_missing_folder_exits_2(self):
        with tempfile.TemporaryDirectory() as d:
            r = run("--licenses", winpath(os.path.join(d, "no", "such", "n.txt")))
            self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
