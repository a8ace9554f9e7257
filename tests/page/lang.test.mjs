// The page in each of its languages, served by the program. The catalogs agree with each other
// and with the page's own es-AR texts; with the pseudo-language qps (es-AR wrapped in ⟦…⟧ and
// made about 40 % longer, served to the page by the test) every text the player sees comes from
// the catalog; in every language, at the window's minimum size at 100 %, 125 % and 150 %,
// nothing is cut or spills and every control can be reached; a state that names another
// language switches the page in place; dates, times, numbers and lists take each language's forms.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import {
  ORIGIN, UI_DIR, startPages, stopPages, openHost, posted, push, state, reported, AREAS, areaName, LONG_ERROR,
  FAULTS, settle,
} from "./serve.mjs";

const LANGS = ["es-AR", "pt-BR", "en"];
// The program's own texts (tray, message boxes, notifications, console): not the page's.
const NATIVE = /^(tray|box|notify|console)\./;
const rawCatalog = (lang) => readFileSync(path.join(UI_DIR, "i18n", lang + ".json"), "utf8");
const placeholders = (v) => [...v.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort().join(",");

// Each es-AR text wrapped in ⟦…⟧ and lengthened by about 40 % with filler words (so lines can
// still break), its placeholders left as they are.
function pseudo(catalog) {
  const out = {};
  for (const [key, text] of Object.entries(catalog)) {
    const filler = [];
    for (let left = Math.ceil(text.length * 0.4); left > 0; left -= 6) filler.push("ẍ".repeat(Math.min(5, left)));
    out[key] = "⟦" + [text, ...filler].join(" ") + "⟧";
  }
  return out;
}
const unpseudo = (text) => text.replace(/ ẍ+/g, "").replace(/[⟦⟧]/g, "");

// Text that stays as it is in every language: names and language names; the state's values
// (the service's texts among them) are added per state.
const NAMES = ["Veltrano", "Veltrano AC", "Counter-Strike 2", "veltrano.gg", "Español", "Português", "English"];

// Runs in the page: the visible text in document order, each node with the depth of ⟦…⟧ at its
// start, and the texts of the attributes a player's tools read out.
const READ = () => {
  const nodes = [];
  let depth = 0;
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const at = depth;
    for (const c of n.data) depth += c === "⟦" ? 1 : c === "⟧" ? -1 : 0;
    const e = n.parentElement;
    if (!n.data.trim() || e.closest("option, script, style")) continue;
    const r = document.createRange();
    r.selectNodeContents(n);
    const seen = [...r.getClientRects()].some((q) => q.width > 0 && q.height > 0) && getComputedStyle(e).visibility === "visible";
    if (seen) nodes.push({ text: n.data, depth: at });
  }
  const attrs = [];
  for (const e of document.querySelectorAll("[aria-label], [title], [alt], [placeholder], [aria-description]")) {
    for (const a of ["aria-label", "title", "alt", "placeholder", "aria-description"]) {
      if (e.getAttribute(a)) attrs.push(a + "=" + e.getAttribute(a));
    }
  }
  const options = [...document.querySelectorAll("#language option")].map((o) => o.textContent);
  return { nodes, attrs, options, lang: document.documentElement.lang };
};

// What of a qps page is not wrapped: characters at depth 0 of visible nodes that are not a name
// or a value of the state, attributes and options likewise.
function unwrapped(read, values) {
  const free = new Set([...NAMES, ...values.filter((v) => typeof v === "string" && v)]);
  const out = [];
  for (const { text, depth } of read.nodes) {
    let d = depth;
    let outside = "";
    for (const c of text) {
      if (c === "⟦") d++;
      else if (c === "⟧") d--;
      else if (d === 0) outside += c;
    }
    const bare = outside.trim();
    if (/\p{L}/u.test(bare) && !free.has(bare)) out.push("text: " + JSON.stringify(text));
  }
  for (const a of read.attrs) {
    const v = a.slice(a.indexOf("=") + 1);
    if (!/^⟦[\s\S]*⟧$/.test(v) && !free.has(v)) out.push("attribute: " + a);
  }
  const [auto, ...names] = read.options;
  if (!/^⟦.*⟧$/.test(auto)) out.push("option: " + auto);
  if (names.join() !== "Español,Português,English") out.push("options: " + names.join());
  if (read.lang !== "qps") out.push("lang: " + read.lang);
  return out;
}

let browser;
before(async () => {
  ({ browser } = await startPages());
});
after(stopPages);

const es = JSON.parse(rawCatalog("es-AR"));
const QPS = pseudo(Object.fromEntries(Object.entries(es).filter(([k]) => !NATIVE.test(k))));

// A page served by the program that shows `lang`, the qps catalog served by the test.
async function openIn(lang, opts = {}) {
  const host = await openHost(opts);
  await host.context.route(ORIGIN + "i18n/qps.json", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(QPS) }));
  host.lang = lang;
  host.show = async (s) => {
    await push(host.page, { ...s, lang });
    await host.page.waitForFunction((l) => document.documentElement.lang === l, lang);
  };
  return host;
}

describe("the page's languages", () => {
  test("the catalogs: one member a line, the same keys in the same order, the same placeholders", () => {
    const keys = [];
    for (const lang of LANGS) {
      const text = rawCatalog(lang);
      const c = JSON.parse(text);
      assert.equal(text, JSON.stringify(c, null, 2) + "\n", lang + ": two-space indent, one member a line");
      for (const [k, v] of Object.entries(c)) {
        assert.match(k, /^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)+$/, lang + ": key " + k);
        assert.equal(typeof v, "string", lang + ": " + k);
        assert.equal(placeholders(v), placeholders(es[k] ?? ""), lang + ": placeholders of " + k);
        assert.equal(v === "", es[k] === "", lang + ": " + k + " empty in one language only");
      }
      keys.push(Object.keys(c));
    }
    assert.deepEqual(keys[1], keys[0], "pt-BR keys as es-AR's");
    assert.deepEqual(keys[2], keys[0], "en keys as es-AR's");
  });

  const T0 = Date.UTC(2026, 11, 19, 12, 0, 0);
  const live = { gameRunning: true, autostart: true, lastBeat: T0 - 59000 };
  const offline = (kind, over = {}) => state({ state: "offline", errorKind: kind, lastError: LONG_ERROR, nextTry: T0 + 300000,
    lastContact: T0 - 60000, ...over });
  // [name, view, state, what to do in the page before looking]
  const openAll = () => { for (const d of document.querySelectorAll("details")) d.open = true; };
  const SCREENS = [
    ["starting", "inicio", state({ state: "starting", linked: false })],
    ["pairing", "inicio", state({ state: "pairing", pairCode: "ABCD-EFGH", linked: false, pairReason: "rejected" })],
    ["pairing, unlinked", "inicio", state({ state: "pairing", pairCode: "K7Q-4M2", linked: false, pairReason: "unlinked" })],
    ["active", "inicio", state(live)],
    ["offline", "inicio", offline("", { lastContact: 0 }), openAll],
    ...["network", "unreachable", "secure", "server", "other"].map((k) => [`offline, ${k}`, "inicio", offline(k), openAll]),
    ["outdated", "inicio", offline("outdated", { outdated: true, selfUpdate: true, lastError: "HTTP 426: versión vieja" }), openAll],
    ["outdated, updating", "inicio", offline("outdated", { outdated: true, selfUpdate: true, update: "downloading", updateOffer: "0.2.0" })],
    ["outdated, manual", "inicio", offline("outdated", { outdated: true, selfUpdate: false })],
    ["partida", "partida", state(live)],
    ["privacidad", "privacidad", state(live)],
    ["informe, none", "informe", state(live)],
    ["informe", "informe", reported(T0 - 120000, { ...live, sysHvci: "off", sysTestSigning: "on", sysGameDebugger: "on",
      sysKernelDma: "off", sysSecureBoot: "off", sysTpm2: "off", sysKernelDebugger: "on", sysDriverBlocklist: "off" })],
    ["informe, unknowns", "informe", reported(Date.UTC(2026, 11, 17, 15, 0), { reportCopy: false, reportChecks: ["drivers"],
      reportOtherChecks: 3, reportProcesses: -1, sysHvci: "unknown" })],
    ["informe, only unknown checks", "informe", reported(T0 - 1000, { reportChecks: [], reportOtherChecks: 1 })],
    ["ajustes", "ajustes", state({ ...live, selfUpdate: true, updateResult: "upToDate", updateChecked: T0 - 60000, language: "pt-BR" })],
    ["ajustes, waiting", "ajustes", state({ ...live, selfUpdate: true, update: "waiting", updateOffer: "0.2.0" })],
    ["ajustes, failed", "ajustes", state({ ...live, selfUpdate: true, updateResult: "failed",
      updateFailure: "No se pudo bajar la versión nueva.", updateChecked: T0 - 60000 })],
    ["ajustes, manual", "ajustes", state({ ...live, selfUpdate: false })],
    ["ayuda", "ayuda", state(live), openAll],
    ["the dialog", "ajustes", state(live), () => document.getElementById("btn-unlink").click()],
  ];
  const MINIMUM = AREAS.filter(([kind]) => kind === "minimo");

  // Runs in the page: every control Tab reaches, whether it is on screen once focused, and the
  // controls shown that Tab should reach.
  const TABS = async (page) => {
    const want = await page.evaluate(() => {
      const scope = document.getElementById("modal").hidden ? document.querySelector(".app") : document.getElementById("modal");
      document.activeElement.blur();
      return [...scope.querySelectorAll("button, summary, input, select")]
        .filter((e) => !e.disabled && e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible")
        .map((e) => e.id || e.getAttribute("data-view") || e.getAttribute("data-security") || e.textContent.slice(0, 30));
    });
    const reached = new Set();
    const faults = [];
    for (let i = 0; i < want.length + 2; i++) {
      await page.keyboard.press("Tab");
      const f = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return null;
        const r = e.getBoundingClientRect();
        return { name: e.id || e.getAttribute("data-view") || e.getAttribute("data-security") || e.textContent.slice(0, 30),
          inside: r.left >= -1 && r.top >= -1 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1 };
      });
      if (!f) continue;
      reached.add(f.name);
      if (!f.inside) faults.push(`${f.name}: focused off screen`);
    }
    for (const w of want) if (!reached.has(w)) faults.push(`${w}: not reached by Tab`);
    return faults;
  };

  // One table: languages × the minimum size at each scale × the screens. In every language,
  // nothing cut, spilled or out of reach; with qps also nothing outside the catalog, every
  // control reached by Tab, and with the wrapping taken off, the texts es-AR shows.
  test("every screen in every language at the window's minimum size, at 100 %, 125 % and 150 %", async (t) => {
    const faults = [];
    const esText = new Map();
    for (const lang of ["es-AR", "qps", "pt-BR", "en"]) {
      for (const area of MINIMUM) {
        const [, width, height, deviceScaleFactor] = area;
        const where = `${lang}, ${areaName(area)}`;
        const host = await openIn(lang, { clock: T0, context: { viewport: { width, height }, deviceScaleFactor } });
        const { page } = host;
        for (const [name, view, s, prep] of SCREENS) {
          await page.keyboard.press("Escape");
          await page.evaluate((v) => {
            for (const d of document.querySelectorAll("details")) d.open = false;
            window.vtac.show(v);
          }, view);
          await host.show(s);
          if (prep) await page.evaluate(prep);
          await settle(page);
          await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
          for (const f of await page.evaluate(FAULTS)) faults.push(`${where}, ${name}: ${f}`);
          if (deviceScaleFactor !== 1) continue;
          const read = await page.evaluate(READ);
          const text = read.nodes.map((n) => n.text).join("") + "\n" + read.attrs.join("\n");
          if (lang === "es-AR") esText.set(name, text);
          if (lang !== "qps") continue;
          for (const f of unwrapped(read, Object.values(s))) faults.push(`${where}, ${name}: ${f}`);
          if (unpseudo(text) !== esText.get(name)) faults.push(`${where}, ${name}: unwrapped, qps shows ${unpseudo(text)}\n  es-AR shows ${esText.get(name)}`);
        }
        if (lang === "qps") {
          for (const [name, view, s, prep] of SCREENS) {
            await page.keyboard.press("Escape");
            await page.evaluate((v) => window.vtac.show(v), view);
            await host.show(s);
            if (prep) await page.evaluate(prep);
            await settle(page);
            for (const f of await TABS(page)) faults.push(`${where}, ${name}: ${f}`);
            await page.evaluate(() => { for (const e of document.querySelectorAll("*")) { e.scrollTop = 0; e.scrollLeft = 0; } });
          }
        }
        await host.done();
      }
    }
    t.diagnostic(`${SCREENS.length} screens × ${MINIMUM.length} scales × 4 languages`);
    assert.deepEqual(faults, []);
  });

  const catalogs = Object.fromEntries(LANGS.map((l) => [l, JSON.parse(rawCatalog(l))]));
  const text = (lang, key, args = {}) => catalogs[lang][key].replace(/\{([A-Za-z]+)\}/g, (m, n) => args[n]);
  const langChanges = () => {
    window.__langs = [];
    new MutationObserver(() => window.__langs.push(document.documentElement.lang))
      .observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
  };

  test("a state that names another language switches the page in place: open answers, scroll, focus and the dialog stay", async () => {
    const host = await openIn("es-AR", { context: { viewport: { width: 884, height: 561 } } });
    const { page } = host;
    const s = state({ gameRunning: true, linked: true });
    await push(page, s);
    await page.click('.nav-btn[data-view="ayuda"]');
    await page.evaluate(() => { for (const d of document.querySelectorAll(".faq details")) d.open = true; });
    await page.focus(".faq details:nth-child(4) summary");
    const scroll = await page.evaluate(() => { const m = document.querySelector(".main"); m.scrollTop = 180; return m.scrollTop; });
    assert.ok(scroll > 0, "the section scrolls");
    const n = (await posted(page)).length;
    await push(page, { ...s, lang: "pt-BR" });
    await page.waitForFunction(() => document.documentElement.lang === "pt-BR");
    const ayuda = () => page.evaluate(() => ({
      scroll: document.querySelector(".main").scrollTop,
      focus: document.activeElement === document.querySelectorAll(".faq summary")[3],
      open: [...document.querySelectorAll(".faq details")].map((d) => d.open).join(),
      question: document.querySelectorAll(".faq summary")[3].textContent,
      title: document.querySelector("#view-ayuda h2").textContent,
      hero: document.getElementById("hero-title").textContent,
    }));
    assert.deepEqual(await ayuda(), { scroll, focus: true, open: "true,true,true,true,true", question: text("pt-BR", "help.closedWindow.q"),
      title: text("pt-BR", "help.title"), hero: text("pt-BR", "state.active.title") });

    // The dialog, open with its focus, through a switch to English and back to the page's own es-AR.
    await page.click('.nav-btn[data-view="ajustes"]');
    await page.click("#btn-unlink");
    const dialog = () => page.evaluate(() => ({
      open: !document.getElementById("modal").hidden, inert: document.querySelector(".app").inert,
      focus: document.activeElement.id, title: document.getElementById("modal-title").textContent,
      ok: document.getElementById("modal-ok").textContent, lang: document.documentElement.lang,
    }));
    for (const lang of ["en", "es-AR"]) {
      await push(page, { ...s, lang });
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      assert.deepEqual(await dialog(), { open: true, inert: true, focus: "modal-cancel", title: text(lang, "dialog.unlink.title"),
        ok: text(lang, "dialog.unlink.ok"), lang }, lang);
    }
    await page.click("#modal-ok");
    assert.deepEqual((await posted(page)).slice(n), ['{"cmd":"unlink"}'], "switching sends nothing; the dialog still works");
    await host.done();
  });

  test("Idioma: the host's choice is shown, a choice made sends setLanguage", async () => {
    const host = await openIn("pt-BR");
    const { page } = host;
    await page.click('.nav-btn[data-view="ajustes"]');
    for (const [language, shown] of [["en", "en"], ["auto", "auto"], ["pt-BR", "pt-BR"], ["es-AR", "es-AR"], ["tlh", "auto"], [undefined, "auto"]]) {
      await host.show(state({ language }));
      assert.equal(await page.inputValue("#language"), shown, String(language));
    }
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#language option")].map((o) => [o.value, o.textContent, o.lang])),
      [["auto", text("pt-BR", "settings.language.auto"), ""], ["es-AR", "Español", "es-AR"], ["pt-BR", "Português", "pt-BR"], ["en", "English", "en"]]);
    const n = (await posted(page)).length;
    for (const choice of ["en", "auto", "es-AR"]) await page.selectOption("#language", choice);
    assert.deepEqual((await posted(page)).slice(n),
      ['{"cmd":"setLanguage","text":"en"}', '{"cmd":"setLanguage","text":"auto"}', '{"cmd":"setLanguage","text":"es-AR"}']);
    // Until the host says so, the page stays in its language.
    assert.equal(await page.evaluate(() => document.documentElement.lang), "pt-BR");
    await host.done();
  });

  test("the language the host names last wins; each catalog is fetched once; one that cannot load changes nothing", async () => {
    const host = await openIn("es-AR");
    const { page, context } = host;
    await page.evaluate(langChanges);
    const asked = [];
    let release;
    const held = new Promise((r) => { release = r; });
    await context.route(ORIGIN + "i18n/pt-BR.json", async (route) => { asked.push("pt-BR"); await held; return route.fallback(); });
    await context.route(ORIGIN + "i18n/xx.json", (route) => { asked.push("xx"); return route.fulfill({ status: 200, body: "{\"nav.home\": " }); });
    await context.route(ORIGIN + "i18n/yy.json", (route) => { asked.push("yy"); return route.fulfill({ status: 200, body: "{\"nav.home\": 5}" }); });
    await push(page, state({ lang: "pt-BR" }));
    await push(page, state({ lang: "en" }));
    await page.waitForFunction(() => document.documentElement.lang === "en");
    const late = page.waitForResponse(ORIGIN + "i18n/pt-BR.json");
    release();
    await late;
    // The late answer must not switch the page: wait (bounded) for the switch it would make.
    await assert.rejects(page.waitForFunction(() => window.__langs.includes("pt-BR"), null, { timeout: 1000 }));
    await push(page, state({ lang: "pt-BR" }));
    await page.waitForFunction(() => document.documentElement.lang === "pt-BR");
    assert.equal(await page.textContent("#hero-title"), text("pt-BR", "state.active.title"));
    // Broken catalogs and names that are no file's: the page stays as it is.
    const before = await page.evaluate(() => document.body.innerHTML);
    for (const lang of ["xx", "yy", "../app", "", 7]) {
      const answered = typeof lang === "string" && /^[a-z]+$/.test(lang) ? page.waitForResponse(ORIGIN + `i18n/${lang}.json`) : null;
      await push(page, state({ lang }));
      if (answered) await answered;
    }
    await push(page, state({ lang: "pt-BR" }));
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);
    assert.deepEqual(asked, ["pt-BR", "xx", "yy"]);
    assert.deepEqual(await page.evaluate(() => window.__langs), ["en", "pt-BR"]);
    await host.done();
  });

  test("dates, times, numbers and lists in each language's forms", async () => {
    // 14:05 in Buenos Aires on 2026-12-19.
    const T = Date.UTC(2026, 11, 19, 17, 6, 0);
    const FORMS = [
      ["es-AR", "hoy a las 14:05", "el 18/12 a las 13:42", "1.412", "6.504", "y"],
      ["pt-BR", "hoje às 14:05", "em 18/12 às 13:42", "1.412", "6.504", "e"],
      ["en", "today at 2:05 PM", "on 12/18 at 1:42 PM", "1,412", "6,504", ", and"],
    ];
    for (const [lang, today, otherDay, processes, others, and] of FORMS) {
      const host = await openIn(lang, { clock: T, context: { timezoneId: "America/Argentina/Buenos_Aires" } });
      const { page } = host;
      const read = () => page.evaluate(() => Object.fromEntries(["offline-contact", "report-when", "report-asked", "count-processes",
        "update-line", "stat-link-l", "offline-next"].map((id) => [id, document.getElementById(id).textContent.replace(/\u202f/g, " ")])));
      await host.show(state({ state: "offline", lastContact: T - 60000, nextTry: T + 300000, selfUpdate: true, updateResult: "noRelease",
        updateChecked: T - 60000, lastReport: Date.UTC(2026, 11, 18, 16, 42), reportChecks: ["drivers", "system", "processes"],
        reportOtherChecks: 6504, reportProcesses: 1412 }));
      let got = await read();
      const check = (key, args) => text(lang, key, args);
      const list = ["drivers", "system", "processes"].map((c) => check("report.check." + c)).concat(check("report.otherChecks.other", { n: others }));
      assert.deepEqual(got, {
        "offline-contact": check("offline.contact", { when: today }),
        "report-when": check("report.when", { when: otherDay }),
        "report-asked": check("report.asked", { checks: list.slice(0, -1).join(", ") + (and.startsWith(",") ? and : " " + and) + " " + list.at(-1) }),
        "count-processes": processes,
        "update-line": check("update.noRelease") + " " + check("update.checked", { when: today }),
        "stat-link-l": check("stats.connection"),
        "offline-next": check("offline.retryIn", { wait: check("time.minutes", { n: 5 }) }),
      }, lang);
      await host.show(state({ lastBeat: T - 30000 }));
      got = await read();
      assert.equal(got["stat-link-l"], check("stats.connectionAge", { age: check("time.secondsAgo", { n: 30 }) }), lang);
      await host.done();
    }
  });
});
