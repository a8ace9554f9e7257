// The window's page for players who use high contrast, a screen reader or reduced motion,
// in headless Chromium: served by serve_tool.exe under Wine from the program's embedded
// tree (as in page.test.mjs), with the host's message channel simulated.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { inflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { ServeTool, ORIGIN, parseHeaders, launchChromium, state } from "./serve.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const SERVE_TOOL = process.env.VT_SERVE_TOOL || path.join(root, "build/windows/serve_tool.exe");
const WINE_RUN = process.env.VT_WINE_RUN || path.join(root, "scripts/wine-run");
const ARTIFACTS = process.env.VT_PAGE_ARTIFACTS || path.join(here, "artifacts");
const SIZE = { width: 1024, height: 640 };
const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);

let browser, tool;
before(async () => { [tool, browser] = [new ServeTool(WINE_RUN, SERVE_TOOL), await launchChromium()]; });
after(() => Promise.all([browser?.close(), tool?.close()]));

// The page in a fresh context with the given media emulation, inside the host; with
// `clock`, its clock paused at T0. settle() waits until what the page shows now is drawn,
// the pictures it asked for included. done() fails on a console error or a request
// outside the origin.
async function open(media = {}, clock = false) {
  const context = await browser.newContext({ viewport: SIZE, ...media });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("pageerror", (e) => problems.push("pageerror: " + e.message));
  await context.route(() => true, (route) => { problems.push("foreign: " + route.request().url()); return route.abort(); });
  let inflight = 0;
  let idle = null;
  await context.route((u) => u.href.startsWith(ORIGIN), async (route) => {
    inflight++;
    try {
      const r = await tool.serve(route.request().url());
      if (r.status === 0) return await route.abort();
      return await route.fulfill({ status: r.status, headers: parseHeaders(r.headerText), body: r.body });
    } finally {
      if (--inflight === 0 && idle) idle();
    }
  });
  await context.addInitScript(() => {
    window.__posted = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage(m) { window.__posted.push(m); }, addEventListener() {}, removeEventListener() {} };
  });
  if (clock) {
    await page.clock.install({ time: T0 - 3600 * 1000 });
    await page.clock.pauseAt(T0);
  }
  await page.goto(ORIGIN);
  await page.evaluate(() => document.fonts.ready);
  // A frame makes the page ask for the pictures of what it now shows (icon masks load when
  // first drawn); once they have come, a second frame draws them.
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const settle = async () => {
    await frame();
    if (inflight > 0) await new Promise((r) => { idle = r; });
    idle = null;
    await frame();
  };
  const done = async () => {
    assert.deepEqual(problems, []);
    await context.close();
  };
  return { page, context, settle, done };
}

const push = (page, s) => page.evaluate((st) => window.vtac.update(st), s);
const show = (page, v) => page.evaluate((name) => window.vtac.show(name), v);

const PAIRING = state({ state: "pairing", pairCode: "K7Q-4M2", linked: false });
const OFFLINE = state({ state: "offline", errorKind: "network", lastError: "tiempo de espera agotado", nextTry: T0 + 12000 });
// A report with a good value, one to act on and one neutral, so that every kind of tag shows.
const REPORTED = state({
  gameRunning: true, autostart: true, lastBeat: T0 - 12000, lastReport: T0 - 120000, reportCopy: true,
  reportChecks: ["processes", "system"], reportProcesses: 412, reportModules: 96, reportDrivers: 187,
  reportInputDevices: 4, reportFindings: 0, sysTestSigning: "on", sysHvci: "off", sysSecureBoot: "on",
  sysKernelDebugger: "off", sysGameDebugger: "off", sysTpm2: "on", sysKernelDma: "off", sysDriverBlocklist: "on",
});

// What a player can be looking at: [name, state, section, dialog open].
const SCREENS = [
  ["inicio-iniciando", state({ state: "starting", linked: false }), "inicio"],
  ["inicio-vincular", PAIRING, "inicio"],
  ["inicio-protegido", REPORTED, "inicio"],
  ["inicio-sin-conexion", OFFLINE, "inicio"],
  ["actualizar", state({ state: "offline", errorKind: "outdated", outdated: true }), "inicio"],
  ["partida", REPORTED, "partida"],
  ["privacidad", REPORTED, "privacidad"],
  ["informe", REPORTED, "informe"],
  ["ajustes", REPORTED, "ajustes"],
  ["ayuda", REPORTED, "ayuda"],
  ["dialogo", REPORTED, "ajustes", true],
];

// Shows a screen at rest: its fade-in finished, its pictures drawn.
async function showScreen({ page, settle }, [, s, view, dialog]) {
  await page.evaluate(() => { if (!document.getElementById("modal").hidden) document.getElementById("modal-cancel").click(); });
  await push(page, s);
  await show(page, view);
  if (dialog) await page.click("#btn-unlink");
  await page.evaluate(() => { for (const a of document.getAnimations()) if (a.animationName !== "spin") a.finish(); });
  await settle();
}

// A PNG screenshot of Chromium (8-bit RGB or RGBA, not interlaced) as { w, h, px(x, y) }.
function decodePng(buf) {
  let at = 8;
  let w = 0, h = 0, ch = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString("latin1", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.equal(data[8], 8, "bit depth");
      assert.equal(data[12], 0, "interlace");
      ch = { 2: 3, 6: 4 }[data[9]];
      assert.ok(ch, "colour type " + data[9]);
    } else if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = w * ch;
  const out = Buffer.alloc(h * stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= ch ? out[y * stride + i - ch] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= ch ? out[(y - 1) * stride + i - ch] : 0;
      const p = a + b - c;
      const pr = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const pred = [0, a, b, (a + b) >> 1, pr][f];
      out[y * stride + i] = (line[i] + pred) & 255;
    }
  }
  return { w, h, px: (x, y) => [...out.subarray(y * stride + x * ch, y * stride + x * ch + 3)] };
}

const parseRgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
const far = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

// Runs in the page: every icon shown, with its box, the colour it is painted in and the
// colour of the text it goes with: the elements with data-icon, the status dot (its ring),
// the switch's knob and the tick or warning of the report's tags (the ::before box at the
// start of the tag). `bring`, a key of an earlier call, is scrolled into view first.
const ICONS = (bring) => {
  const found = [];
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible" && !e.closest("[inert]");
  const label = (e) => e.id || e.getAttribute("data-icon") || e.className || e.tagName.toLowerCase();
  for (const e of document.querySelectorAll("[data-icon], .dot, .track, .fact-state.good, .fact-state.warn")) {
    if (!shown(e)) continue;
    const cs = getComputedStyle(e);
    if (e.matches(".track")) {
      const k = getComputedStyle(e, "::after");
      const box = () => { const t = e.getBoundingClientRect(); return new DOMRect(t.left + e.clientLeft + parseFloat(k.left) + new DOMMatrix(k.transform).m41, t.top + e.clientTop + parseFloat(k.top), parseFloat(k.width), parseFloat(k.height)); };
      found.push({ e, hit: e.parentElement, name: "knob of " + e.previousElementSibling.id, box, bg: k.backgroundColor, text: null });
    } else if (e.matches(".fact-state")) {
      const b = getComputedStyle(e, "::before");
      const edge = parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft);
      const box = () => { const t = e.getBoundingClientRect(); return new DOMRect(t.left + edge, t.top + 1, parseFloat(b.width), t.height - 2); };
      found.push({ e, name: "mark of " + e.id, box, bg: b.backgroundColor, text: cs.color });
    } else if (e.matches(".dot")) {
      found.push({ e, name: "dot", box: () => e.getBoundingClientRect(), bg: cs.borderTopColor, text: null });
    } else {
      found.push({ e, name: label(e.parentElement) + " > " + label(e), box: () => e.getBoundingClientRect(), bg: cs.backgroundColor, text: getComputedStyle(e.parentElement).color });
    }
  }
  const count = {};
  for (const f of found) f.key = f.name + " #" + (count[f.name] = (count[f.name] || 0) + 1);
  const b = found.find((f) => f.key === bring);
  if (b) b.e.scrollIntoView({ block: "center", inline: "nearest" });
  return found.map((f) => {
    const r = f.box();
    const inView = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight &&
      document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2).includes(f.hit || f.e);
    return { key: f.key, inView, box: [r.left, r.top, r.width, r.height].map(Math.round), bg: f.bg, text: f.text };
  });
};

// How much of colour `want` a pixel holds over the backdrop `bd` (0 none, 1 all), and how far
// it lies from the line between the two (another colour altogether).
function coverage(px, bd, want) {
  const d = want.map((v, i) => v - bd[i]);
  const len2 = d.reduce((n, v) => n + v * v, 0);
  const c = px.reduce((n, v, i) => n + (v - bd[i]) * d[i], 0) / len2;
  const off = Math.hypot(...px.map((v, i) => v - (bd[i] + c * d[i])));
  return { c, off };
}

describe("high contrast (forced colours)", () => {
  for (const scheme of ["dark", "light"]) {
    test(`${scheme}: every icon is drawn in a system colour and seen on its backdrop; a screenshot per screen`, async (t) => {
      mkdirSync(ARTIFACTS, { recursive: true });
      const hc = await open({ forcedColors: "active", colorScheme: scheme });
      const { page, done } = hc;
      // The system colours of this palette, by value.
      const palette = await page.evaluate(() => {
        const out = {};
        for (const c of ["Canvas", "CanvasText", "ButtonText", "LinkText", "Highlight", "HighlightText", "GrayText"]) {
          const d = document.createElement("i");
          d.style.color = c;
          document.body.append(d);
          const v = getComputedStyle(d).color;
          out[v] = out[v] ? out[v] + "/" + c : c;
          d.remove();
        }
        return out;
      });
      // Runs in the page: what is drawn outside the palette where the page turned the forced
      // colours off (a state colour left on the dot, say).
      const unforced = (pal) => {
        const out = [];
        for (const e of document.querySelectorAll("*")) {
          for (const pseudo of [null, "::before", "::after"]) {
            const cs = getComputedStyle(e, pseudo);
            if (cs.forcedColorAdjust !== "none" || (pseudo && cs.content === "none") || e.getClientRects().length === 0) continue;
            const text = !pseudo && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
            const paints = [["background", cs.backgroundColor, true], ["border", cs.borderTopColor, parseFloat(cs.borderTopWidth) > 0],
              ["text", cs.color, text]];
            for (const [what, v, drawn] of paints) {
              if (drawn && v !== "rgba(0, 0, 0, 0)" && !(v in pal)) out.push(`${e.id || e.className}${pseudo || ""}: ${what} ${v}`);
            }
          }
        }
        return out;
      };
      const faults = [];
      const inks = [];
      let count = 0;
      for (const screen of SCREENS) {
        await showScreen(hc, screen);
        await page.screenshot({ path: path.join(ARTIFACTS, `contraste-${scheme}-${screen[0]}.png`), animations: "disabled" });
        for (const u of await page.evaluate(unforced, palette)) faults.push(`${screen[0]}: ${u}, not a system colour`);
        // Every icon of the screen, each checked once on a screenshot of a view that holds
        // it whole: the first one not checked yet is scrolled into view if it is not.
        const seen = new Set();
        for (;;) {
          let icons = await page.evaluate(ICONS);
          const next = icons.find((i) => !seen.has(i.key));
          if (!next) break;
          if (!next.inView) {
            icons = await page.evaluate(ICONS, next.key);
            await hc.settle();
          }
          if (!icons.find((i) => i.key === next.key).inView) {
            faults.push(`${screen[0]}: ${next.key} at ${next.box} is not in view, even scrolled to`);
            seen.add(next.key);
            continue;
          }
          const shot = decodePng(await page.screenshot({ animations: "disabled" }));
          for (const i of icons.filter((i) => i.inView && !seen.has(i.key))) {
            seen.add(i.key);
            count++;
            const where = `${screen[0]}: ${i.key}`;
            const sys = palette[i.bg];
            if (!sys) { faults.push(`${where}: painted ${i.bg}, not a system colour`); continue; }
            if (i.text !== null && i.text !== i.bg) faults.push(`${where}: painted ${sys}, its text ${palette[i.text] || i.text}`);
            const want = parseRgb(i.bg);
            const [x, y, w, h] = i.box;
            // The backdrop: the pixels just outside the middle of the box's sides (not its
            // corners, which a rounded container may leave out), all far from the icon's colour.
            const mx = x + (w >> 1);
            const my = y + (h >> 1);
            const sides = [[x - 2, my], [x + w + 1, my], [mx, y - 2], [mx, y + h + 1]].map(([cx, cy]) => shot.px(cx, cy));
            for (const c of sides) if (far(c, want) < 96) faults.push(`${where}: ${sys} on a backdrop of rgb(${c})`);
            const bd = sides[0];
            let ink = 0;
            for (let py = y; py < y + h; py++) {
              for (let px = x; px < x + w; px++) {
                const { c, off } = coverage(shot.px(px, py), bd, want);
                if (c >= 0.5 && off < 40) ink++;
              }
            }
            inks.push([ink, where]);
            if (ink < 6) faults.push(`${where}: ${ink} pixels of ${sys} in its ${w}x${h} box`);
          }
        }
      }
      assert.deepEqual(faults, []);
      assert.ok(count > 60, `${count} icons checked`);
      const least = inks.reduce((a, b) => (b[0] < a[0] ? b : a));
      t.diagnostic(`${count} icons checked; the faintest, ${least[1]}, has ${least[0]} pixels of its colour`);
      await done();
    });
  }

  test("without colour, a state still shows: the dot, the checklist, the switch and the tags differ in shape", async () => {
    const hc = await open({ forcedColors: "active", colorScheme: "dark" });
    const { page, done } = hc;
    const shot = (sel) => page.locator(sel).first().screenshot({ animations: "disabled" }).then((b) => b.toString("base64"));
    // [what, section, two [selector, state] that must not look alike]
    const CASES = [
      ["the dot, protected or offline", "inicio", [".dot", OFFLINE], [".dot", REPORTED]],
      ["the dot, protected or pairing", "inicio", [".dot", PAIRING], [".dot", REPORTED]],
      ["a checklist mark", "partida", ["#chk-game .chk-mark", state()], ["#chk-game .chk-mark", state({ gameRunning: true })]],
      ["the switch", "ajustes", ["label.switch", state({ autostart: false })], ["label.switch", state({ autostart: true })]],
      ["a good tag and a warning, both activado", "informe",
        ["#fact-secureBoot-state", { ...REPORTED, sysSecureBoot: "on" }], ["#fact-kernelDebugger-state", { ...REPORTED, sysKernelDebugger: "on" }]],
      ["a good tag and a plain one, both desactivado", "informe",
        ["#fact-kernelDebugger-state", { ...REPORTED, sysKernelDebugger: "off" }], ["#fact-secureBoot-state", { ...REPORTED, sysSecureBoot: "off" }]],
    ];
    for (const [what, view, ...sides] of CASES) {
      await show(page, view);
      const shots = [];
      for (const [sel, s] of sides) {
        await push(page, s);
        await hc.settle();
        shots.push(await shot(sel));
      }
      assert.notEqual(shots[0], shots[1], `${what}: they look the same`);
    }
    await done();
  });

  test("every control shows its focus ring while reached with Tab, in each section and the dialog", async () => {
    const hc = await open({ forcedColors: "active", colorScheme: "light" });
    const { page, done } = hc;
    const faults = [];
    for (const screen of SCREENS.filter(([name]) => ["inicio-vincular", "inicio-sin-conexion", "partida", "informe", "ajustes", "ayuda", "dialogo"].includes(name))) {
      await showScreen(hc, screen);
      // Tab starts from the top of the page, or inside the dialog that took the focus.
      if (!screen[3]) await page.click(".brand");
      const seen = new Set();
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press("Tab");
        const f = await page.evaluate(() => {
          const e = document.activeElement;
          if (!e || e === document.body) return null;
          // A switch's input is invisible: its track carries the ring.
          const ring = e.matches(".switch input") ? e.nextElementSibling : e;
          const cs = getComputedStyle(ring);
          const r = ring.getBoundingClientRect();
          const canvas = (() => { const d = document.createElement("i"); d.style.color = "Canvas"; document.body.append(d); const c = getComputedStyle(d).color; d.remove(); return c; })();
          return { id: (e.id || e.textContent.trim().slice(0, 30)) + " #" + [...document.querySelectorAll("*")].indexOf(e), style: cs.outlineStyle, width: parseFloat(cs.outlineWidth),
            offset: parseFloat(cs.outlineOffset), color: cs.outlineColor, canvas, box: [r.left, r.top, r.width, r.height] };
        });
        if (!f || seen.has(f.id)) break;
        seen.add(f.id);
        const where = `${screen[0]}: ${f.id}`;
        if (f.style === "none" || f.width < 2) { faults.push(`${where}: outline ${f.style} ${f.width}px`); continue; }
        if (f.color === f.canvas) { faults.push(`${where}: outline in Canvas`); continue; }
        // The ring's pixel halfway through its width, beside the control's left edge, is not
        // the page's Canvas.
        const [x, y, , h] = f.box;
        const clip = { x: Math.floor(x - f.offset - f.width / 2), y: Math.floor(y + h / 2), width: 1, height: 1 };
        const px = decodePng(await page.screenshot({ clip })).px(0, 0);
        if (far(px, parseRgb(f.canvas)) < 64) faults.push(`${where}: no ring drawn at ${clip.x},${clip.y} (rgb(${px}))`);
      }
      assert.ok(seen.size > 0, screen[0] + ": Tab reached no control");
    }
    assert.deepEqual(faults, []);
    await done();
  });
});

// The accessibility tree as Chromium gives it to a screen reader.
async function axTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const prop = (n, name) => (n.properties || []).find((p) => p.name === name)?.value?.value;
  const text = (n) => (n.role?.value === "StaticText" ? n.name?.value || "" : (n.childIds || []).map((c) => byId.has(c) ? text(byId.get(c)) : "").join(""));
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role?.value, name: n.name?.value || "", live: prop(n, "live"), modal: prop(n, "modal"),
    text: text(n),
  }));
}
const find = (tree, role, name) => tree.filter((n) => n.role === role && (name === undefined || n.name === name));

describe("screen readers", () => {
  test("the navigation, the sections, the dialog and the checklist keep their names and roles", async () => {
    const { page, done } = await open();
    await push(page, REPORTED);
    let tree = await axTree(page);
    assert.equal(find(tree, "navigation", "Secciones").length, 1);
    // Chromium's tree for tools leaves aria-current out; the attribute is what it maps.
    const current = () => page.evaluate(() => [...document.querySelectorAll("[aria-current]")].map((e) => [e.textContent, e.getAttribute("aria-current")]));
    assert.deepEqual(await current(), [["Inicio", "page"]]);
    // [section shown, the region's name, the navigation button marked current]
    const SECTIONS = [
      ["inicio", "Inicio", "Inicio"], ["partida", "Antes de jugar", "Antes de jugar"], ["privacidad", "Qué revisa", "Qué revisa"],
      ["informe", "Lo que envió esta PC", "Qué revisa"], ["ajustes", "Ajustes", "Ajustes"], ["ayuda", "Ayuda", "Ayuda"],
    ];
    for (const [view, name, nav] of SECTIONS) {
      await show(page, view);
      tree = await axTree(page);
      assert.deepEqual(find(tree, "region").map((n) => n.name), [name], view);
      assert.deepEqual(await current(), [[nav, "page"]], view);
    }
    await show(page, "partida");
    await push(page, state({ state: "offline", linked: false, gameRunning: true }));
    tree = await axTree(page);
    assert.deepEqual(find(tree, "image").filter((n) => ["Listo", "Falta"].includes(n.name)).map((n) => n.name), ["Listo", "Falta", "Falta", "Listo"]);
    await push(page, REPORTED);
    await show(page, "ajustes");
    await page.click("#btn-unlink");
    tree = await axTree(page);
    const dialog = find(tree, "dialog");
    assert.deepEqual(dialog.map((n) => [n.name, n.modal]), [["¿Desvincular esta PC?", true]]);
    // Behind the open dialog the page is inert: no section, no navigation to wander into.
    assert.deepEqual(find(tree, "region"), []);
    assert.deepEqual(find(tree, "navigation"), []);
    await done();
  });

  test("the live region says each new title and code once, and nothing for a state that says nothing new", async () => {
    const { page, done } = await open({}, true);
    await page.evaluate(() => {
      window.__said = 0;
      new MutationObserver((m) => { window.__said += m.length; }).observe(document.getElementById("announce"), { childList: true, characterData: true, subtree: true });
    });
    const live = async () => {
      const tree = await axTree(page);
      const regions = tree.filter((n) => n.live);
      assert.equal(regions.length, 1, "one live region");
      assert.equal(regions[0].role, "status");
      assert.equal(regions[0].live, "polite");
      return regions[0].text;
    };
    const said = () => page.evaluate(() => { const n = window.__said; window.__said = 0; return n; });
    const CODE = "Código de vinculación: K 7 Q - 4 M 2";
    // [the state pushed, what the region holds then, whether that is news]
    const STEPS = [
      [state({ state: "starting", linked: false }), "Iniciando Veltrano AC…", true],
      [PAIRING, "Vinculá esta PC. " + CODE, true],
      [PAIRING, "Vinculá esta PC. " + CODE, false],
      [{ ...PAIRING, pairCode: "ZX9-0B1" }, "Vinculá esta PC. Código de vinculación: Z X 9 - 0 B 1", true],
      [state({ state: "pairing", linked: false }), "Vinculá esta PC", true],
      [state(), "Estás protegido", true],
      [state({ gameRunning: true, lastBeat: T0 - 3000, autostart: true }), "Estás protegido", false],
      [OFFLINE, "Sin conexión con Veltrano", true],
      [{ ...OFFLINE, lastError: "otra falla", nextTry: T0 + 30000 }, "Sin conexión con Veltrano", false],
      [{ ...OFFLINE, errorKind: "unreachable" }, "Veltrano no responde", true],
      [state({ state: "nuevo" }), "Iniciando Veltrano AC…", true],
    ];
    for (const [s, text, news] of STEPS) {
      await push(page, s);
      assert.equal(await live(), text, JSON.stringify(s.state));
      assert.equal((await said()) > 0, news, `${text}: news`);
    }
    // The pairing code is read as its label, character by character, not as a word.
    await push(page, PAIRING);
    const code = find(await axTree(page), "image", CODE);
    assert.equal(code.length, 1, "the code as one named picture");
    await said();
    // The connection card and the countdown are redrawn every second: the region keeps quiet.
    await push(page, state({ lastBeat: T0 }));
    await said();
    await page.clock.runFor(90 * 1000);
    assert.equal(await page.textContent("#stat-link-l"), "Conexión · hace 2 min");
    assert.equal(await said(), 0, "the one-second redraw says nothing");
    // With the dialog open the rest of the page is inert, but the region still speaks.
    await show(page, "ajustes");
    await page.click("#btn-unlink");
    await push(page, OFFLINE);
    assert.equal(await live(), "Sin conexión con Veltrano");
    await done();
  });
});

// Runs in the page: what moves or could move now. Every element and its ::before and
// ::after with an animation or a transition that takes time, and every running animation.
const MOVING = () => {
  const out = new Set();
  const secs = (v) => v.split(",").map((t) => parseFloat(t) * (t.trim().endsWith("ms") ? 0.001 : 1));
  const name = (e) => e.id || e.className || e.tagName.toLowerCase();
  for (const e of document.querySelectorAll("*")) {
    for (const pseudo of [null, "::before", "::after"]) {
      const cs = getComputedStyle(e, pseudo);
      const at = name(e) + (pseudo || "");
      if (cs.animationName !== "none" && secs(cs.animationDuration).some((s) => s > 0)) out.add(`animation ${cs.animationName}: ${at}`);
      if (secs(cs.transitionDuration).some((s) => s > 0)) out.add(`transition ${cs.transitionProperty}: ${at}`);
    }
  }
  for (const a of document.getAnimations()) {
    if (a.playState !== "finished") out.add(`running ${a.animationName || a.transitionProperty}: ${name(a.effect.target)}`);
  }
  return [...out];
};

describe("reduced motion", () => {
  // [step, what it does]: every kind of change the page makes on its own or on a click.
  const STEPS = [
    ["load", async () => {}],
    ["starting", (page) => push(page, state({ state: "starting", linked: false }))],
    ["pairing", (page) => push(page, PAIRING)],
    ["active", (page) => push(page, REPORTED)],
    ["section", (page) => page.click('.nav-btn[data-view="partida"]')],
    ["hover", (page) => page.hover('.nav-btn[data-view="ayuda"]')],
    ["switch", async (page) => { await page.click('.nav-btn[data-view="ajustes"]'); await page.click("label.switch"); }],
    ["dialog", (page) => page.click("#btn-unlink")],
    ["offline", async (page) => { await page.keyboard.press("Escape"); await push(page, OFFLINE); }],
    ["question", async (page) => { await page.click('.nav-btn[data-view="ayuda"]'); await page.click(".faq summary"); }],
  ];

  test("with reduce nothing moves, at any step; without it the same steps do move", async () => {
    const run = async (reducedMotion) => {
      const { page, done } = await open({ reducedMotion });
      const found = {};
      for (const [step, act] of STEPS) {
        await act(page);
        found[step] = await page.evaluate(MOVING);
      }
      await done();
      return found;
    };
    const reduced = await run("reduce");
    for (const [step, moving] of Object.entries(reduced)) assert.deepEqual(moving, [], step);
    // The probe sees motion where there is some: the spinner, the rise of a section and of
    // the dialog, the switch's colour and knob.
    const moving = Object.values(await run("no-preference")).flat();
    const wanted = [/^animation spin: hero-badge-icon$/, /^running spin: hero-badge-icon$/, /^animation rise: view-partida$/,
      /^animation rise: modal-card$/, /^transition .*background-color.*: track$/, /^transition transform: track::after$/];
    for (const want of wanted) {
      assert.ok(moving.some((m) => want.test(m)), `${want} among ${moving.length} findings`);
    }
  });
});
