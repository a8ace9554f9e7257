"""What this PC sent, as a player meets it: the real exe in desktop mode with its window (the
fake WebView2 runtime renders the real page) against the development service. The copy the
client keeps of an accepted report is byte for byte the body the service received, nothing
else lies beside it, the page's state carries the counts of that body (and only a count of the
thousands of check names this version does not know), "Ver el informe completo" opens in
Notepad a readable copy laid out from the exact one, the security buttons open their Windows Security pages, and a new start of the
client shows the same report again before any new one.

Environment: desktop_harness.py's, plus VT_FAKEWV2_DLL (the fake's DLL).
"""

import json
import os
import subprocess
import time
import unittest

from desktop_harness import fixtures_dir
from harness import DevService, run_bounded, wait_for, win_path
from window_host import PATIENCE
from window_process import WindowE2ETest

PROTECTED = "Estás protegido"
CHECKS = ["processes", "system", "drivers", "devices", "modules", "handles"]
# Names no version knows, as a service may ask for them (about 52 KB of names).
UNKNOWN = [""] + ["k%d" % i for i in range(6503)]
SYSTEM_KEYS = [("test_signing", "sysTestSigning"), ("hvci", "sysHvci"), ("secure_boot", "sysSecureBoot"),
               ("kernel_debugger", "sysKernelDebugger"), ("game_debugger", "sysGameDebugger"), ("tpm2", "sysTpm2"),
               ("kernel_dma_protection", "sysKernelDma"), ("vulnerable_driver_blocklist", "sysDriverBlocklist")]
# Keeps every state the host hands the page (the host calls window.vtac.update by name).
HOOK = """(() => {
  if (window.__states) return true;
  const update = window.vtac.update;
  window.__states = [];
  window.vtac.update = (s) => { window.__states.push(s); return update(s); };
  return true;
})()"""


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def expected_state(body, checks):
    """The report keys of the page's state for a body the client sent, by the body alone."""
    def count(key, check):
        return len(body.get(key, [])) if check in checks and check not in body.get("unavailable", []) else -1
    system = body.get("system")
    want = {
        "reportCopy": True,
        "reportChecks": sorted(checks),
        "reportProcesses": count("process_hashes", "processes"),
        "reportModules": count("modules", "modules"),
        "reportDrivers": count("drivers", "drivers"),
        "reportInputDevices": count("input_devices", "devices"),
        # Of the findings' checks only "handles" was asked: its entries are the findings.
        "reportFindings": count("handles", "handles"),
    }
    for key, page_key in SYSTEM_KEYS:
        v = None if system is None else system.get(key)
        want[page_key] = "unknown" if v is None else ("on" if v else "off")
    return want


class ReportCopyTest(WindowE2ETest):
    def setUp(self):
        super().setUp()
        self.vars = dict({"LOCALAPPDATA": win_path(self.appdata)}, **self.fake.env(mirror=True))
        self.copy_path = os.path.join(self.state_dir, "last_report.json")
        self.facts_path = os.path.join(self.state_dir, "last_report_facts.json")
        self.readable_path = os.path.join(self.state_dir, "last_report_readable.txt")

    def text_of(self, element_id):
        try:
            return self.fake.evaluate("document.getElementById(%r).textContent" % element_id)
        except RuntimeError:
            return None

    def states(self):
        try:
            return self.fake.evaluate(HOOK + " && window.__states") or []
        except RuntimeError:
            return []

    def winctl(self, job, *args):
        r = subprocess.run(["wine", os.path.join(fixtures_dir(), "vt_winctl.exe"), self.desk.name, job,
                            *map(str, args)], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120)
        out = r.stdout.decode("utf-8", "replace").strip().splitlines()
        return json.loads(out[-1]) if out else {}

    def record_security_pages(self, rec):
        """Makes the recorder the open command of windowsdefender: addresses as well."""
        command = '"\\"%s\\" \\"%%1\\""' % win_path(rec.exe).replace("\\", "\\\\")
        reg = os.path.join(rec.dir, "windowsdefender.reg")
        with open(reg, "w", newline="\r\n") as f:
            f.write("\n".join(["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Classes\\windowsdefender]",
                               '"URL Protocol"=""', "",
                               "[HKEY_LOCAL_MACHINE\\Software\\Classes\\windowsdefender\\shell\\open\\command]",
                               "@=" + command, ""]))
        run_bounded(["wine", "regedit", "/S", win_path(reg)], 120, "la asociación de windowsdefender:", env=self.env,
                    check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_the_copy_is_the_body_received_and_the_page_shows_its_counts(self):
        rec = self.recorder()
        self.record_security_pages(rec)
        svc = DevService(self.work, "--auto-confirm", "0", "--poll-seconds", "1", "--next-in", "1",
                         "--checks-mode", "until_report")
        self.addCleanup(svc.stop)
        self.desk.hold()
        client = self.desk.start(self.exe, "--api", svc.url, variables=self.vars, tag="client")
        pid = client.pid(PATIENCE)
        wait_for(lambda: self.text_of("hero-title") == PROTECTED, 90, "la página protegida")

        # Before any report: the page says none went out, and nothing is on disk.
        self.states()  # from now on the page keeps every state it is given
        self.fake.evaluate("window.vtac.show('informe')")
        self.assertEqual(self.text_of("report-when"), "Todavía no se envió ningún informe desde esta PC.")
        self.assertFalse(os.path.exists(self.copy_path))
        self.desk.screenshot("1-sin-informe")

        svc.control("checks", checks=CHECKS + UNKNOWN)
        accepted = wait_for(lambda: svc.exchanges("report", status=204), 60, "el reporte aceptado")[0]
        received = wait_for(lambda: (lambda r: r[1] if r[0] == 200 else None)(svc.get("/_control/last_report")), 10,
                            "el cuerpo recibido")
        copy = wait_for(lambda: os.path.exists(self.facts_path) and read_bytes(self.copy_path), 30,
                        "la copia del informe")
        self.assertEqual(copy, received)
        self.assertEqual(copy.decode("utf-8"), accepted["body"])
        facts = json.loads(read_bytes(self.facts_path))
        self.assertEqual(list(facts), ["sent", "checks", "others", "sha256"])
        self.assertEqual(facts["checks"], sorted(CHECKS))
        self.assertEqual(facts["others"], len(UNKNOWN))
        self.assertLess(len(read_bytes(self.facts_path)), 300)
        self.assertLess(abs(facts["sent"] / 1000 - accepted["time"]), 5)
        token = svc.tokens()[0]
        for path in (self.copy_path, self.facts_path):
            self.assertNotIn(token.encode(), read_bytes(path), path)
        self.assertEqual(sorted(f for f in os.listdir(self.state_dir) if f.startswith("last_report")),
                         ["last_report.json", "last_report_facts.json"])

        # The page's state carries the counts of that very body.
        body = json.loads(received)
        want = expected_state(body, CHECKS)
        got = wait_for(lambda: next((s for s in reversed(self.states()) if s.get("lastReport") == facts["sent"]), None),
                       30, "el estado con el informe")
        self.assertEqual({k: got[k] for k in want}, want)
        self.assertTrue(self.text_of("report-when").startswith("El último informe salió hoy a las "))
        self.assertEqual(got["reportOtherChecks"], len(UNKNOWN))
        self.assertTrue(self.text_of("report-asked").endswith(" y 6.504 revisiones que esta versión no conoce."),
                        self.text_of("report-asked"))
        self.assertEqual(self.text_of("count-drivers"), format(want["reportDrivers"], ",").replace(",", ".")
                         if want["reportDrivers"] >= 0 else "no se sabe")
        self.desk.screenshot("2-informe")

        # "Ver el informe completo" opens in Notepad the readable copy: the same JSON, two blanks a
        # level and one member a line; the exact copy stays as it was.
        self.fake.click("#btn-report-open")
        # Notepad shows "Untitled" first and its file's name once the file is read.
        wait_for(lambda: (lambda w: w.get("visible") and "last_report_readable.txt" in w.get("title", ""))(
            self.winctl("state", "Notepad")), 60, "el Bloc de notas con la copia legible")
        readable = read_bytes(self.readable_path)
        self.assertTrue(readable.startswith(b"\xef\xbb\xbf{\r\n  \"game_running\": "), readable[:40])
        self.assertEqual(json.loads(readable.decode("utf-8-sig")), body)
        self.assertNotIn(b"\n", readable.replace(b"\r\n", b""))
        self.assertEqual(read_bytes(self.copy_path), received)
        self.assertEqual(sorted(f for f in os.listdir(self.state_dir) if f.startswith("last_report")),
                         ["last_report.json", "last_report_facts.json", "last_report_readable.txt"])
        time.sleep(1)  # for the screenshot only: Notepad paints its text after it shows
        self.desk.screenshot("3-bloc-de-notas")
        # Each security button opens its page by the fixed table.
        for sel, uri in (("#fact-hvci button", "windowsdefender://coreisolation"),
                         ("#fact-tpm2 button", "windowsdefender://devicesecurity")):
            self.fake.click(sel)
            rec.wait_opened(uri)
        self.assertEqual(rec.host_opens(), [])

        # A new start shows the same report again, before any new one is asked for.
        self.winctl("kill", pid, 3)
        client.wait_exit(60)
        reports = len(svc.exchanges("report"))
        client = self.desk.start(self.exe, "--api", svc.url, variables=self.vars, tag="client2")
        client.pid(PATIENCE)
        wait_for(lambda: (self.text_of("report-when") or "").startswith("El último informe salió hoy a las "), 90,
                 "el informe anterior en la página nueva")
        again = wait_for(lambda: next((s for s in reversed(self.states()) if s.get("lastReport")), None), 30,
                         "el estado con el informe anterior")
        self.assertEqual(again["lastReport"], facts["sent"])
        self.assertEqual({k: again[k] for k in want}, want)
        self.assertEqual(len(svc.exchanges("report")), reports)
        self.assertNotIn("copia del informe", "\n".join(self.log_lines()))


if __name__ == "__main__":
    unittest.main()
