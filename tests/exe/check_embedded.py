#!/usr/bin/env python3
"""The web tree shipped inside VeltranoAC.exe: every file under ui/ is in the program, byte
for byte (the serving tests read the same tree from a test program)."""
import os
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "windows", "VeltranoAC.exe")


class EmbeddedTree(unittest.TestCase):
    def test_every_ui_file_is_inside_the_exe(self):
        with open(EXE, "rb") as f:
            image = f.read()
        files = []
        for folder, _, names in os.walk(os.path.join(ROOT, "ui")):
            files += [os.path.join(folder, n) for n in names]
        self.assertEqual(len(files), 40)
        for path in sorted(files):
            with self.subTest(file=os.path.relpath(path, ROOT)):
                with open(path, "rb") as f:
                    data = f.read()
                self.assertIn(data, image)


if __name__ == "__main__":
    unittest.main()
