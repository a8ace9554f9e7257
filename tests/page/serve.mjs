// Drives serve_tool.exe under Wine: one URL per line in, one length-prefixed answer out;
// and launches the headless Chromium that the page tests drive.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";

// The system's Chromium, headless, with nothing of its own on the network.
export function launchChromium() {
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: process.env.VT_CHROMIUM || "/usr/bin/chromium", args, headless: true });
}

export const ORIGIN = "https://app.veltrano.localhost/";

export class ServeTool {
  constructor(wineRun, exe) {
    this.proc = spawn(wineRun, [exe], { stdio: ["pipe", "pipe", "inherit"] });
    this.buf = Buffer.alloc(0);
    this.waiting = [];
    this.requests = [];
    this.proc.stdout.on("data", (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      this.drain();
    });
    this.proc.on("exit", (code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error("serve_tool ended: " + code));
    });
  }

  drain() {
    while (this.waiting.length) {
      const nl = this.buf.indexOf(10);
      if (nl < 0) return;
      const [status, rl, hl, bl] = this.buf.subarray(0, nl).toString("latin1").split(" ").map(Number);
      const need = nl + 1 + rl + hl + bl;
      if (this.buf.length < need) return;
      let at = nl + 1;
      const reason = this.buf.subarray(at, (at += rl)).toString("utf8");
      const headerText = this.buf.subarray(at, (at += hl)).toString("utf8");
      const body = Buffer.from(this.buf.subarray(at, (at += bl)));
      this.buf = this.buf.subarray(need);
      this.waiting.shift().resolve({ status, reason, headerText, body });
    }
  }

  // The program's answer for a URL; status 0 when it leaves the URL unanswered.
  serve(url) {
    this.requests.push(url);
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.proc.stdin.write(url + "\n");
    });
  }

  // The tray's status line and tooltip for a status: { line, tooltip }. kind "" is none.
  async tray(state, kind, game) {
    const r = await this.serve(`tray ${state} ${kind || "-"} ${game ? 1 : 0}`);
    return JSON.parse(r.body.toString("utf8"));
  }

  close() {
    this.proc.stdin.end();
    return new Promise((resolve) => {
      if (this.proc.exitCode !== null) return resolve();
      this.proc.on("exit", () => resolve());
    });
  }
}

// A whole state as the host pushes it to the page: active, linked, nothing else going on;
// `over` replaces members.
export function viewState(over = {}) {
  return {
    state: "active", pairCode: "", pairUrl: "", gameRunning: false, lastError: "", lastBeat: 0,
    version: "0.1.0", autostart: false, linked: true, webBase: "https://veltrano.gg",
    errorKind: "", nextTry: 0, lastContact: 0, pairReason: "", outdated: false,
    update: "idle", updateOffer: "", updateResult: "", updateFailure: "", selfUpdate: false, notify: true,
    lastReport: 0, reportCopy: false, reportChecks: [], reportOtherChecks: 0, reportProcesses: -1, reportModules: -1, reportDrivers: -1,
    reportInputDevices: -1, reportFindings: -1, sysTestSigning: "unknown", sysHvci: "unknown", sysSecureBoot: "unknown",
    sysKernelDebugger: "unknown", sysGameDebugger: "unknown", sysTpm2: "unknown", sysKernelDma: "unknown",
    sysDriverBlocklist: "unknown", ...over,
  };
}

// "A: b\r\nC: d" -> { a: "b", c: "d" }
export function parseHeaders(text) {
  const out = {};
  for (const line of text.split("\r\n")) {
    const i = line.indexOf(":");
    if (i > 0) out[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  return out;
}
