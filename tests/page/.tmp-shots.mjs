import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import path from "node:path";
const UI = "/work/main/ui";
const ORIGIN = "https://app.veltrano.localhost/";
const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png", ".jpg": "image/jpeg", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const [w, h] = (process.argv[2] || "884x561").split("x").map(Number);
const ctx = await browser.newContext({ viewport: { width: w, height: h } });
await ctx.route(() => true, (r) => r.abort());
await ctx.route((u) => u.href.startsWith(ORIGIN), (r) => {
  let p = new URL(r.request().url()).pathname.slice(1) || "index.html";
  try { r.fulfill({ status: 200, contentType: types[path.extname(p)], body: readFileSync(path.join(UI, p)) }); } catch { r.fulfill({ status: 404 }); }
});
await ctx.addInitScript(() => { window.chrome = { webview: { postMessage() {}, addEventListener() {} } }; });
const page = await ctx.newPage();
await page.goto(ORIGIN);
await page.evaluate(() => document.fonts.ready);
const base = { state: "active", pairCode: "", pairUrl: "", gameRunning: true, lastError: "", lastBeat: Date.now() - 12000, version: "0.1.0", autostart: true, linked: true, webBase: "https://veltrano.gg" };
const shots = {
  pairing: { ...base, state: "pairing", pairCode: "K7Q-4M2", linked: false, gameRunning: false },
  offline: { ...base, state: "offline", lastError: "Post \"https://veltrano.gg/webhooks/ac/client/heartbeat\": tiempo de espera agotado" },
  active: base,
};
for (const [n, s] of Object.entries(shots)) {
  await page.evaluate((st) => window.vtac.update(st), s);
  await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
  await page.screenshot({ path: `/tmp/shots/${w}-${n}.png`, animations: "disabled" });
}
for (const v of ["partida", "privacidad", "ajustes", "ayuda"]) {
  await page.evaluate((x) => window.vtac.show(x), v);
  await page.screenshot({ path: `/tmp/shots/${w}-${v}.png`, animations: "disabled" });
}
await page.evaluate(() => { document.querySelectorAll(".faq details").forEach((d) => d.open = true); });
await page.screenshot({ path: `/tmp/shots/${w}-ayuda-open.png`, animations: "disabled", fullPage: false });
await page.evaluate(() => window.vtac.show("ajustes"));
await page.click("#btn-unlink");
await page.screenshot({ path: `/tmp/shots/${w}-modal.png`, animations: "disabled" });
await browser.close();
