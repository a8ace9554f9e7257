"""What the console mode prints, read the two ways a developer reads it: through a pipe (the
UTF-8 bytes as they are) and on a terminal (Wine's console, which shows what WriteConsoleW
wrote; bytes written to it as they are come out in the console's code page, "vinculaci├│n").
Either way only printable characters of the service's pairing code reach the reader."""

import fcntl
import os
import pty
import re
import struct
import subprocess
import termios
import threading
import unittest

from harness import Client, E2ETest, wait_for

# A code that, printed raw, would clear the screen, set the terminal's title, add a line of its
# own and reverse what follows; and what the console shows of it.
HOSTILE = "AB\x1b[2J\x1b]0;t\x07\r\nConfirmalo en http://otro\u202eC-D"
SHOWN = "AB [2J ]0;t   Confirmalo en http://otro C-D"
LINK_QUERY = "AB%1B%5B2J%1B%5D0%3Bt%07%0D%0AConfirmalo+en+http%3A%2F%2Fotro%E2%80%AEC-D"


class StreamsClient(Client):
    """A start whose standard streams are given (pipes or a terminal) and read as they come."""

    def __init__(self, env, exe, appdata, api, stdin, stdout, stderr, tag):
        self.env, self.exe, self.appdata, self.api = env, exe, appdata, api
        self.args = ["--no-tray", "--api", api]
        self.cmdline_start = _win(exe)
        line = "set LOCALAPPDATA=%s&& %s %s" % (_win(appdata), _win(exe), " ".join(self.args))
        self.proc = subprocess.Popen(["wine", "cmd", "/c", line], stdin=stdin, stdout=stdout, stderr=stderr,
                                     env=env)
        self.out, self.err = bytearray(), bytearray()
        self.tag = tag

    def drain(self, fd, buf):
        def run():
            while True:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # a terminal whose last writer closed it
                    return
                if not chunk:
                    return
                buf.extend(chunk)
        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t

    def stdout(self):
        return bytes(self.out).decode("utf-8", "replace")

    def stderr(self):
        return bytes(self.err).decode("utf-8", "replace")


def _win(path):
    return "Z:" + path.replace("/", "\\")


def terminal_text(raw: bytes) -> str:
    """What a terminal shows of Wine's console output, as text: cursor moves forward become
    blanks, other sequences and CRs go. Strict UTF-8: a garbled byte fails the test."""
    text = raw.decode("utf-8")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text)
    return text.replace("\r", "")


class ConsoleOutputTest(E2ETest):
    def start(self, svc, **streams):
        c = StreamsClient(self.env, self.exe, self.appdata(), svc.url, tag="client", **streams)
        self.clients.append(c)
        return c

    def test_a_pipe_gets_utf8_and_only_printable_characters(self):
        svc = self.service("--next-in", "60")
        svc.control("codes", codes=[HOSTILE])
        c = self.start(svc, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        c.drain(c.proc.stdout.fileno(), c.out)
        c.drain(c.proc.stderr.fileno(), c.err)
        want = ("Código de vinculación: %s\nConfirmalo en %s/ac/vincular?code=%s\n" % (SHOWN, svc.url, LINK_QUERY))
        wait_for(lambda: len(c.out) >= len(want.encode()), 30, "el código en la salida estándar",
                 last=lambda: repr(bytes(c.out)) + "\n" + c.stderr())
        self.assertEqual(bytes(c.out), want.encode("utf-8"))  # byte for byte: no code page, no CR
        # The log's copy on standard error: UTF-8 too, and the code in the status line as the
        # console shows it.
        wait_for(lambda: "estado: Esperando vinculación" in c.stderr(), 30, "el estado en la salida de error",
                 last=c.stderr)
        err = bytes(c.err).decode("utf-8")  # strict
        self.assertIn("Veltrano AC 0.1.0 iniciando (%s)" % svc.url, err)
        self.assertIn("estado: Esperando vinculación: " + SHOWN + "\n", err)
        c.proc.stdout.close()
        c.proc.stderr.close()

    def test_a_terminal_shows_the_accents_and_only_printable_characters(self):
        svc = self.service("--next-in", "60")
        svc.control("codes", codes=[HOSTILE])
        master, slave = pty.openpty()
        # Wide enough that no line of the test wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        try:
            c = self.start(svc, stdin=slave, stdout=slave, stderr=slave)
        finally:
            os.close(slave)
        c.drain(master, c.out)
        self.addCleanup(os.close, master)
        want = "Código de vinculación: %s\nConfirmalo en %s/ac/vincular?code=%s\n" % (SHOWN, svc.url, LINK_QUERY)
        wait_for(lambda: want in terminal_text(bytes(c.out)), 30, "el código en la terminal",
                 last=lambda: repr(bytes(c.out)[-2000:]))
        wait_for(lambda: "estado: Esperando vinculación" in terminal_text(bytes(c.out)), 30,
                 "el estado en la terminal", last=lambda: repr(bytes(c.out)[-2000:]))
        shown = terminal_text(bytes(c.out))
        for garbled in ("├", "┬", "Γ"):  # "ó", "á" and "…" read in code page 437
            self.assertNotIn(garbled, shown)
        # The only sequences on the terminal are the console's own (cursor and erase), none of
        # the code's: no clear screen, no title.
        self.assertNotIn(b"\x1b[2J", bytes(c.out))
        self.assertNotIn(b"\x1b]0;t", bytes(c.out))


if __name__ == "__main__":
    unittest.main()
