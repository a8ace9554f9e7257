#!/usr/bin/env python3
"""The real exe's one-shot modes under Wine: the order of the modes and the notices file.
(Help and invalid command lines are covered by the end-to-end suite.)"""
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

    def test_selftest_writes_its_result_and_no_log(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "resultado.json")
            # LOCALAPPDATA set inside cmd: Wine resets it for processes started from Linux.
            r = subprocess.run(
                [WINE_RUN, "cmd", "/c", f"set LOCALAPPDATA={winpath(d)}&& {winpath(EXE)} --selftest {winpath(out)}"],
                capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), ('{\n  "ok": true,\n  "version": "%s"\n}' % os.environ.get("VT_VERSION", "0.1.0")).encode())
            self.assertFalse(os.path.exists(os.path.join(d, "VeltranoAC", "vtclient.log")))

    def test_without_a_state_folder_the_client_ends_with_1(self):
        r = subprocess.run(
            [WINE_RUN, "cmd", "/c", f"set LOCALAPPDATA=&& {winpath(EXE)} --no-tray --api http://127.0.0.1:9"],
            capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.decode("utf-8").rstrip().endswith(" estado local: sin LOCALAPPDATA"), r.stderr)

    def test_licenses_to_a_missing_folder_exits_2(self):
        with tempfile.TemporaryDirectory() as d:
            r = run("--licenses", winpath(os.path.join(d, "no", "such", "n.txt")))
            self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
