// The window's page in headless Chromium. Inside the host, the page is loaded from the
// virtual origin and every request is answered by serve_tool.exe (the program's serving
// code and embedded tree) under Wine; the host's message channel is simulated by an init
// script. Outside the host, the page is opened from ui/ as a file.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import {
  ORIGIN, UI_DIR, ARTIFACTS, SIZE, WATCH, startPages, stopPages, openHost, posted, push, state, reported,
  AREAS, areaName, LONG_ERROR, FAULTS, settle,
} from "./serve.mjs";

let browser;
let tool;

before(async () => {
  ({ browser, tool } = await startPages());
});

after(stopPages);

// What the page shows, read from the document.
function snapshot(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const tone = (id) => ["good", "bad", "warn"].filter((t) => $(id).classList.contains(t)).join(",");
    return {
      dataState: document.body.getAttribute("data-state"),
      badge: $("hero-badge-text").textContent,
      badgeIcon: $("hero-badge-icon").getAttribute("data-icon"),
      side: $("side-state").textContent,
      title: $("hero-title").textContent,
      body: $("hero-body").textContent,
      art: $("hero-char").getAttribute("src"),
      artShown: getComputedStyle($("hero-char")).display !== "none",
      pair: !$("pair").hidden,
      pairCode: $("pair-code").textContent,
      error: $("hero-error").hidden ? null : $("hero-error").textContent,
      sideVersion: $("side-version").textContent,
      infoVersion: $("info-version").textContent,
      infoServer: $("info-server").textContent,
      game: $("stat-game-v").textContent + "|" + tone("stat-game"),
      link: $("stat-link-l").textContent + "|" + $("stat-link-v").textContent + "|" + tone("stat-link"),
      pc: $("stat-pc-v").textContent + "|" + tone("stat-pc"),
      checks: ["chk-open", "chk-linked", "chk-online", "chk-game"].filter((c) => $(c).classList.contains("ok")).join(","),
      autostart: $("opt-autostart").checked,
      notify: $("opt-notify").checked,
      unlinkDisabled: $("btn-unlink").disabled,
    };
  });
}

const ROWS = {
  starting: ["Iniciando", "circle-notch", "Iniciando…", "Iniciando Veltrano AC…",
    "Estamos conectando con Veltrano. Tarda unos segundos.", null],
  pairing: ["Falta vincular", "link", "Falta vincular", "Vinculá esta PC",
    "Para que el anticheat sepa que sos vos, confirmá este código con tu cuenta de Veltrano.", "img/vincular.png"],
  active: ["Protegido", "shield-check", "Protegido", "Estás protegido",
    "Veltrano AC está abierto y conectado. Ya podés aceptar las partidas que lo exigen.", "img/protegido.png"],
  offline: ["Sin conexión", "wifi-slash", "Sin conexión", "Sin conexión con Veltrano",
    "Revisá tu internet. El anticheat vuelve a intentar solo; no hace falta que hagas nada más.", "img/sin-conexion.png"],
};
function row(name) {
  const [badge, badgeIcon, side, title, body, art] = ROWS[name];
  return { badge, badgeIcon, side, title, body, art, artShown: art !== null };
}
const pick = (o, keys) => Object.fromEntries(keys.map((k) => [k, o[k]]));
const ROW_KEYS = ["badge", "badgeIcon", "side", "title", "body", "art", "artShown"];

const rgb = { ok: "rgb(34, 197, 94)", warn: "rgb(250, 204, 21)", bad: "rgb(239, 68, 68)", muted: "rgb(154, 163, 173)" };

describe("inside the host, served by the program", () => {
  test("loads every file from the program with its type, and sends ready", async (t) => {
    const { page, answers, done, loadMs } = await openHost();
    const bytes = answers.reduce((n, a) => n + a.body.length, 0);
    t.diagnostic(`load: ${answers.length} requests, ${bytes} bytes served, ${loadMs.toFixed(0)} ms to fonts ready (Wine pipe included)`);
    assert.deepEqual(await posted(page), ['{"cmd":"ready"}']);
    const seen = new Map(answers.map((a) => [new URL(a.url).pathname, a]));
    const want = {
      "/": "text/html; charset=utf-8",
      "/app.css": "text/css; charset=utf-8",
      "/app.js": "text/javascript; charset=utf-8",
      "/fonts/inter.woff2": "font/woff2",
      "/img/vt.png": "image/png",
      "/img/fondo-inicio.jpg": "image/jpeg",
      "/icons/house.svg": "image/svg+xml",
      "/icons/circle-notch.svg": "image/svg+xml",
    };
    for (const [p, type] of Object.entries(want)) {
      const a = seen.get(p);
      assert.ok(a, "requested " + p);
      assert.equal(a.status, 200, p);
      assert.equal(a.reason, "OK", p);
      assert.equal(a.headerText, "Content-Type: " + type + "\r\nCache-Control: no-store", p);
    }
    for (const a of answers) assert.equal(a.status, 200, a.url);
    // The icon is named in the head, so a host never asks for a missing /favicon.ico.
    assert.equal(await page.evaluate(() => document.querySelector('link[rel="icon"]').getAttribute("href")), "img/vt.png");
    const loaded = await page.evaluate(async () => {
      await document.fonts.load("16px 'JetBrains Mono'");
      const logo = document.querySelector(".brand img");
      return {
        inter: document.fonts.check("700 16px Inter"),
        mono: document.fonts.check("16px 'JetBrains Mono'"),
        logo: logo.complete && logo.naturalWidth === 256,
        mask: getComputedStyle(document.querySelector('[data-view="inicio"] [data-icon]')).maskImage,
        iconBox: (() => { const r = document.querySelector(".nav-btn [data-icon]").getBoundingClientRect(); return [r.width, r.height]; })(),
        bigBox: (() => { const r = document.querySelector(".stat [data-icon]").getBoundingClientRect(); return [r.width, r.height]; })(),
        title: document.title,
        lang: document.documentElement.lang,
      };
    });
    assert.equal(loaded.inter, true);
    assert.equal(loaded.mono, true);
    assert.equal(loaded.logo, true);
    assert.match(loaded.mask, /icons\/house\.svg/);
    assert.deepEqual(loaded.iconBox, [18, 18]);
    assert.deepEqual(loaded.bigBox, [26, 26]);
    assert.equal(loaded.title, "Veltrano AC");
    assert.equal(loaded.lang, "es-AR");
    const missing = await tool.serve(ORIGIN + "img/nada.png");
    assert.equal(missing.status, 404);
    assert.equal(missing.headerText, "Content-Type: image/png\r\nCache-Control: no-store");
    assert.equal(missing.body.length, 0);
    await done();
  });

  test("the look: sizes, colours and faces of each section", async () => {
    const { page, done } = await openHost();
    await push(page, state({ state: "pairing", pairCode: "ABC-123", gameRunning: true, linked: false }));
    const mono = '"JetBrains Mono", Consolas, monospace';
    const text = "rgb(242, 244, 247)";
    const panel = "rgb(17, 17, 17)";
    const line = "rgb(38, 42, 48)";
    // [selector, property, value]; "box" is the rendered width x height, "::before"/"::after"
    // at the end of a selector reads that pseudo-element.
    const common = [
      [":root", "--bg", "#050505"], [":root", "--panel", "#111111"], [":root", "--panel-2", "#1a1a1a"],
      [":root", "--line", "#262a30"], [":root", "--text", "#f2f4f7"], [":root", "--muted", "#9aa3ad"],
      [":root", "--brand", "#0088ff"], [":root", "--brand-2", "#3399ff"], [":root", "--ok", "#22c55e"],
      [":root", "--warn", "#facc15"], [":root", "--bad", "#ef4444"], [":root", "--radius", "14px"],
      [":root", "colorScheme", "dark"],
      ["body", "backgroundColor", "rgb(5, 5, 5)"], ["body", "color", text], ["body", "fontSize", "14px"],
      ["body", "lineHeight", "21px"], ["body", "fontWeight", "400"], ["body", "fontFamily", 'Inter, "Segoe UI", sans-serif'],
      ["body", "overflow", "hidden"], ["body", "userSelect", "none"],
      [".side", "box", "232x640"], [".side", "backgroundColor", "rgb(11, 12, 14)"], [".side", "borderRightColor", line],
      [".side", "rowGap", "24px"],
      [".brand img", "box", "44x44"], [".brand-name", "fontWeight", "900"], [".brand-name", "fontSize", "17px"],
      [".brand-sub", "color", rgb.ok], [".brand-sub", "fontWeight", "700"], [".brand-sub", "fontSize", "12px"],
      [".brand-sub", "textTransform", "uppercase"],
      [".nav-btn:not(.active)", "color", rgb.muted], [".nav-btn:not(.active)", "backgroundColor", "rgba(0, 0, 0, 0)"],
      [".nav-btn.active", "color", text], [".nav-btn.active", "backgroundColor", "rgba(0, 136, 255, 0.14)"],
      [".nav-btn.active::before", "width", "3px"], [".nav-btn.active::before", "backgroundColor", "rgb(0, 136, 255)"],
      [".dot", "box", "9x9"], [".side-version", "color", "rgb(95, 104, 115)"], [".side-version", "fontFamily", mono],
      [".main", "paddingTop", "24px"], [".main", "paddingRight", "28px"], [".main", "paddingBottom", "28px"],
      [".main", "paddingLeft", "28px"], [".main", "overflowY", "auto"],
      [".btn", "borderTopLeftRadius", "10px"], [".btn", "fontWeight", "700"],
    ];
    const views = {
      inicio: [
        [".hero", "minHeight", "380px"], [".hero", "borderTopLeftRadius", "18px"],
        ["#hero-title", "fontSize", "36px"], ["#hero-title", "fontWeight", "900"],
        ["#hero-body", "fontSize", "15px"], ["#hero-body", "color", "rgb(230, 234, 238)"],
        ["#pair-code", "fontSize", "44px"], ["#pair-code", "fontWeight", "800"], ["#pair-code", "fontFamily", mono],
        ["#hero-error", "fontSize", "12px"], ["#hero-error", "color", "rgb(249, 168, 168)"], ["#hero-error", "fontFamily", mono],
        ["#hero-char", "maxHeight", "520px"],
        ["#btn-pair", "backgroundColor", "rgb(0, 136, 255)"], ["#btn-pair", "color", "rgb(255, 255, 255)"],
        ["#btn-copy", "backgroundColor", "rgb(26, 26, 26)"], ["#btn-copy", "borderTopColor", line],
        ["#stat-link [data-icon]", "backgroundColor", rgb.ok], ["#stat-game [data-icon]", "backgroundColor", rgb.ok],
        ["#stat-pc [data-icon]", "backgroundColor", rgb.warn], [".stat", "backgroundColor", panel],
        [".stat", "borderTopLeftRadius", "14px"],
      ],
      partida: [
        [".chk", "backgroundColor", panel],
        ["#chk-linked .chk-mark", "box", "26x26"], ["#chk-linked .chk-mark", "borderTopColor", "rgb(58, 64, 72)"],
        ["#chk-game .chk-mark", "backgroundColor", rgb.ok], ["#chk-game .chk-mark [data-icon]", "box", "18x18"],
        ["#chk-game .chk-mark [data-icon]", "backgroundColor", "rgb(4, 21, 10)"],
        [".note > [data-icon]", "backgroundColor", rgb.warn],
      ],
      privacidad: [
        [".head-art img", "box", "150x150"], [".list.good h3", "color", rgb.ok], [".list.bad h3", "color", rgb.bad],
        [".list li", "color", "rgb(213, 219, 226)"],
      ],
      ajustes: [
        [".switch", "box", "46x26"], [".track", "backgroundColor", "rgb(42, 47, 54)"], [".track::after", "width", "20px"],
        ["#btn-unlink", "color", "rgb(252, 165, 165)"], ["#btn-unlink", "opacity", "0.45"], ["#btn-unlink", "cursor", "default"],
        [".info", "fontFamily", mono], ["#info-version", "userSelect", "text"],
      ],
      ayuda: [
        [".banner", "height", "200px"], [".banner p", "color", "rgb(201, 208, 216)"], [".faq details", "backgroundColor", panel],
        ["#btn-web", "backgroundColor", "rgb(0, 136, 255)"], ["#btn-discord", "backgroundColor", "rgb(26, 26, 26)"],
      ],
    };
    const read = (rows) => page.evaluate((rs) => rs.map(([sel, prop]) => {
      const m = /^(.*?)(::before|::after)?$/.exec(sel);
      const el = document.querySelector(m[1]);
      if (!el) return "no element";
      if (prop === "box") { const r = el.getBoundingClientRect(); return Math.round(r.width) + "x" + Math.round(r.height); }
      const cs = getComputedStyle(el, m[2] || null);
      return prop.startsWith("--") ? cs.getPropertyValue(prop).trim() : cs[prop];
    }), rows);
    // Every rendered icon: 18 x 18, 26 x 26 with the class big. Sizes are rounded: while a
    // section fades in, its transform leaves traces far below a pixel.
    const icons = () => page.evaluate(() => [...document.querySelectorAll("[data-icon]")]
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => { const r = e.getBoundingClientRect(); return [e.getAttribute("data-icon"), e.classList.contains("big"), Math.round(r.width), Math.round(r.height)]; })
      .filter(([, big, w, h]) => w !== (big ? 26 : 18) || h !== (big ? 26 : 18)));
    const check = async (rows, where) => {
      const got = await read(rows);
      rows.forEach(([sel, prop, want], i) => assert.equal(got[i], want, `${where}: ${sel} ${prop}`));
    };
    await check(common, "inicio");
    for (const [view, rows] of Object.entries(views)) {
      await page.evaluate((v) => window.vtac.show(v), view);
      await check(rows, view);
      assert.deepEqual(await icons(), [], view + ": icon boxes");
    }
    await page.evaluate(() => window.vtac.show("inicio"));
    await push(page, state({ state: "offline", lastError: "falla" }));
    assert.deepEqual(await icons(), [], "inicio, offline: icon boxes");
    // The switch when on: green, the knob moved 20 px.
    await push(page, state({ autostart: true }));
    await page.evaluate(() => window.vtac.show("ajustes"));
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".track"), "::after").transform === "matrix(1, 0, 0, 1, 20, 0)");
    await check([[".track", "backgroundColor", rgb.ok], ["#btn-unlink", "opacity", "1"]], "ajustes, on");
    await page.click("#btn-unlink");
    assert.deepEqual(await icons(), [], "dialog: icon boxes");
    await page.keyboard.press("Escape");
    await done();
  });

  test("before the first state: starting texts, dashes, nothing shown", async () => {
    const { page, done } = await openHost();
    const s = await snapshot(page);
    assert.deepEqual(pick(s, ROW_KEYS), row("starting"));
    assert.equal(s.pair, false);
    assert.equal(s.error, null);
    assert.equal(s.infoVersion, "—");
    assert.equal(s.infoServer, "—");
    assert.equal(s.game, "—|");
    assert.equal(s.link, "Conexión|—|");
    assert.equal(s.pc, "—|");
    assert.equal(s.autostart, false);
    assert.equal(s.notify, false);
    assert.equal(s.unlinkDisabled, true);
    assert.equal(s.dataState, "starting");
    await done();
  });

  test("each state: badge, art, texts and colours", async () => {
    const { page, done } = await openHost();
    const cases = [
      ["starting", "starting", rgb.muted],
      ["pairing", "pairing", rgb.warn],
      ["active", "active", rgb.ok],
      ["offline", "offline", rgb.bad],
      ["mantenimiento", "starting", rgb.muted], // unknown: starting texts, no state colour
    ];
    for (const [value, shown, colour] of cases) {
      await push(page, state({ state: value, pairCode: "ABC-123", lastError: "falla" }));
      const s = await snapshot(page);
      assert.deepEqual(pick(s, ROW_KEYS), row(shown), value);
      assert.equal(s.dataState, value);
      const look = await page.evaluate(() => ({
        dot: getComputedStyle(document.querySelector(".dot")).backgroundColor,
        badge: getComputedStyle(document.getElementById("hero-badge")).color,
        spin: getComputedStyle(document.getElementById("hero-badge-icon")).animationName,
        mask: getComputedStyle(document.getElementById("hero-badge-icon")).maskImage,
      }));
      assert.equal(look.dot, colour, value);
      assert.equal(look.badge, colour, value);
      assert.equal(look.spin, value === "starting" ? "spin" : "none", value);
      assert.match(look.mask, new RegExp("icons/" + row(shown).badgeIcon + "\\.svg"), value);
      assert.equal(s.pair, value === "pairing", value);
      assert.equal(s.error, value === "offline" ? "falla" : null, value);
    }
    await done();
  });

  test("pairing box and error line rules", async () => {
    const { page, done } = await openHost();
    await push(page, state({ state: "pairing", pairCode: "K7Q-4M2", linked: false }));
    let s = await snapshot(page);
    assert.equal(s.pair, true);
    assert.equal(s.pairCode, "K7Q-4M2");
    const selectable = await page.evaluate(() => [
      getComputedStyle(document.getElementById("pair-code")).userSelect,
      getComputedStyle(document.getElementById("info-server")).userSelect,
      getComputedStyle(document.getElementById("hero-title")).userSelect,
    ]);
    assert.deepEqual(selectable, ["text", "text", "none"]);

    await push(page, state({ state: "pairing", pairCode: "" }));
    s = await snapshot(page);
    assert.equal(s.pair, false, "no box without a code");
    assert.equal(s.title, "Vinculá esta PC");
    assert.equal(s.art, "img/vincular.png");
    assert.equal(s.pairCode, "K7Q-4M2", "the hidden box keeps its old code");

    await push(page, state({ state: "offline", lastError: "" }));
    assert.equal((await snapshot(page)).error, null);
    await push(page, state({ state: "offline", lastError: "Post \"https://x\": <sin red>" }));
    assert.equal((await snapshot(page)).error, "Post \"https://x\": <sin red>");
    await push(page, state({ state: "starting", lastError: "algo" }));
    assert.equal((await snapshot(page)).error, null);
    await push(page, state({ state: "active", lastError: "algo" }));
    assert.equal((await snapshot(page)).error, null);
    await done();
  });

  test("cards, checklist, switch, unlink button and version texts", async () => {
    const { page, done } = await openHost();
    const cases = [
      [{ state: "active", gameRunning: true, linked: true, autostart: true },
        { game: "Abierto|good", pc: "Vinculada|good", checks: "chk-open,chk-linked,chk-online,chk-game", autostart: true, unlinkDisabled: false }],
      [{ state: "offline", gameRunning: false, linked: true, autostart: false },
        { game: "Cerrado|", pc: "Vinculada|good", checks: "chk-open,chk-linked", autostart: false, unlinkDisabled: false }],
      [{ state: "pairing", gameRunning: true, linked: false, autostart: true },
        { game: "Abierto|good", pc: "Sin vincular|warn", checks: "chk-open,chk-game", autostart: true, unlinkDisabled: true }],
      [{ state: "starting", gameRunning: false, linked: false, autostart: false },
        { game: "Cerrado|", pc: "Sin vincular|warn", checks: "chk-open", autostart: false, unlinkDisabled: true }],
    ];
    for (const [over, want] of cases) {
      await push(page, state(over));
      const s = await snapshot(page);
      assert.deepEqual(pick(s, Object.keys(want)), want, JSON.stringify(over));
    }
    const conn = [["active", "Conexión|Conectado|good"], ["offline", "Conexión|Sin conexión|bad"],
      ["pairing", "Conexión|Conectado|good"], ["starting", "Conexión|Conectando…|"], ["otro", "Conexión|Conectando…|"]];
    for (const [st, want] of conn) {
      await push(page, state({ state: st, lastBeat: 0 }));
      assert.equal((await snapshot(page)).link, want, st);
    }
    const icon = await page.evaluate(() => ({
      warn: (document.getElementById("stat-pc").classList.add("warn"), getComputedStyle(document.querySelector("#stat-pc [data-icon]")).backgroundColor),
    }));
    assert.equal(icon.warn, rgb.warn);

    await push(page, state({ version: "0.1.0", webBase: "https://dev.veltrano.gg" }));
    let s = await snapshot(page);
    assert.deepEqual([s.sideVersion, s.infoVersion, s.infoServer], ["v0.1.0", "0.1.0", "https://dev.veltrano.gg"]);
    await push(page, state({ version: "" }));
    s = await snapshot(page);
    assert.equal(s.sideVersion, "v");

    // The host's state decides the switch, whatever the user just did.
    await push(page, state({ autostart: true }));
    await page.evaluate(() => window.vtac.show("ajustes"));
    await page.click(".switch");
    assert.equal((await snapshot(page)).autostart, false);
    await push(page, state({ autostart: true }));
    assert.equal((await snapshot(page)).autostart, true);

    // "Avisos": a row of its own under "Iniciar con Windows", its switch following "notify" the
    // same way, each switch apart from the other.
    const rows = await page.evaluate(() => [...document.querySelectorAll("#view-ajustes .row")].slice(0, 2).map((r) =>
      [r.querySelector("b").textContent, r.querySelector("span").textContent, r.querySelector("input").id]));
    assert.deepEqual(rows, [
      ["Iniciar con Windows", "Se abre minimizado en la bandeja al prender la PC.", "opt-autostart"],
      ["Avisos", "Te avisa si se corta la protección o si tenés que hacer algo.", "opt-notify"],
    ]);
    const notifyBox = await page.evaluate(() => {
      const a = document.querySelector(".switch:has(#opt-autostart)").getBoundingClientRect();
      const n = document.querySelector(".switch:has(#opt-notify)").getBoundingClientRect();
      return [n.width, n.height, Math.round(n.left - a.left)];
    });
    assert.deepEqual(notifyBox, [46, 26, 0]);
    for (const [over, want] of [[{ notify: false, autostart: true }, [false, true]], [{ notify: true, autostart: false }, [true, false]],
      [{ notify: true, autostart: true }, [true, true]], [{ notify: false, autostart: false }, [false, false]]]) {
      await push(page, state(over));
      const s = await snapshot(page);
      assert.deepEqual([s.notify, s.autostart], want, JSON.stringify(over));
    }
    await page.click(".switch:has(#opt-notify)");
    assert.equal((await snapshot(page)).notify, true);
    await push(page, state({ notify: false }));
    assert.equal((await snapshot(page)).notify, false);
    await done();
  });

  test("heartbeat age with a controlled clock", async () => {
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    const { page, done } = await openHost({ clock: T0 });
    const now = await page.evaluate(() => Date.now());
    assert.equal(now, T0);
    const ages = [
      [0, "recién"], [4, "recién"], [4.4, "recién"], [4.5, "hace 5 s"], [5, "hace 5 s"], [59, "hace 59 s"],
      [59.5, "hace 1 min"], [60, "hace 1 min"], [89, "hace 1 min"], [90, "hace 2 min"], [3600, "hace 60 min"],
      [-30, "recién"], // a heartbeat time in the future
    ];
    for (const [sec, want] of ages) {
      await push(page, state({ lastBeat: now - sec * 1000 }));
      assert.equal((await snapshot(page)).link, "Conexión · " + want + "|Conectado|good", String(sec));
    }
    await push(page, state({ lastBeat: 0 }));
    assert.equal((await snapshot(page)).link, "Conexión|Conectado|good");
    await push(page, state({ state: "offline", lastBeat: now - 10000 }));
    assert.equal((await snapshot(page)).link, "Conexión|Sin conexión|bad");
    await done();
  });

  test("the connection card is redrawn once a second", async () => {
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    const { page, done } = await openHost({ clock: T0 });
    await push(page, state({ lastBeat: T0 - 3000 }));
    const label = async () => (await snapshot(page)).link.split("|")[0];
    assert.equal(await label(), "Conexión · recién");
    await page.clock.runFor(1000);
    assert.equal(await label(), "Conexión · recién");
    await page.clock.runFor(1000);
    assert.equal(await label(), "Conexión · hace 5 s");
    await page.clock.runFor(54000);
    assert.equal(await label(), "Conexión · hace 59 s");
    await page.clock.runFor(1000);
    assert.equal(await label(), "Conexión · hace 1 min");
    // Only the card: other parts stay as they are between updates.
    await page.evaluate(() => { document.getElementById("stat-game-v").textContent = "x"; });
    await page.clock.runFor(3000);
    assert.equal((await snapshot(page)).game, "x|");
    await done();
  });

  // Each kind of failure in the player's words: [errorKind, the hero's title (also the tray's
  // status line), the label of the badge, the sidebar and the "Conexión" card, the card's tone,
  // the hero's line, the tray tooltip's second line, more of the state].
  const PART_BODY = "Revisá tu internet. El anticheat vuelve a intentar solo; no hace falta que hagas nada más.";
  const KIND_WORDS = [
    ["", "Sin conexión con Veltrano", "Sin conexión", "bad", PART_BODY, null, {}],
    ["network", "Sin conexión con Veltrano", "Sin conexión", "bad", PART_BODY, "Revisá tu internet.", {}],
    ["unreachable", "Veltrano no responde", "No responde", "bad",
      "El servidor de Veltrano no contesta. Suele ser algo pasajero: el anticheat vuelve a intentar solo.",
      "Suele ser algo pasajero.", {}],
    ["secure", "Falló la conexión segura", "No segura", "bad",
      "Revisá que la fecha y la hora de Windows estén bien. Si lo están, puede ser tu antivirus o la red que usás. El anticheat vuelve a intentar solo.",
      "Revisá la fecha y la hora de Windows.", {}],
    ["server", "Veltrano tiene un problema", "Con problemas", "warn",
      "Es un problema de Veltrano, no de tu PC ni de tu internet. El anticheat vuelve a intentar solo.",
      "Es un problema de Veltrano, no de tu PC.", {}],
    ["outdated", "Hay que actualizar Veltrano AC", "Desactualizado", "warn",
      "Veltrano ya no acepta esta versión del anticheat. Actualizalo para volver a jugar las partidas que lo exigen.",
      "Veltrano ya no acepta esta versión.", { outdated: true, selfUpdate: true }],
    ["outdated", "Hay que actualizar Veltrano AC", "Desactualizado", "warn",
      "Veltrano ya no acepta esta versión del anticheat. Bajá la última desde la página de descargas e instalala para volver a jugar.",
      "Veltrano ya no acepta esta versión.", { outdated: true, selfUpdate: false }],
    ["other", "Algo falló en esta PC", "Falla en la PC", "bad",
      "Algo en esta PC no dejó conectar con Veltrano. El anticheat vuelve a intentar solo; si sigue pasando, mandá los registros a soporte desde Ajustes.",
      "Vuelve a intentar solo.", {}],
  ];

  test("each kind of failure: hero, badge, card and the tray's words, at the window's minimum size", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    const { page, done } = await openHost({ clock: T0, context: { viewport: { width: 884, height: 561 } } });
    const faults = [];
    const actions = () => page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (id) => $(id).getClientRects().length > 0;
      return {
        retry: shown("btn-retry"), next: shown("offline-next"), contact: shown("offline-contact"),
        update: shown("update-box") ? $("btn-update-label").textContent : null, details: shown("tech"),
      };
    });
    for (const [kind, title, label, tone, body, hint, over] of KIND_WORDS) {
      const name = (kind || "sin-tipo") + (over.selfUpdate === false ? "-manual" : "");
      await push(page, state({ state: "offline", errorKind: kind, lastError: "HTTP 503 unavailable: mantenimiento",
        nextTry: T0 + 300000, lastContact: T0 - 60000, ...over }));
      const snap = await snapshot(page);
      assert.deepEqual(pick(snap, ["badge", "side", "title", "body", "link"]),
        { badge: label, side: label, title, body, link: `Conexión|${label}|${tone}` }, name);
      // The tray says the hero's title, from the program's own words.
      assert.deepEqual(await tool.tray("offline", kind, false),
        { line: title, tooltip: "Veltrano AC: " + title + (hint ? "\n" + hint : "") }, name);
      // A refused version has one way out, the update: no retry, no wait, no "nothing to do".
      const refused = kind === "outdated";
      assert.deepEqual(await actions(), {
        retry: !refused, next: !refused, contact: !refused, details: true,
        update: !refused ? null : over.selfUpdate ? "Actualizar ahora" : "Ir a la página de descargas",
      }, name);
      if (refused) assert.ok(!snap.body.includes("no hace falta que hagas nada más"), name);
      await settle(page);
      await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
      for (const f of await page.evaluate(FAULTS)) faults.push(`${name}: ${f}`);
      const m = await page.evaluate(() => { const e = document.querySelector(".main"); return [e.scrollHeight, e.clientHeight]; });
      if (m[0] > m[1]) faults.push(`${name}: the home view needs ${m[0]} px of the ${m[1]} it has`);
      await page.screenshot({ path: path.join(ARTIFACTS, `falla-${name}-884x561.png`), animations: "disabled" });
    }
    assert.deepEqual(faults, []);
    // The protected state has one word in the window and the tray: "Protegido".
    await push(page, state({ state: "active", gameRunning: true, lastBeat: T0 - 3000 }));
    assert.deepEqual(pick(await snapshot(page), ["badge", "side", "title"]), { badge: "Protegido", side: "Protegido", title: "Estás protegido" });
    assert.deepEqual(await tool.tray("active", "", true), { line: "Protegido · CS2 abierto", tooltip: "Veltrano AC: Protegido · CS2 abierto" });
    assert.deepEqual(await tool.tray("active", "network", false), { line: "Protegido", tooltip: "Veltrano AC: Protegido" });
    // While pairing the service answers (the code came from it): the card says so.
    await push(page, state({ state: "pairing", pairCode: "K7Q-4M2", linked: false }));
    assert.equal((await snapshot(page)).link, "Conexión|Conectado|good");
    await push(page, state({ state: "starting", linked: false }));
    assert.equal((await snapshot(page)).link, "Conexión|Conectando…|");
    assert.deepEqual(await tool.tray("pairing", "", false), { line: "Esperando vinculación: ", tooltip: "Veltrano AC: Esperando vinculación: " });
    await done();
  });

  test("offline: the countdown, the last contact, retry and the details", async () => {
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0); // 09:00 in Buenos Aires
    const { page, done } = await openHost({ clock: T0, context: { timezoneId: "America/Argentina/Buenos_Aires" } });
    const ERRORS = {
      network: "POST https://veltrano.gg/webhooks/ac/client/heartbeat: no se encontró el servidor (el nombre no se pudo resolver) (error 12007)",
      unreachable: "POST https://veltrano.gg/webhooks/ac/client/heartbeat: no se pudo conectar con el servidor (conexión rechazada o sin ruta) (error 12029)",
      secure: "POST https://veltrano.gg/webhooks/ac/client/heartbeat: el certificado del servidor no es válido (error 12175)",
      server: "HTTP 503 unavailable: mantenimiento programado",
      outdated: "HTTP 426: el servidor no acepta la versión 0.1.0 de Veltrano AC",
      other: "no se pudo guardar el token",
    };
    const view = () => page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        shown: !$("offline").hidden,
        next: $("offline-next").textContent,
        contact: $("offline-contact").textContent,
        retryDisabled: $("btn-retry").disabled,
        details: $("tech").hidden ? null : { open: $("tech").open, summary: $("tech").querySelector("summary").textContent, text: $("hero-error").textContent },
      };
    });
    for (const kind of Object.keys(ERRORS)) {
      const s = state({ state: "offline", errorKind: kind, lastError: ERRORS[kind], nextTry: T0 + 12000, lastContact: T0 - 180000, outdated: kind === "outdated" });
      await push(page, s);
      // The technical text is the host's, whole, also after its colon.
      assert.deepEqual(await view(), {
        shown: true, next: "Reintentando en 12 s", contact: "Último contacto con Veltrano: hoy a las 08:57.",
        retryDisabled: false, details: { open: false, summary: "Detalles técnicos", text: ERRORS[kind] },
      }, kind);
    }
    // Waits over a minute and a half read in whole minutes, rounded up.
    for (const [secs, want] of [[300, "5 min"], [91, "2 min"], [90, "90 s"], [61, "61 s"], [1, "1 s"], [3600, "60 min"]]) {
      await push(page, state({ state: "offline", errorKind: "server", lastError: "x", nextTry: T0 + secs * 1000 }));
      assert.equal((await view()).next, "Reintentando en " + want, String(secs));
    }
    await push(page, state({ state: "offline", errorKind: "network", lastError: "x", nextTry: T0 + 12000, lastContact: T0 - 180000 }));
    // The countdown runs on the page's one-second clock; then the attempt is under way.
    await page.clock.runFor(1000);
    assert.equal((await view()).next, "Reintentando en 11 s");
    await page.clock.runFor(11000);
    let v = await view();
    assert.equal(v.next, "Reintentando…");
    assert.equal(v.retryDisabled, true);
    // Never a contact yet; another day's contact.
    await push(page, state({ state: "offline", errorKind: "", lastError: "x", nextTry: T0 + 60000 }));
    v = await view();
    assert.equal(v.contact, "Todavía no hubo contacto con Veltrano.");
    await push(page, state({ state: "offline", errorKind: "network", lastError: "x", nextTry: T0 + 60000, lastContact: T0 - 86400000 }));
    assert.equal((await view()).contact, "Último contacto con Veltrano: el 18/12 a las 09:00.");
    // Retry: one command per click; the page itself changes nothing.
    await page.evaluate(() => { window.__posted.length = 0; });
    await page.click("#btn-retry");
    assert.deepEqual(await posted(page), ['{"cmd":"retry"}']);
    // The details open on a click and copy their text.
    await page.click("#tech summary");
    assert.equal((await view()).details.open, true);
    await page.evaluate(() => { window.__posted.length = 0; });
    await page.click("#btn-copy-error");
    // The clipboard answers asynchronously; the label follows once it has.
    await page.waitForFunction(() => document.getElementById("btn-copy-error-label").textContent === "¡Copiado!",
      null, { timeout: 10000 });
    const sent = await posted(page);
    // Without clipboard permission the host is asked to copy.
    if (sent.length) assert.deepEqual(sent, [JSON.stringify({ cmd: "copy", text: "x" })]);
    // The details stay open through the same failure's next attempts and close when the state
    // changes: another kind of failure, a re-link, an unlink, a failure after being protected.
    const detailsOpen = async () => (await view()).details.open;
    await push(page, state({ state: "offline", errorKind: "network", lastError: "y", nextTry: T0 + 90000 }));
    assert.equal(await detailsOpen(), true, "the same failure again");
    await push(page, state({ state: "offline", errorKind: "server", lastError: "HTTP 503 unavailable: mantenimiento", nextTry: T0 + 90000 }));
    assert.equal(await detailsOpen(), false, "another kind");
    const changes = [
      ["a re-link", [state({ state: "pairing", pairCode: "K7Q-4M2", linked: false }), state({ state: "active" })]],
      ["an unlink", [state({ state: "pairing", pairCode: "K7Q-4M2", linked: false, pairReason: "unlinked" })]],
      ["a failure after being protected", [state({ state: "active" })]],
    ];
    for (const [what, between] of changes) {
      await page.click("#tech summary");
      assert.equal(await detailsOpen(), true, what);
      for (const b of between) await push(page, b);
      await push(page, state({ state: "offline", errorKind: "server", lastError: "HTTP 503 unavailable: mantenimiento", nextTry: T0 + 90000 }));
      assert.equal(await detailsOpen(), false, what);
    }
    // Outside offline nothing of it shows.
    for (const st of ["active", "pairing", "starting"]) {
      await push(page, state({ state: st, errorKind: "network", lastError: "x", nextTry: T0 + 60000 }));
      v = await view();
      assert.equal(v.shown, false, st);
      assert.equal(v.details, null, st);
    }
    await done();
  });

  test("pairing again: the reason until the next pairing", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const { page, done } = await openHost();
    const reason = () => page.evaluate(() => {
      const el = document.getElementById("hero-reason");
      return el.hidden ? null : el.textContent;
    });
    const rows = [
      ["rejected", "Veltrano ya no reconoce esta PC: se quitó desde la web o venció el vínculo. Vinculala de nuevo con este código."],
      ["unlinked", "Desvinculaste esta PC. Para volver a jugar partidas que exigen el AC, vinculala con este código."],
      ["", null],
      ["otra", null],
    ];
    for (const [why, want] of rows) {
      await push(page, state({ state: "pairing", pairCode: "K7Q-4M2", linked: false, pairReason: why }));
      assert.equal(await reason(), want, why);
      if (want) {
        for (const [w, h] of [[1040, 680], [900, 600]]) {
          await page.setViewportSize({ width: w, height: h });
          await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
          await page.screenshot({ path: path.join(ARTIFACTS, `vincular-${why}-${w}x${h}.png`), animations: "disabled" });
        }
      }
    }
    await push(page, state({ state: "active", pairReason: "rejected" }));
    assert.equal(await reason(), null, "only on the pairing view");
    await done();
  });

  // What the section "Lo que envió esta PC" shows, read from the document.
  const REPORT = () => {
    const FACT_IDS = ["fact-testSigning", "fact-hvci", "fact-secureBoot", "fact-kernelDebugger", "fact-gameDebugger", "fact-tpm2", "fact-kernelDma", "fact-driverBlocklist"];
    const $ = (id) => document.getElementById(id);
    const shown = (id) => $(id).getClientRects().length > 0;
    const chip = (id) => $(id + "-state").textContent + "|" + ["good", "warn"].filter((t) => $(id + "-state").classList.contains(t)).join(",");
    return {
      when: $("report-when").textContent,
      none: shown("report-none"),
      body: shown("report-body"),
      asked: shown("report-body") ? $("report-asked").textContent : null,
      counts: shown("report-body") ? ["count-processes", "count-modules", "count-drivers", "count-devices", "count-findings"].map((id) => $(id).textContent).join(" / ") : null,
      open: shown("report-body") ? !$("btn-report-open").disabled : null,
      copyNote: shown("report-copy"),
      factsNone: shown("facts-none"),
      facts: shown("report-body") ? FACT_IDS.map(chip) : null,
      notes: shown("report-body") ? FACT_IDS.map((id) => (shown(id + "-note") ? $(id + "-note").textContent : null)) : null,
    };
  };

  test("what this PC sent: before any report, with a report, and what the report does not tell", async () => {
    const T0 = Date.UTC(2026, 11, 19, 15, 0, 0);
    const { page, done } = await openHost({ clock: T0 });
    const local = (ms) => page.evaluate((t) => { const d = new Date(t); return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0"); }, ms);
    await page.click('.nav-btn[data-view="privacidad"]');
    await page.click("#btn-sent");
    assert.equal(await page.isVisible("#view-informe"), true);
    assert.equal(await page.getAttribute('.nav-btn[data-view="privacidad"]', "class"), "nav-btn active");
    const facts = (...words) => words;
    // Each row's own words, in the gender of its name; a green check for the safe value; for the
    // other value a sentence that says what it means for the player, on a yellow chip where the
    // player may want to act, a neutral one where it is information or common on PCs.
    const NOTE = {
      testSigning: "Conviene desactivarla si no estás probando drivers propios.",
      hvci: "Muchas PCs la tienen desactivada. Para jugar con Veltrano no hace falta que la actives.",
      common: "Muchas PCs lo tienen desactivado. Para jugar con Veltrano no hace falta que lo actives.",
      kernelDebugger: "Si no estás depurando Windows, conviene desactivarlo.",
      gameDebugger: "Si no lo conectaste vos, cerrá el programa que está enganchado al juego.",
      kernelDma: "Depende del hardware de la PC. Es solo un dato: no tenés que hacer nada.",
      driverBlocklist: "Es solo un dato. Si querés, la podés activar desde Windows.",
    };
    const none = Array(8).fill(null);
    const rows = [
      ["antes de cualquier informe", state(), {
        when: "Todavía no se envió ningún informe desde esta PC.", none: true, body: false, asked: null, counts: null,
        open: null, copyNote: false, factsNone: false, facts: null, notes: null,
      }],
      ["un informe completo", reported(T0 - 120000), {
        when: `El último informe salió hoy a las ${await local(T0 - 120000)}.`, none: false, body: true,
        asked: "Veltrano pidió revisar los dispositivos de entrada, los drivers, los programas que acceden al juego, que el juego no esté modificado, los módulos del juego, las ventanas sobre el juego, los programas abiertos y la seguridad de Windows.",
        counts: "1.412 / 96 / 187 / 4 / 2", open: true, copyNote: false, factsNone: false,
        facts: facts("desactivada|good", "activada|good", "activado|good", "desactivado|good", "ninguno|good", "activado|good", "desactivada|", "activada|good"),
        notes: [null, null, null, null, null, null, NOTE.kernelDma, null],
      }],
      // Counts the report does not carry are unknown, never 0; facts it did not read likewise.
      ["lo que no se sabe", reported(T0 - 86400000 * 2, {
        reportChecks: ["system", "processes"], reportCopy: false, reportProcesses: 0, reportModules: -1, reportDrivers: -1,
        reportInputDevices: -1, reportFindings: -1, sysTestSigning: "on", sysHvci: "unknown", sysKernelDebugger: "on",
        sysGameDebugger: "unknown", sysTpm2: "off",
      }), {
        when: `El último informe salió el ${await page.evaluate((t) => { const d = new Date(t); return String(d.getDate()).padStart(2, "0") + "/" + String(d.getMonth() + 1).padStart(2, "0"); }, T0 - 86400000 * 2)} a las ${await local(T0 - 86400000 * 2)}.`,
        none: false, body: true, asked: "Veltrano pidió revisar la seguridad de Windows y los programas abiertos.",
        counts: "0 / no se sabe / no se sabe / no se sabe / no se sabe", open: false, copyNote: true, factsNone: false,
        facts: facts("activada|warn", "no se pudo saber|", "activado|good", "activado|warn", "no se pudo saber|", "desactivado|", "desactivada|", "activada|good"),
        notes: [NOTE.testSigning, null, null, NOTE.kernelDebugger, null, NOTE.common, NOTE.kernelDma, null],
      }],
      ["lo que muchas PCs tienen apagado", reported(T0 - 5000, {
        sysHvci: "off", sysSecureBoot: "off", sysTpm2: "off", sysDriverBlocklist: "off", sysGameDebugger: "on",
      }), {
        when: `El último informe salió hoy a las ${await local(T0 - 5000)}.`, none: false, body: true,
        asked: "Veltrano pidió revisar los dispositivos de entrada, los drivers, los programas que acceden al juego, que el juego no esté modificado, los módulos del juego, las ventanas sobre el juego, los programas abiertos y la seguridad de Windows.",
        counts: "1.412 / 96 / 187 / 4 / 2", open: true, copyNote: false, factsNone: false,
        facts: facts("desactivada|good", "desactivada|", "desactivado|", "desactivado|good", "conectado|warn", "desactivado|", "desactivada|", "desactivada|"),
        notes: [null, NOTE.hvci, NOTE.common, null, NOTE.gameDebugger, NOTE.common, NOTE.kernelDma, NOTE.driverBlocklist],
      }],
      // Names this version does not know come only as a count (a name here is never shown).
      ["sin datos del sistema", reported(T0 - 5000, {
        reportChecks: ["drivers", "otro"], reportOtherChecks: 6504, reportProcesses: -1, sysTestSigning: "unknown", sysHvci: "unknown",
        sysSecureBoot: "unknown", sysKernelDebugger: "unknown", sysGameDebugger: "unknown", sysTpm2: "unknown",
        sysKernelDma: "unknown", sysDriverBlocklist: "unknown",
      }), {
        when: `El último informe salió hoy a las ${await local(T0 - 5000)}.`, none: false, body: true,
        asked: "Veltrano pidió revisar los drivers y 6.504 revisiones que esta versión no conoce.", counts: "no se sabe / 96 / 187 / 4 / 2", open: true,
        copyNote: false, factsNone: true, facts: Array(8).fill("no se pudo saber|"), notes: none,
      }],
      ["otra vez ninguno", state(), {
        when: "Todavía no se envió ningún informe desde esta PC.", none: true, body: false, asked: null, counts: null,
        open: null, copyNote: false, factsNone: false, facts: null, notes: null,
      }],
    ];
    for (const [name, s, want] of rows) {
      await push(page, s);
      assert.deepEqual(await page.evaluate(REPORT), want, name);
    }
    // The green check is drawn before the word of a safe value, and only there.
    await push(page, reported(T0 - 5000, { sysTestSigning: "on" }));
    const marks = await page.evaluate(() => ["fact-testSigning", "fact-hvci", "fact-kernelDma"].map((id) => {
      const b = getComputedStyle(document.getElementById(id + "-state"), "::before");
      return b.content !== "none" && (b.maskImage || b.webkitMaskImage).includes("icons/check.svg");
    }));
    assert.deepEqual(marks, [false, true, false]);
    await done();
  });

  test("what this PC sent: the section's buttons and their commands", async () => {
    const { page, done } = await openHost();
    await push(page, reported(Date.now() - 60000));
    await page.click('.nav-btn[data-view="privacidad"]');
    await page.click("#btn-sent");
    let n = (await posted(page)).length;
    await page.click("#btn-report-open");
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"openReport"}']);
    // One button per fact that Windows has a page for; each sends its fixed key, never an address.
    const buttons = await page.evaluate(() => [...document.querySelectorAll("#view-informe .fact")].map((r) => [r.id, r.querySelectorAll("button").length]));
    assert.deepEqual(buttons, [["fact-testSigning", 0], ["fact-hvci", 1], ["fact-secureBoot", 1], ["fact-kernelDebugger", 0],
      ["fact-gameDebugger", 0], ["fact-tpm2", 1], ["fact-kernelDma", 1], ["fact-driverBlocklist", 1]]);
    const keys = { "fact-hvci": "coreisolation", "fact-secureBoot": "devicesecurity", "fact-tpm2": "devicesecurity",
      "fact-kernelDma": "coreisolation", "fact-driverBlocklist": "coreisolation" };
    for (const [id, key] of Object.entries(keys)) {
      n = (await posted(page)).length;
      await page.click(`#${id} button`);
      assert.deepEqual((await posted(page)).slice(n), [`{"cmd":"openSecurity","text":"${key}"}`], id);
    }
    // Without a copy on disk there is nothing to open.
    await push(page, reported(Date.now() - 60000, { reportCopy: false }));
    n = (await posted(page)).length;
    await page.click("#btn-report-open", { force: true });
    assert.deepEqual((await posted(page)).slice(n), []);
    await page.click("#btn-report-back");
    assert.equal(await page.isVisible("#view-privacidad"), true);
    assert.equal(await page.isVisible("#view-informe"), false);
    assert.equal(await page.getAttribute('.nav-btn[data-view="privacidad"]', "class"), "nav-btn active");
    await done();
  });

  test("a state arriving twice changes nothing", async () => {
    const { page, done } = await openHost();
    for (const s of [state({ state: "pairing", pairCode: "ABC-123", linked: false }),
      state({ state: "offline", lastError: "sin red" }), state({ state: "active", gameRunning: true, autostart: true }),
      reported(Date.now() - 60000, { reportProcesses: -1, sysHvci: "unknown" })]) {
      await push(page, s);
      const changes = await page.evaluate((st) => {
        const before = document.body.innerHTML;
        const rec = [];
        const mo = new MutationObserver((m) => rec.push(...m.map((r) => r.type + " " + (r.target.id || r.target.nodeName) + " " + (r.attributeName || ""))));
        mo.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
        window.vtac.update(st);
        rec.push(...mo.takeRecords().map((r) => r.type + " " + (r.target.id || r.target.nodeName) + " " + (r.attributeName || "")));
        mo.disconnect();
        return { same: before === document.body.innerHTML, rec };
      }, s);
      assert.deepEqual(changes.rec, [], s.state);
      assert.equal(changes.same, true, s.state);
    }
    await done();
  });

  test("each button sends its command", async () => {
    const { page, done } = await openHost();
    await push(page, state({ state: "pairing", pairCode: "ABC-123", linked: true }));
    const clicks = [
      [null, "#btn-pair", '{"cmd":"openPairPage"}'],
      ["ajustes", ".switch", '{"cmd":"setAutostart","value":true}'],
      ["ajustes", ".switch", '{"cmd":"setAutostart","value":false}'],
      ["ajustes", ".switch:has(#opt-notify)", '{"cmd":"setNotify","value":false}'],
      ["ajustes", ".switch:has(#opt-notify)", '{"cmd":"setNotify","value":true}'],
      ["ajustes", "#btn-logs", '{"cmd":"openLogs"}'],
      ["ajustes", "#btn-licenses", '{"cmd":"openLicenses"}'],
      ["ayuda", "#btn-web", '{"cmd":"openWeb"}'],
      ["ayuda", "#btn-discord", '{"cmd":"openDiscord"}'],
    ];
    for (const [view, sel, want] of clicks) {
      if (view) await page.click(`.nav-btn[data-view="${view}"]`);
      else await page.click('.nav-btn[data-view="inicio"]');
      const n = (await posted(page)).length;
      await page.click(sel);
      assert.deepEqual((await posted(page)).slice(n), [want], sel);
    }
    // Unlinking: the dialog, then the command and the home section.
    await page.click('.nav-btn[data-view="ajustes"]');
    await page.click("#btn-unlink");
    assert.equal(await page.isVisible("#modal"), true);
    const n = (await posted(page)).length;
    await page.click("#modal-ok");
    assert.equal(await page.isVisible("#modal"), false);
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"unlink"}']);
    assert.equal(await page.getAttribute('.nav-btn[data-view="inicio"]', "class"), "nav-btn active");
    assert.equal(await page.isVisible("#view-inicio"), true);
    assert.equal(await page.isVisible("#view-ajustes"), false);
    await done();
  });

  test("updates: the outdated button, the Ajustes line and their commands", async () => {
    const { page, done } = await openHost();
    const refused = "latido: hay una versión nueva de Veltrano AC: descargala desde veltrano.gg";
    const outdated = (over) => state({ state: "offline", lastError: refused, outdated: true, selfUpdate: true, ...over });
    const read = () => page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        box: !$("update-box").hidden,
        update: $("btn-update-label").textContent + ($("btn-update").disabled ? "|off" : ""),
        check: $("btn-check-label").textContent + ($("btn-check").disabled ? "|off" : ""),
        line: $("update-line").textContent,
        error: $("hero-error").hidden ? null : $("hero-error").textContent,
      };
    });
    const idle = "El AC se actualiza solo cuando sale una versión nueva.";
    const installing = "Se está instalando la versión 0.2.0. El AC se vuelve a abrir solo en unos segundos.";
    const manual = "Esta copia no se actualiza sola: bajá la última versión desde la página de descargas.";
    const checkedAt = new Date().setHours(9, 5, 0, 0);
    const rows = [
      [outdated({ update: "idle" }), true, "Actualizar ahora", "Buscar actualizaciones", idle],
      [outdated({ update: "checking" }), true, "Actualizando…|off", "Buscando…|off", "Buscando actualizaciones…"],
      [outdated({ update: "downloading", updateOffer: "0.2.0" }), true, "Actualizando…|off", "Buscando…|off", installing],
      [outdated({ update: "installing", updateOffer: "0.2.0" }), true, "Actualizando…|off", "Buscando…|off", installing],
      [outdated({ updateResult: "failed", updateFailure: "Se cortó la descarga de la versión nueva. Probá de nuevo en un rato." }),
        true, "Actualizar ahora", "Buscar actualizaciones", "Se cortó la descarga de la versión nueva. Probá de nuevo en un rato."],
      [outdated({ selfUpdate: false }), true, "Ir a la página de descargas", "Ir a la página de descargas", manual],
      [state({ selfUpdate: true, update: "idle", updateResult: "upToDate" }), false, "Actualizar ahora",
        "Buscar actualizaciones", "Tenés la última versión (0.1.0)."],
      // Each check's line says when it ended, so that a check with the same outcome still shows.
      [state({ selfUpdate: true, updateResult: "upToDate", updateChecked: checkedAt }), false, "Actualizar ahora",
        "Buscar actualizaciones", "Tenés la última versión (0.1.0). Buscamos hoy a las 09:05."],
      [state({ selfUpdate: true, updateResult: "noRelease", updateChecked: checkedAt }), false, "Actualizar ahora",
        "Buscar actualizaciones", "No hay actualizaciones publicadas. Buscamos hoy a las 09:05."],
      [state({ selfUpdate: true, update: "waiting", updateOffer: "0.2.0" }), false, "Actualizar ahora",
        "Buscar actualizaciones|off", "Ya está la versión 0.2.0: se instala cuando cierres el juego."],
      [state({ state: "offline", lastError: "sin conexión", selfUpdate: true }), false, "Actualizar ahora",
        "Buscar actualizaciones", idle],
    ];
    for (const [s, box, update, check, line] of rows) {
      await push(page, s);
      const got = await read();
      const label = JSON.stringify([s.state, s.update, s.updateResult, s.selfUpdate]);
      assert.deepEqual(got, { box, update, check, line, error: s.state === "offline" ? s.lastError : null }, label);
    }

    // "Actualizar ahora": one command, and nothing more until the host says what runs.
    await push(page, outdated({ update: "idle" }));
    let n = (await posted(page)).length;
    await page.click("#btn-update");
    await page.click("#btn-update", { force: true });
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"updateNow"}']);
    await push(page, outdated({ update: "checking" }));
    await page.click("#btn-update", { force: true });
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"updateNow"}']);
    // Back to idle after the check: the button works again.
    await push(page, outdated({ update: "idle", updateResult: "failed", updateFailure: "x" }));
    n = (await posted(page)).length;
    await page.click("#btn-update");
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"updateNow"}']);

    // "Buscar actualizaciones" in Ajustes, the same way.
    await push(page, state({ selfUpdate: true }));
    await page.click('.nav-btn[data-view="ajustes"]');
    n = (await posted(page)).length;
    await page.click("#btn-check");
    await page.click("#btn-check", { force: true });
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"checkUpdates"}']);

    // A copy that does not update itself opens the download page, from both buttons.
    await push(page, outdated({ selfUpdate: false }));
    n = (await posted(page)).length;
    await page.click("#btn-check");
    await page.click('.nav-btn[data-view="inicio"]');
    await page.click("#btn-update");
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"openDownload"}', '{"cmd":"openDownload"}']);

    // The installed version beside it.
    assert.equal(await page.textContent("#info-version"), "0.1.0");

    mkdirSync(ARTIFACTS, { recursive: true });
    const shots = [
      ["actualizar-ahora", "inicio", outdated({ update: "idle", linked: true })],
      ["actualizando", "inicio", outdated({ update: "downloading", updateOffer: "0.2.0", linked: true })],
      ["descargar", "inicio", outdated({ selfUpdate: false, linked: true })],
      ["ajustes-ultima", "ajustes", state({ selfUpdate: true, updateResult: "upToDate" })],
      ["ajustes-buscando", "ajustes", state({ selfUpdate: true, update: "checking" })],
    ];
    for (const [name, view, s] of shots) {
      await push(page, s);
      await page.click(`.nav-btn[data-view="${view}"]`);
      await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
      await page.screenshot({ path: path.join(ARTIFACTS, `update-${name}.png`), animations: "disabled" });
    }
    await done();
  });

  test("the dialog: overlay does nothing, Cancelar and Escape close, no command", async () => {
    const { page, done } = await openHost();
    await push(page, state({ linked: true }));
    await page.click('.nav-btn[data-view="ajustes"]');
    const before = (await posted(page)).length;
    await page.click("#btn-unlink");
    await page.mouse.click(20, 20); // the overlay, outside the card
    assert.equal(await page.isVisible("#modal"), true);
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#modal"), false);
    await page.click("#btn-unlink");
    await page.click("#modal-cancel");
    assert.equal(await page.isVisible("#modal"), false);
    assert.equal((await posted(page)).length, before);
    const look = await page.evaluate(() => {
      document.getElementById("modal").hidden = false;
      const r = { bg: getComputedStyle(document.getElementById("modal")).backgroundColor,
        w: document.querySelector(".modal-card").getBoundingClientRect().width };
      document.getElementById("modal").hidden = true;
      return r;
    });
    assert.equal(look.bg, "rgba(0, 0, 0, 0.6)");
    assert.equal(look.w, 420);

    // The PC stops being linked while the dialog is open: the dialog closes and
    // nothing can send "unlink" for it.
    await page.click("#btn-unlink");
    assert.equal(await page.isVisible("#modal"), true);
    await push(page, state({ linked: false }));
    assert.equal(await page.isVisible("#modal"), false);
    assert.equal(await page.evaluate(() => document.querySelector(".app").inert), false);
    await page.evaluate(() => document.getElementById("modal-ok").click());
    assert.equal((await posted(page)).length, before);

    // Not linked: the button is disabled and the dialog can't be opened.
    await push(page, state({ linked: false }));
    assert.equal(await page.isDisabled("#btn-unlink"), true);
    await page.click("#btn-unlink", { force: true });
    await page.evaluate(() => document.getElementById("btn-unlink").click());
    assert.equal(await page.isVisible("#modal"), false);
    assert.equal((await posted(page)).length, before);
    await done();
  });

  test("copying the code: clipboard, fallback command, 1800 ms label", async () => {
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    for (const allowed of [true, false]) {
      const { page, context, done } = await openHost({ clock: T0 });
      if (allowed) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
      else {
        // What WebView2 does when the page may not write: writeText is refused.
        await page.evaluate(() => {
          navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
        });
      }
      await push(page, state({ state: "pairing", pairCode: "ZX9-1Q7", linked: false }));
      const n = (await posted(page)).length;
      await page.click("#btn-copy");
      await page.waitForFunction(() => document.getElementById("btn-copy").textContent === "¡Copiado!");
      const sent = (await posted(page)).slice(n);
      if (allowed) {
        assert.deepEqual(sent, []);
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "ZX9-1Q7");
      } else {
        assert.deepEqual(sent, ['{"cmd":"copy","text":"ZX9-1Q7"}']);
      }
      await page.clock.runFor(1799);
      assert.equal(await page.textContent("#btn-copy"), "¡Copiado!");
      await page.clock.runFor(1);
      assert.equal(await page.textContent("#btn-copy"), "Copiar código");
      await done();
    }
  });

  test("no context menu anywhere, sections switch, reload sends ready again", async () => {
    const { page, done } = await openHost();
    await push(page, state({ state: "pairing", pairCode: "ABC-123" }));
    const prevented = await page.evaluate(() =>
      ["hero-title", "pair-code", "info-server", "btn-pair", "side-pill"].map((id) => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.getElementById(id).dispatchEvent(e);
        return e.defaultPrevented;
      }));
    assert.deepEqual(prevented, [true, true, true, true, true]);

    for (const name of ["partida", "privacidad", "ajustes", "ayuda", "inicio"]) {
      await page.click(`.nav-btn[data-view="${name}"]`);
      const seen = await page.evaluate(() => ({
        active: [...document.querySelectorAll(".nav-btn.active")].map((b) => b.dataset.view),
        visible: [...document.querySelectorAll(".view")].filter((v) => getComputedStyle(v).display !== "none").map((v) => v.id),
      }));
      assert.deepEqual(seen, { active: [name], visible: ["view-" + name] });
    }
    await page.evaluate(() => window.vtac.show("ayuda"));
    assert.equal(await page.isVisible("#view-ayuda"), true);
    // FAQ entries open and close with their marks.
    const marks = await page.evaluate(async () => {
      const d = document.querySelector(".faq details");
      const m = () => getComputedStyle(d.querySelector("summary"), "::after").content;
      const closed = m();
      d.open = true;
      const open = m();
      return [closed, open, document.querySelectorAll(".faq details").length];
    });
    assert.deepEqual(marks, ['"+"', '"−"', 5]);

    await page.reload();
    assert.deepEqual(await posted(page), ['{"cmd":"ready"}']);
    assert.equal((await snapshot(page)).title, "Iniciando Veltrano AC…");
    await done();
  });

  test("screenshots of the four states at the window's size", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    const { page, done } = await openHost({ clock: T0 });
    const shots = {
      starting: state({ state: "starting", linked: false }),
      pairing: state({ state: "pairing", pairCode: "K7Q-4M2", pairUrl: "https://veltrano.gg/ac/vincular?code=K7Q-4M2", linked: false }),
      active: state({ state: "active", gameRunning: true, linked: true, autostart: true, lastBeat: T0 - 12000 }),
      offline: state({ state: "offline", linked: true, lastError: "Post \"https://veltrano.gg/webhooks/ac/client/heartbeat\": tiempo de espera agotado" }),
    };
    for (const [name, s] of Object.entries(shots)) {
      await push(page, s);
      await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
      await page.screenshot({ path: path.join(ARTIFACTS, `estado-${name}.png`), animations: "disabled" });
    }
    await push(page, shots.active);
    for (const view of ["partida", "privacidad", "ajustes", "ayuda"]) {
      await page.click(`.nav-btn[data-view="${view}"]`);
      await page.screenshot({ path: path.join(ARTIFACTS, `seccion-${view}.png`), animations: "disabled" });
    }
    await page.click('.nav-btn[data-view="privacidad"]');
    await page.click("#btn-sent");
    await page.screenshot({ path: path.join(ARTIFACTS, "seccion-informe-ninguno.png"), animations: "disabled" });
    await push(page, reported(T0 - 120000, { state: "active", gameRunning: true, autostart: true, lastBeat: T0 - 12000 }));
    await page.screenshot({ path: path.join(ARTIFACTS, "seccion-informe.png"), animations: "disabled" });
    // The facts, with the values many PCs have off and one to act on.
    await push(page, reported(T0 - 120000, { sysHvci: "off", sysSecureBoot: "off", sysTestSigning: "on", lastBeat: T0 - 12000 }));
    await page.evaluate(() => document.getElementById("fact-hvci").scrollIntoView());
    await page.screenshot({ path: path.join(ARTIFACTS, "seccion-informe-datos.png"), animations: "disabled" });
    await done();
  });

  test("every state and section fits the window at its minimum size, at 100 % to 150 %", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    // [name, state, the home section fits without scrolling]
    const home = [
      ["starting", state({ state: "starting", linked: false }), true],
      ["pairing", state({ state: "pairing", pairCode: "ABCD-EFGH", linked: false }), true],
      ["pairing-sin-codigo", state({ state: "pairing", linked: false }), true],
      ["active-juego", state({ gameRunning: true, autostart: true, lastBeat: T0 - 59000 }), true],
      ["active", state({ lastBeat: T0 - 45 * 60000 }), true],
      ["offline", state({ state: "offline", lastError: LONG_ERROR }), true],
      ["offline-sin-error", state({ state: "offline" }), true],
      // The longest line of a kind of failure, and the refused version with its action.
      ["offline-segura", state({ state: "offline", errorKind: "secure", lastError: LONG_ERROR, nextTry: T0 + 300000, lastContact: T0 - 60000 }), true],
      ["offline-version", state({ state: "offline", errorKind: "outdated", outdated: true, selfUpdate: false, lastError: "HTTP 426: el servidor no acepta la versión 0.1.0 de Veltrano AC" }), true],
      ["offline-error-largo", state({ state: "offline", lastError: "HTTP 503 : " + "servicio en mantenimiento; ".repeat(16) }), false],
    ];
    const faults = [];
    for (const area of AREAS) {
      const [kind, width, height, deviceScaleFactor] = area;
      const where = areaName(area);
      // Screenshots at the initial size and at the minimum, at 100 % and 150 %.
      const shot = kind === "inicial" || (kind === "minimo" && deviceScaleFactor !== 1.25) ? `${kind}-${width}x${height}-${deviceScaleFactor * 100}` : null;
      // Down to the window's minimum, every section fits without scrolling; in the smaller
      // areas of a clamped window only the home section must, the others may scroll.
      const sectionsFit = kind !== "recortado";
      const { page, done } = await openHost({ clock: T0, context: { viewport: { width, height }, deviceScaleFactor } });
      // Checks what is shown; file: the screenshot's name; fits: the main area must not scroll.
      const look = async (what, file, fits) => {
        await settle(page);
        await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
        for (const f of await page.evaluate(FAULTS)) faults.push(`${where}, ${what}: ${f}`);
        if (fits) {
          const m = await page.evaluate(() => { const e = document.querySelector(".main"); return [e.scrollHeight, e.clientHeight]; });
          if (m[0] > m[1]) faults.push(`${where}, ${what}: needs ${m[0]} px of the ${m[1]} it has`);
        }
        if (shot && file) await page.screenshot({ path: path.join(ARTIFACTS, `${shot}-${file}.png`), animations: "disabled" });
      };
      for (const [name, s, fits] of home) {
        await push(page, s);
        await look(name, "estado-" + name, fits);
      }
      await push(page, state({ gameRunning: true, autostart: true, lastBeat: T0 - 59000 }));
      // The sections through the page's own switch (clicks on every control are the
      // tests above; here the hit test of each control is part of the look).
      for (const view of ["partida", "privacidad", "ajustes", "ayuda"]) {
        await page.evaluate((v) => window.vtac.show(v), view);
        await look(view, "seccion-" + view, sectionsFit);
      }
      // What this PC sent: a section of its own, opened from "Qué revisa"; it may scroll.
      await page.evaluate(() => window.vtac.show("informe"));
      await look("informe, none yet", "seccion-informe-ninguno", sectionsFit);
      await push(page, reported(T0 - 120000, { gameRunning: true, autostart: true, lastBeat: T0 - 59000 }));
      await look("informe", "seccion-informe", false);
      await push(page, reported(T0 - 120000, { reportCopy: false, reportChecks: ["drivers"], reportProcesses: -1, reportModules: -1,
        reportInputDevices: -1, reportFindings: -1, sysHvci: "unknown", sysSecureBoot: "unknown", sysTpm2: "unknown" }));
      await look("informe, unknowns", "seccion-informe-desconocidos", false);
      await push(page, state({ gameRunning: true, autostart: true, lastBeat: T0 - 59000 }));
      await page.evaluate(() => { for (const d of document.querySelectorAll(".faq details")) d.open = true; });
      await look("ayuda, every question open", "seccion-ayuda-abierta", false);
      await page.evaluate(() => { window.vtac.show("ajustes"); document.getElementById("btn-unlink").click(); });
      await look("the dialog", "dialogo", false);
      await done();
    }
    assert.deepEqual(faults, []);
  });

  test("the pairing code stays on one line at every window size, whole up to 20 characters", async (t) => {
    // Codes of the development service (6), the page's sample (7), the 9 characters that
    // used to wrap, longer ones up to the 20 that are always shown whole, and codes far
    // past any sensible length (the contract sets none), which scroll in their own box
    // rather than wrap, leave it or shrink out of sight.
    const codes = ["K7QM2X", "K7Q-4M2", "ABCD-EFGH", "WWWW-WWWW-WW", "MMMM-MMMM-MMMM-M", "0O0O-1I1I-8B8B-5S5S-",
      "A1B2-".repeat(13), "Z".repeat(1000)];
    const faults = [];
    const sizes = [];
    for (const area of AREAS) {
      const [, width, height, deviceScaleFactor] = area;
      const { page, done } = await openHost({ context: { viewport: { width, height }, deviceScaleFactor } });
      const row = [];
      for (const code of codes) {
        await push(page, state({ state: "pairing", pairCode: code, linked: false }));
        await settle(page);
        const m = await page.evaluate(() => {
          const e = document.getElementById("pair-code");
          const range = document.createRange();
          range.selectNodeContents(e);
          const cs = getComputedStyle(e);
          return {
            lines: range.getClientRects().length, height: e.clientHeight, line: parseFloat(cs.lineHeight),
            font: parseFloat(cs.fontSize), whole: e.scrollWidth <= e.clientWidth, overflowX: cs.overflowX, text: e.textContent,
          };
        });
        const what = `${areaName(area)}, code of ${code.length}`;
        if (m.text !== code) faults.push(`${what}: shows ${m.text}`);
        if (m.lines !== 1) faults.push(`${what}: ${m.lines} lines`);
        if (Math.abs(m.height - m.line) > 1) faults.push(`${what}: ${m.height} px high for a line of ${m.line}`);
        if (code.length <= 20 && !m.whole) faults.push(`${what}: not wholly shown`);
        if (!m.whole && m.overflowX !== "auto") faults.push(`${what}: wider than its box, which doesn't scroll`);
        const least = code.length <= 9 ? 28 : code.length <= 20 ? 19 : 16;
        if (m.font < least) faults.push(`${what}: ${m.font} px, under ${least}`);
        for (const f of await page.evaluate(FAULTS)) faults.push(`${what}: ${f}`);
        row.push(m.font.toFixed(1));
      }
      sizes.push(`${areaName(area)}: ${row.join(" ")}`);
      await done();
    }
    t.diagnostic(`code font size in px for ${codes.map((c) => c.length).join(", ")} characters:\n  ${sizes.join("\n  ")}`);
    assert.deepEqual(faults, []);
  });
});

describe("outside the host, opened as a file", () => {
  async function openFile(query) {
    const context = await browser.newContext({ viewport: SIZE });
    const page = await context.newPage();
    const lines = [];
    const problems = [];
    // Opened as a file, the browser refuses the icon masks (mask images are fetched with
    // CORS, which file: URLs don't have): the icons stay empty, as for any icon that can't
    // load. Every other error still counts.
    const iconRefused = (m) => /\/ui\/icons\/[a-z-]+\.svg$/.test(m.location().url) || /^Access to image at 'file:[^']*\/icons\/[a-z-]+\.svg'/.test(m.text());
    page.on("console", (m) => {
      if (m.type() !== "error") lines.push(m.text());
      else if (!iconRefused(m)) problems.push(m.text());
    });
    page.on("pageerror", (e) => problems.push(e.message));
    await context.addInitScript(WATCH);
    await page.goto(pathToFileURL(path.join(UI_DIR, "index.html")).href + (query || ""));
    return { page, context, lines, problems };
  }

  test("the sample state for each value of estado", async () => {
    const cases = [
      ["", "active"], ["?estado=active", "active"], ["?estado=pairing", "pairing"],
      ["?estado=offline", "offline"], ["?estado=starting", "starting"],
    ];
    for (const [query, shown] of cases) {
      const { page, context, problems } = await openFile(query);
      const s = await snapshot(page);
      assert.deepEqual(pick(s, ROW_KEYS), row(shown), query);
      assert.equal(s.dataState, shown, query);
      assert.equal(s.game, shown === "active" ? "Abierto|good" : "Cerrado|", query);
      assert.equal(s.pc, shown === "pairing" ? "Sin vincular|warn" : "Vinculada|good", query);
      assert.equal(s.unlinkDisabled, shown === "pairing", query);
      assert.equal(s.autostart, true, query);
      assert.equal(s.notify, true, query);
      assert.match(s.pairCode, shown === "pairing" ? /^[A-Z0-9]{3}-[A-Z0-9]{3}$/ : /^$/, query);
      assert.equal(s.pair, shown === "pairing", query);
      assert.equal(s.error !== null && s.error.length > 0, shown === "offline", query);
      if (shown === "active") assert.equal(s.link, "Conexión · recién|Conectado|good", query);
      assert.match(s.infoVersion, /^0\.1\.0-/, query);
      assert.match(s.infoServer, /^https:\/\//, query);
      assert.deepEqual(problems, [], query);
      assert.deepEqual(await page.evaluate(() => window.__csp), [], query);
      await context.close();
    }
  });

  test("buttons only write comando: lines to the console", async () => {
    const { page, context, lines, problems } = await openFile("?estado=pairing");
    assert.equal(await page.evaluate(() => typeof (window.chrome && window.chrome.webview)), "undefined");
    await page.click("#btn-pair");
    await page.click('.nav-btn[data-view="ajustes"]');
    await page.click(".switch");
    await page.click("#btn-logs");
    await page.click("#btn-licenses");
    await page.click('.nav-btn[data-view="ayuda"]');
    await page.click("#btn-web");
    await page.click("#btn-discord");
    assert.deepEqual(lines.filter((l) => l.startsWith("comando:")), [
      'comando: {"cmd":"openPairPage"}',
      'comando: {"cmd":"setAutostart","value":false}',
      'comando: {"cmd":"openLogs"}',
      'comando: {"cmd":"openLicenses"}',
      'comando: {"cmd":"openWeb"}',
      'comando: {"cmd":"openDiscord"}',
    ]);
    assert.equal(await page.isDisabled("#btn-unlink"), true);
    assert.deepEqual(problems, []);
    assert.deepEqual(await page.evaluate(() => window.__csp), []);
    await context.close();
  });
});
