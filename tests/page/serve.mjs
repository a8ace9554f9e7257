// Drives serve_tool.exe under Wine (one URL per line in, one length-prefixed answer out), and
// what the page tests share: the browser, the page served by the program with the host's
// channel simulated, the host's states and the checks of what a window size shows.
import { spawn } from "node:child_process";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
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

// "A: b\r\nC: d" -> { a: "b", c: "d" }
export function parseHeaders(text) {
  const out = {};
  for (const line of text.split("\r\n")) {
    const i = line.indexOf(":");
    if (i > 0) out[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  return out;
}

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const SERVE_TOOL = process.env.VT_SERVE_TOOL || path.join(root, "build/page/serve_tool.exe");
const WINE_RUN = process.env.VT_WINE_RUN || path.join(root, "scripts/wine-run");
export const UI_DIR = process.env.VT_UI_DIR || path.join(root, "ui");
export const ARTIFACTS = process.env.VT_PAGE_ARTIFACTS || path.join(here, "artifacts");
export const SIZE = { width: 1024, height: 640 };

let browser;
let tool;

// The browser and the program's serving for a test file: { browser, tool }.
export async function startPages() {
  tool = new ServeTool(WINE_RUN, SERVE_TOOL);
  browser = await launchChromium();
  return { browser, tool };
}

export async function stopPages() {
  if (browser) await browser.close();
  if (tool) await tool.close();
}

// Records what the page reports about its content policy and errors.
export const WATCH = () => {
  window.__csp = [];
  window.addEventListener("securitypolicyviolation", (e) => {
    window.__csp.push(e.violatedDirective + " " + e.blockedURI);
  });
};
// The host's message channel as WebView2 offers it to the page.
const HOST = () => {
  window.__posted = [];
  window.__listeners = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(m) { window.__posted.push(m); },
    addEventListener(type, fn) { window.__listeners.push([type, fn]); },
    removeEventListener() {},
  };
};

// A page of a fresh context served from the program, with the host channel.
// opts.clock: epoch ms to install a paused fake clock at before loading.
export async function openHost(opts = {}) {
  const context = await browser.newContext({ viewport: SIZE, ...(opts.context || {}) });
  const page = await context.newPage();
  const problems = [];
  const foreign = [];
  const answers = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("pageerror", (e) => problems.push("pageerror: " + e.message));
  await context.route(() => true, (route) => { foreign.push(route.request().url()); return route.abort(); });
  await context.route((u) => u.href.startsWith(ORIGIN), async (route) => {
    const r = await tool.serve(route.request().url());
    answers.push({ url: route.request().url(), ...r });
    if (r.status === 0) return route.abort();
    return route.fulfill({ status: r.status, headers: parseHeaders(r.headerText), body: r.body });
  });
  await context.addInitScript(WATCH);
  if (!opts.outsideHost) await context.addInitScript(HOST);
  if (opts.clock !== undefined) {
    // Installed well before the wanted instant: the installed clock runs until the pause, and
    // pausing at an instant it already passed fails.
    await page.clock.install({ time: opts.clock - 3600 * 1000 });
    await page.clock.pauseAt(opts.clock);
  }
  const t0 = performance.now();
  await page.goto(ORIGIN + (opts.query || ""));
  await page.evaluate(() => document.fonts.ready);
  const loadMs = performance.now() - t0;
  const done = async () => {
    const csp = await page.evaluate(() => window.__csp);
    assert.deepEqual(csp, [], "no content policy violation");
    assert.deepEqual(problems, [], "no console error");
    assert.deepEqual(foreign, [], "no request outside the origin");
    await context.close();
  };
  return { page, context, answers, done, loadMs };
}

export const posted = (page) => page.evaluate(() => window.__posted.slice());
export const push = (page, s) => page.evaluate((st) => window.vtac.update(st), s);

export function state(over = {}) {
  return {
    state: "active", pairCode: "", pairUrl: "", gameRunning: false, lastError: "", lastBeat: 0,
    version: "0.1.0", autostart: false, linked: true, webBase: "https://veltrano.gg",
    errorKind: "", nextTry: 0, lastContact: 0, pairReason: "", outdated: false,
    update: "idle", updateOffer: "", updateResult: "", updateFailure: "", selfUpdate: false, notify: true,
    lastReport: 0, reportCopy: false, reportChecks: [], reportOtherChecks: 0, reportProcesses: -1, reportModules: -1, reportDrivers: -1,
    reportInputDevices: -1, reportFindings: -1, sysTestSigning: "unknown", sysHvci: "unknown", sysSecureBoot: "unknown",
    sysKernelDebugger: "unknown", sysGameDebugger: "unknown", sysTpm2: "unknown", sysKernelDma: "unknown",
    sysDriverBlocklist: "unknown", language: "auto", lang: "es-AR", ...over,
  };
}

// A state whose last report went out at `at` and told everything.
export function reported(at, over = {}) {
  return state({
    lastReport: at, reportCopy: true,
    reportChecks: ["devices", "drivers", "handles", "integrity", "modules", "overlays", "processes", "system"],
    reportProcesses: 1412, reportModules: 96, reportDrivers: 187, reportInputDevices: 4, reportFindings: 2,
    sysTestSigning: "off", sysHvci: "on", sysSecureBoot: "on", sysKernelDebugger: "off", sysGameDebugger: "off",
    sysTpm2: "on", sysKernelDma: "off", sysDriverBlocklist: "on", ...over,
  });
}

// The client areas the page gets: the window at its initial size (1040 x 680), at its
// minimum width only, and at its minimum (900 x 600), at 100 % to 150 %; and the smaller
// areas left when a screen's work area clamps the window (1366 x 768 at 125 %,
// 1600 x 900 at 150 %, with a 48-unit taskbar), at full width and at the minimum width.
export const AREAS = [
  ["inicial", 1024, 641, 1],
  ["angosto", 884, 641, 1],
  ["minimo", 884, 561, 1],
  ["minimo", 884, 561, 1.25],
  ["minimo", 884, 561, 1.5],
  ["recortado", 1024, 543, 1.25],
  ["recortado", 884, 543, 1.25],
  ["recortado", 1024, 513, 1.5],
  ["recortado", 884, 513, 1.5],
];
export const areaName = ([kind, w, h, scale]) => `${kind} ${w}x${h} at ${scale * 100} %`;
export const LONG_ERROR = "Post \"https://veltrano.gg/webhooks/ac/client/heartbeat\": tiempo de espera agotado";

// Runs in the page: what of the document on screen a user could not see or reach. An
// element is reachable when it lies inside every box that clips it, or inside the range
// of a box that the user can scroll; text must fit its box (an ellipsis is cut text);
// every control answers a click at its centre once scrolled into view.
export const FAULTS = () => {
  const faults = [];
  const name = (e) => {
    const parts = [];
    for (let x = e; x && x !== document.body; x = x.parentElement) {
      parts.unshift(x.id ? "#" + x.id : x.tagName.toLowerCase() + [...x.classList].map((c) => "." + c).join(""));
      if (x.id) break;
    }
    return parts.join(" > ");
  };
  const scrolls = (o) => o === "auto" || o === "scroll";
  const doc = document.scrollingElement;
  if (doc.scrollWidth > innerWidth || doc.scrollHeight > innerHeight) {
    faults.push(`document ${doc.scrollWidth}x${doc.scrollHeight} in a ${innerWidth}x${innerHeight} view`);
  }
  const modal = document.getElementById("modal");
  const scope = modal.hidden ? document.querySelector(".app") : modal;
  const shown = [scope, ...scope.querySelectorAll("*")].filter((e) => e.getClientRects().length > 0 &&
    getComputedStyle(e).visibility === "visible" && e.id !== "hero-char");
  for (const e of shown) {
    const cs = getComputedStyle(e);
    if (cs.display !== "inline") {
      // A box that clips its text shows an ellipsis or cuts it at any overflow at all.
      const spill = cs.overflowX === "visible" ? 1 : 0;
      if (e.scrollWidth > e.clientWidth + spill && !scrolls(cs.overflowX)) faults.push(`${name(e)}: content ${e.scrollWidth} wide in ${e.clientWidth}`);
      // Glyphs may reach past a tight line height by a little; a line that spills is more.
      const slack = Math.max(1, 0.2 * parseFloat(cs.fontSize));
      if (e.scrollHeight > e.clientHeight + slack && !scrolls(cs.overflowY)) faults.push(`${name(e)}: content ${e.scrollHeight} high in ${e.clientHeight}`);
    }
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
    let where = null;
    for (let a = e.parentElement; a && !where; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const ar = a.getBoundingClientRect();
      const x0 = ar.left + a.clientLeft;
      const y0 = ar.top + a.clientTop;
      const sx = scrolls(s.overflowX);
      const sy = scrolls(s.overflowY);
      const lim = {
        l: sx ? x0 - a.scrollLeft : x0, r: sx ? x0 - a.scrollLeft + a.scrollWidth : x0 + a.clientWidth,
        t: sy ? y0 - a.scrollTop : y0, b: sy ? y0 - a.scrollTop + a.scrollHeight : y0 + a.clientHeight,
      };
      if (box.l < lim.l - 1 || box.r > lim.r + 1 || box.t < lim.t - 1 || box.b > lim.b + 1) where = name(a);
      // Past a box the user scrolls, what must be reachable is the part that box shows.
      if (sx) { box.l = Math.max(box.l, x0); box.r = Math.min(box.r, x0 + a.clientWidth); }
      if (sy) { box.t = Math.max(box.t, y0); box.b = Math.min(box.b, y0 + a.clientHeight); }
    }
    if (!where && (box.l < -1 || box.t < -1 || box.r > innerWidth + 1 || box.b > innerHeight + 1)) where = "the window";
    if (where) faults.push(`${name(e)} ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}: cut off by ${where}`);
  }
  for (const c of shown.filter((e) => e.matches("button, summary, .switch, select"))) {
    c.scrollIntoView({ block: "nearest", inline: "nearest" });
    const r = c.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !c.contains(hit)) faults.push(`${name(c)}: a click at its centre lands on ${hit ? name(hit) : "nothing"}`);
  }
  for (const e of [doc, ...document.querySelectorAll("*")]) { e.scrollTop = 0; e.scrollLeft = 0; }
  return faults;
};

// The shown section, at rest: its fade-in finished.
export async function settle(page) {
  await page.evaluate(() => {
    for (const a of document.getAnimations()) if (a.animationName !== "spin") a.finish();
  });
}
