#!/usr/bin/env python3
"""Checks the built VeltranoAC.exe: a 64-bit GUI-subsystem program that imports only DLLs
that Windows itself provides (everything else is linked in statically) and carries no
symbols or debug sections."""
import re
import subprocess
import sys
import unittest

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "build/windows/VeltranoAC.exe"
OBJDUMP = "x86_64-w64-mingw32-objdump"

# DLLs that ship with every Windows 10 and 11 installation.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "dwmapi.dll", "gdi32.dll", "hid.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "tbs.dll",
    "user32.dll", "uxtheme.dll", "version.dll", "windowscodecs.dll", "winhttp.dll", "wintrust.dll",
    "ws2_32.dll", "iphlpapi.dll", "secur32.dll", "userenv.dll", "wtsapi32.dll", "dbghelp.dll",
}


class ExeImports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dump = subprocess.run([OBJDUMP, "-p", EXE], check=True, capture_output=True, text=True).stdout

    def test_only_system_dlls(self):
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", self.dump)}
        self.assertTrue(dlls, "no import table found")
        self.assertLessEqual(dlls, SYSTEM_DLLS, f"not provided by Windows: {sorted(dlls - SYSTEM_DLLS)}")
        for runtime in ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"):
            self.assertNotIn(runtime, dlls)

    def test_no_image_codec(self):
        # The tray's icons are made at build time: the program neither decodes nor encodes images.
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", self.dump)}
        self.assertNotIn("windowscodecs.dll", dlls)

    def test_gui_subsystem_64_bit(self):
        self.assertRegex(self.dump, r"Subsystem\s+00000002\s+\(Windows GUI\)")
        self.assertIn("file format pei-x86-64", self.dump)

    def test_no_debug_sections(self):
        # The linker strips the shipped exe: no symbols and no .debug_* sections.
        headers = subprocess.run([OBJDUMP, "-f", "-h", EXE], check=True, capture_output=True, text=True).stdout
        self.assertEqual(re.findall(r"\s(\.debug\w*)\s", headers), [])
        self.assertNotRegex(headers, r"flags .*(HAS_SYMS|HAS_DEBUG)")


if __name__ == "__main__":
    unittest.main()
