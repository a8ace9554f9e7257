// Veltrano AC window page: renders the state the host pushes (vtac.update) and posts the
// user's commands to the host. Outside the host it shows a sample state for design work.
"use strict";

(function () {
  // The home view's rows by state: catalog keys of the badge, the sidebar, the title and the
  // line (the offline row has the words of a failure of no known kind), its icon and art.
  const ROWS = {
    starting: { badge: "state.starting.badge", side: "state.starting.side", title: "state.starting.title",
      body: "state.starting.body", icon: "circle-notch", art: "" },
    pairing: { badge: "state.pairing.badge", side: "state.pairing.side", title: "state.pairing.title",
      body: "state.pairing.body", icon: "link", art: "img/vincular.png" },
    active: { badge: "state.active.badge", side: "state.active.side", title: "state.active.title",
      body: "state.active.body", icon: "shield-check", art: "img/protegido.png" },
    offline: { badge: "kind.none.label", side: "kind.none.label", title: "kind.none.title",
      body: "state.offline.body", icon: "wifi-slash", art: "img/sin-conexion.png" },
  };
  // Each kind of failure (errorKind): its words are kind.<k>.title (the home view's title,
  // which is also the tray's status line) and kind.<k>.label (the badge, the sidebar and the
  // "Conexión" card); here the card's tone, the badge's icon and the key of the home view's
  // line ("manual": for a copy that does not update itself). A kind not listed here has the
  // words of the offline row.
  const KINDS = {
    network: { tone: "bad", icon: "wifi-slash", body: "state.offline.body" },
    unreachable: { tone: "bad", icon: "wifi-slash", body: "home.kind.unreachable.body" },
    secure: { tone: "bad", icon: "warning", body: "home.kind.secure.body" },
    server: { tone: "warn", icon: "warning", body: "home.kind.server.body" },
    outdated: { tone: "warn", icon: "warning", body: "home.kind.outdated.body", manual: "home.kind.outdated.manual" },
    other: { tone: "bad", icon: "warning", body: "home.kind.other.body" },
  };
  // Why the PC has to be linked again (pairReason): pair.reason.<reason>.
  const REASONS = ["rejected", "unlinked"];
  // The checks the service can ask for, in the player's words: report.check.<name>.
  const CHECKS = ["processes", "modules", "drivers", "system", "integrity", "handles", "overlays", "devices"];
  // The counts of the last report: [element, state key]; -1 is a count the report does not tell.
  const COUNTS = [
    ["count-processes", "reportProcesses"],
    ["count-modules", "reportModules"],
    ["count-drivers", "reportDrivers"],
    ["count-devices", "reportInputDevices"],
    ["count-findings", "reportFindings"],
  ];
  // The system facts: the row, its state key, the value that is safe (a green check), and
  // for the other value a yellow chip when the player may want to act on it ("warn") or a
  // neutral one when it is only information or common on PCs (""). Their words are
  // report.fact.<name>.on, .off (in the gender of the name) and .note (what the value that
  // is not safe means for the player).
  const FACTS = [
    { name: "testSigning", key: "sysTestSigning", safe: "off", tone: "warn" },
    { name: "hvci", key: "sysHvci", safe: "on", tone: "" },
    { name: "secureBoot", key: "sysSecureBoot", safe: "on", tone: "" },
    { name: "kernelDebugger", key: "sysKernelDebugger", safe: "off", tone: "warn" },
    { name: "gameDebugger", key: "sysGameDebugger", safe: "off", tone: "warn" },
    { name: "tpm2", key: "sysTpm2", safe: "on", tone: "" },
    { name: "kernelDma", key: "sysKernelDma", safe: "on", tone: "" },
    { name: "driverBlocklist", key: "sysDriverBlocklist", safe: "on", tone: "" },
  ];
  const TONES = ["good", "bad", "warn"];
  const COPIED_MS = 1800;
  // The updater's phases in which a check or an install runs (a downloaded version that
  // waits for the game to close is not one).
  const UPDATE_BUSY = ["checking", "downloading", "installing"];
  const LONG_CODE = 20; // characters; a longer pairing code may scroll in its box
  // The player's choices of language (the "language" of the state).
  const CHOICES = ["auto", "es-AR", "pt-BR", "en"];

  const $ = (id) => document.getElementById(id);
  const host = window.chrome && window.chrome.webview ? window.chrome.webview : null;

  let last = null; // the last state rendered
  let beat = 0; // its heartbeat time, ms since 1970 UTC
  let copyTimer = 0;
  let copyErrorTimer = 0;
  let nextTry = 0; // while offline: the next attempt, ms since 1970 UTC
  let contact = 0; // the last normal answer of the service, ms since 1970 UTC
  let codeCopied = false; // the copy buttons say "¡Copiado!" for a moment
  let errorCopied = false;

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // The texts. The catalog the page starts with is its own es-AR one, read from the document
  // (the texts of the data-i18n elements, the #texts template and the data-i18n-<attribute>
  // values), so that nothing is fetched for it, inside the host or opened as a file. Another
  // catalog comes from i18n/<lang>.json when a state names it in "lang"; a key missing from
  // it keeps its es-AR text.
  const BASE_LANG = "es-AR";
  const LANG_NAME = /^[a-z]{2,3}(-[A-Z]{2})?$/;
  // The attributes with texts: data-i18n-<attribute> names the key of <attribute>'s text.
  const ATTRS = ["aria-label", "title", "alt", "placeholder"];
  const attrHolders = document.querySelectorAll(ATTRS.map((a) => "[data-i18n-" + a + "]").join(", "));
  const base = readCatalog();
  let lang = BASE_LANG; // the catalog in use
  let texts = base;
  let asked = BASE_LANG; // the last "lang" of a state
  const catalogs = new Map([[BASE_LANG, Promise.resolve(base)]]); // lang -> its catalog, or null

  // An element's text as a catalog value: its text nodes, and {name} for each data-arg child
  // (an element kept as it is, such as a bold name or a value the page fills in).
  function readText(el) {
    let out = "";
    for (const n of el.childNodes) {
      if (n.nodeType === Node.TEXT_NODE) out += n.data;
      else if (n.nodeType === Node.ELEMENT_NODE && n.hasAttribute("data-arg")) out += "{" + n.getAttribute("data-arg") + "}";
    }
    return out;
  }

  function readCatalog() {
    const out = {};
    for (const e of document.querySelectorAll("[data-i18n]")) out[e.getAttribute("data-i18n")] = readText(e);
    for (const e of $("texts").content.querySelectorAll("[data-i18n]")) out[e.getAttribute("data-i18n")] = e.textContent;
    for (const e of attrHolders) {
      for (const a of ATTRS) if (e.hasAttribute("data-i18n-" + a)) out[e.getAttribute("data-i18n-" + a)] = e.getAttribute(a) || "";
    }
    return out;
  }

  // The text of `key` in the catalog in use, with each {name} of `args` filled in.
  function t(key, args) {
    const text = has(texts, key) ? texts[key] : has(base, key) ? base[key] : key;
    if (!args) return text;
    return text.replace(/\{([A-Za-z]+)\}/g, (m, name) => (has(args, name) ? String(args[name]) : m));
  }

  // Writes a catalog value into an element: the text after its icons, with its data-arg
  // children moved to their places in the value.
  function fill(el, value) {
    if (readText(el) === value) return;
    const args = new Map();
    for (const c of el.children) if (c.hasAttribute("data-arg")) args.set(c.getAttribute("data-arg"), c);
    for (const n of [...el.childNodes]) {
      if (n.nodeType === Node.TEXT_NODE || (n.nodeType === Node.ELEMENT_NODE && n.hasAttribute("data-arg"))) n.remove();
    }
    value.split(/\{([A-Za-z]+)\}/).forEach((part, i) => {
      if (i % 2 === 1) {
        if (args.has(part)) el.appendChild(args.get(part));
      } else if (part) {
        el.appendChild(document.createTextNode(part));
      }
    });
  }

  function applyTexts() {
    setAttr(document.documentElement, "lang", lang);
    for (const e of document.querySelectorAll("[data-i18n]")) fill(e, t(e.getAttribute("data-i18n")));
    for (const e of attrHolders) {
      for (const a of ATTRS) if (e.hasAttribute("data-i18n-" + a)) setAttr(e, a, t(e.getAttribute("data-i18n-" + a)));
    }
  }

  // A catalog as a file holds: an object of strings.
  function catalogOf(v) {
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    return Object.values(v).every((x) => typeof x === "string") ? v : null;
  }

  // Switches to the catalog of `name` once it is loaded, unless a later state named another
  // one by then; a catalog that cannot be loaded leaves the page in the language it shows.
  function useLanguage(name) {
    if (typeof name !== "string" || name === asked) return;
    asked = name;
    if (!catalogs.has(name)) {
      catalogs.set(name, !LANG_NAME.test(name) ? Promise.resolve(null) : fetch("i18n/" + name + ".json")
        .then((r) => (r.ok ? r.json() : null))
        .then(catalogOf, () => null));
    }
    catalogs.get(name).then((c) => {
      if (!c || asked !== name || lang === name) return;
      lang = name;
      texts = c;
      applyTexts();
      drawCopyLabels();
      if (last) update(last);
    });
  }

  // Intl formats of the catalog in use. Times read as the players of each language write
  // them: "14:05" in es-AR and pt-BR (ICU's es-AR would say "2:05 p. m."), "2:05 PM" in en. A
  // name Intl does not know formats as es-AR.
  const TWELVE_HOURS = ["en"];
  let formats = null;
  function fmt() {
    if (formats && formats.lang === lang) return formats;
    let loc = BASE_LANG;
    try {
      if (Intl.DateTimeFormat.supportedLocalesOf(lang).length) loc = lang;
    } catch (e) {
      // not a language tag: es-AR
    }
    const clock = TWELVE_HOURS.includes(lang) ? { hour: "numeric", hourCycle: "h12" } : { hour: "2-digit", hourCycle: "h23" };
    formats = {
      lang: lang,
      time: new Intl.DateTimeFormat(loc, Object.assign({ minute: "2-digit" }, clock)),
      date: new Intl.DateTimeFormat(loc, { day: "2-digit", month: "2-digit" }),
      number: new Intl.NumberFormat(loc),
      list: new Intl.ListFormat(loc, { type: "conjunction" }),
    };
    return formats;
  }
  const num = (n) => fmt().number.format(n);

  function send(cmd, extra) {
    const text = JSON.stringify(Object.assign({ cmd: cmd }, extra || {}));
    if (host) host.postMessage(text);
    else console.log("comando: " + text);
  }

  function paint(el) {
    const url = 'url("icons/' + el.getAttribute("data-icon") + '.svg")';
    if (el.style.getPropertyValue("mask-image") === url) return;
    el.style.setProperty("-webkit-mask-image", url);
    el.style.setProperty("mask-image", url);
  }

  function setText(id, text) {
    const el = $(id);
    if (el.textContent !== text) el.textContent = text;
  }

  // The setters below touch the document only when the value differs, so that rendering
  // the same state again changes nothing.
  function setAttr(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }
  function setClass(el, name, on) {
    if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
  }
  function setHidden(el, hidden) {
    if (el.hidden !== hidden) el.hidden = hidden;
  }
  function setFlag(el, name, on) {
    if (el.hasAttribute(name) !== on) el.toggleAttribute(name, on);
  }
  function setStyle(el, name, value) {
    if (el.style.getPropertyValue(name) !== value) el.style.setProperty(name, value);
  }

  // "K7Q-4M2" -> "Código de vinculación: K 7 Q - 4 M 2".
  // The code's characters apart, so that a screen reader reads them one by one.
  const codeLabel = (code) => t("a11y.codeLabel", { code: [...code].join(" ") });

  // A checklist item: ticked or not, seen and spoken.
  function setCheck(id, on) {
    setClass($(id), "ok", on);
    setAttr($(id).querySelector(".chk-mark"), "aria-label", t(on ? "a11y.checkDone" : "a11y.checkPending"));
  }

  function setCard(id, text, tone) {
    const card = $(id);
    for (const t of TONES) setClass(card, t, t === tone);
    setText(id + "-v", text);
  }

  // Whole seconds since the heartbeat, halves up, never below 0.
  function age(ms) {
    const s = Math.max(0, Math.floor((Date.now() - ms) / 1000 + 0.5));
    if (s < 5) return t("time.justNow");
    if (s < 60) return t("time.secondsAgo", { n: num(s) });
    return t("time.minutesAgo", { n: num(Math.floor(s / 60 + 0.5)) });
  }

  // The kind of failure of `s` with its words, or none outside offline.
  function failure(s) {
    if (s.state !== "offline" || !has(KINDS, s.errorKind)) return null;
    const k = KINDS[s.errorKind];
    return Object.assign({ title: t("kind." + s.errorKind + ".title"), label: t("kind." + s.errorKind + ".label") }, k);
  }

  function drawConnection() {
    if (!last) return;
    const st = last.state;
    setText("stat-link-l", st === "active" && beat !== 0 ? t("stats.connectionAge", { age: age(beat) }) : t("stats.connection"));
    const k = failure(last);
    // A pairing code comes from the service: while pairing, it answers.
    if (st === "active" || st === "pairing") setCard("stat-link", t("stats.connected"), "good");
    else if (st === "offline") setCard("stat-link", k ? k.label : t("kind.none.label"), k ? k.tone : "bad");
    else setCard("stat-link", t("stats.connecting"), "");
  }

  // "hoy a las 13:42", or "el 18/12 a las 13:42" on another day (local time), in the
  // language in use.
  function when(ms) {
    const d = new Date(ms);
    const time = fmt().time.format(d);
    if (d.toDateString() === new Date().toDateString()) return t("time.today", { time: time });
    return t("time.otherDay", { date: fmt().date.format(d), time: time });
  }

  // The last report, in the section "Lo que envió esta PC" (opened from "Qué revisa").
  function drawReport(s) {
    const at = s.lastReport || 0;
    setText("report-when", at ? t("report.when", { when: when(at) }) : t("report.none"));
    setHidden($("report-none"), !!at);
    setHidden($("report-body"), !at);
    if (!at) return;
    const checks = Array.isArray(s.reportChecks) ? s.reportChecks : [];
    const wanted = checks.filter((c) => CHECKS.includes(c)).map((c) => t("report.check." + c));
    // Names this version does not know come as a count alone.
    const n = s.reportOtherChecks > 0 ? s.reportOtherChecks : 0;
    const others = n === 1 ? t("report.otherChecks.one") : t("report.otherChecks.other", { n: num(n) });
    setText("report-asked", wanted.length ? t("report.asked", { checks: fmt().list.format(n ? wanted.concat(others) : wanted) })
      : n ? t("report.askedOnly", { checks: others }) : t("report.askedNone"));
    for (const [id, key] of COUNTS) {
      const n = s[key];
      const known = typeof n === "number" && n >= 0;
      setText(id, known ? num(n) : t("report.unknown"));
      setClass($(id), "unknown", !known);
    }
    const copy = !!s.reportCopy;
    if ($("btn-report-open").disabled !== !copy) $("btn-report-open").disabled = !copy;
    setHidden($("report-copy"), copy);
    setHidden($("facts-none"), checks.includes("system"));
    for (const f of FACTS) {
      const v = s[f.key];
      const known = v === "on" || v === "off";
      const safe = known && v === f.safe;
      const id = "fact-" + f.name;
      setText(id + "-state", known ? t("report.fact." + f.name + "." + v) : t("report.facts.unknown"));
      setClass($(id + "-state"), "good", safe);
      setClass($(id + "-state"), "warn", known && !safe && f.tone === "warn");
      setHidden($(id + "-note"), !known || safe);
      setText(id + "-note", known && !safe ? t("report.fact." + f.name + ".note") : "");
    }
  }

  // The countdown to the next attempt and the last contact, while offline.
  function drawRetry() {
    if (!last || last.state !== "offline") return;
    const left = nextTry ? Math.ceil((nextTry - Date.now()) / 1000) : 0;
    // Over a minute and a half, whole minutes rounded up (300 s: "5 min").
    const wait = left > 90 ? t("time.minutes", { n: num(Math.ceil(left / 60)) }) : t("time.seconds", { n: num(left) });
    setText("offline-next", !nextTry ? "" : left > 0 ? t("offline.retryIn", { wait: wait }) : t("offline.retrying"));
    const busy = !!nextTry && left <= 0;
    if ($("btn-retry").disabled !== busy) $("btn-retry").disabled = busy;
    setText("offline-contact", contact ? t("offline.contact", { when: when(contact) }) : t("offline.noContact"));
  }

  function update(s) {
    useLanguage(s.lang);
    const r = has(ROWS, s.state) ? ROWS[s.state] : ROWS.starting;
    let row = { badge: t(r.badge), side: t(r.side), title: t(r.title), body: t(r.body), icon: r.icon, art: r.art };
    const k = failure(s);
    if (k) {
      const body = t(s.errorKind === "outdated" && !s.selfUpdate ? k.manual : k.body);
      row = Object.assign(row, { badge: k.label, side: k.label, icon: k.icon, title: k.title, body: body });
    }
    // The technical details belong to the state they were opened in.
    if (last && (last.state !== s.state || last.errorKind !== s.errorKind)) $("tech").open = false;
    setAttr(document.body, "data-state", String(s.state));

    setText("hero-badge-text", row.badge);
    const icon = $("hero-badge-icon");
    setAttr(icon, "data-icon", row.icon);
    paint(icon);
    setText("hero-title", row.title);
    setText("hero-body", row.body);

    const art = $("hero-char");
    if (row.art) {
      setAttr(art, "src", row.art);
    } else if (art.hasAttribute("src")) {
      art.removeAttribute("src");
    }

    const why = s.state === "pairing" && REASONS.includes(s.pairReason) ? t("pair.reason." + s.pairReason) : "";
    setHidden($("hero-reason"), !why);
    setText("hero-reason", why);

    const pairing = s.state === "pairing" && !!s.pairCode;
    setHidden($("pair"), !pairing);
    if (pairing) {
      setText("pair-code", s.pairCode);
      setAttr($("pair-code"), "aria-label", codeLabel(s.pairCode));
      // The style sheet sizes the code from its length so that it stays on one line.
      const chars = [...s.pairCode].length;
      setStyle($("pair-code"), "--chars", String(chars));
      setFlag($("pair-code"), "data-long", chars > LONG_CODE);
    }

    const err = s.state === "offline" && !!s.lastError;
    setHidden($("hero-error"), !err);
    setText("hero-error", err ? s.lastError : "");
    setHidden($("tech"), !err);
    const offline = s.state === "offline";
    setHidden($("offline"), !offline);
    // Retrying does not help a version the service refuses: its action is the update.
    const refused = offline && s.errorKind === "outdated";
    setHidden($("offline-row"), refused);
    setHidden($("offline-contact"), refused);
    nextTry = s.nextTry || 0;
    contact = s.lastContact || 0;

    // The polite live region says what changed: the title, and a new code while pairing.
    // It is written only when that differs, so a state rendered again says nothing.
    setText("announce", pairing ? row.title + ". " + codeLabel(s.pairCode) : row.title);

    setText("side-state", row.side);
    setText("side-version", t("side.version", { version: s.version || "" }));
    setText("info-version", s.version || "");
    setText("info-server", s.webBase || "");

    beat = s.lastBeat || 0;

    setCard("stat-game", t(s.gameRunning ? "stats.gameOpen" : "stats.gameClosed"), s.gameRunning ? "good" : "");
    setCard("stat-pc", t(s.linked ? "stats.pcLinked" : "stats.pcUnlinked"), s.linked ? "good" : "warn");

    last = s;
    drawConnection();
    drawRetry();
    drawUpdate(s);
    drawReport(s);

    setCheck("chk-open", true);
    setCheck("chk-linked", !!s.linked);
    setCheck("chk-online", s.state === "active");
    setCheck("chk-game", !!s.gameRunning);

    $("opt-autostart").checked = !!s.autostart;
    $("opt-notify").checked = !!s.notify;
    const choice = CHOICES.includes(s.language) ? s.language : "auto";
    if ($("language").value !== choice) $("language").value = choice;
    if ($("btn-unlink").disabled !== !s.linked) $("btn-unlink").disabled = !s.linked;
    // A PC that is no longer linked has nothing to unlink: a dialog left open
    // would send "unlink" for it.
    if (!s.linked && !$("modal").hidden) closeModal();
  }

  // The Ajustes line about updates, in the player's words.
  function updateLine(s) {
    const offer = s.updateOffer ? t("update.offer", { version: s.updateOffer }) : t("update.offerNew");
    if (s.update === "checking") return t("update.checking");
    if (s.update === "downloading" || s.update === "installing") return t("update.installing", { offer: offer });
    if (s.update === "waiting") return t("update.waiting", { offer: offer });
    if (!s.selfUpdate) return t("update.manual");
    // With the time of the check, so that every check changes the line.
    const at = s.updateChecked ? " " + t("update.checked", { when: when(s.updateChecked) }) : "";
    if (s.updateResult === "upToDate") return (s.version ? t("update.upToDateVersion", { version: s.version }) : t("update.upToDate")) + at;
    if (s.updateResult === "noRelease") return t("update.noRelease") + at;
    // The host's own words for a failed update, as they come.
    if (s.updateResult === "failed" && s.updateFailure) return s.updateFailure + at;
    return t("update.idle");
  }

  function setButton(id, label, disabled) {
    setText(id + "-label", label);
    if ($(id).disabled !== disabled) $(id).disabled = disabled;
  }

  // "Actualizar ahora" in the outdated state and "Buscar actualizaciones" in Ajustes; a copy
  // that does not update itself opens the download page instead.
  function drawUpdate(s) {
    const busy = UPDATE_BUSY.includes(s.update);
    setHidden($("update-box"), !(s.state === "offline" && s.outdated));
    if (s.selfUpdate) {
      setButton("btn-update", t(busy ? "update.busy" : "update.now"), busy);
      setButton("btn-check", t(busy ? "update.checkBusy" : "update.check"), busy || s.update === "waiting");
    } else {
      setButton("btn-update", t("update.download"), false);
      setButton("btn-check", t("update.download"), false);
    }
    setText("update-line", updateLine(s));
  }

  // A click on an update button: the command, and the button off until the next state says
  // what runs, so that a second click sends nothing more.
  function updateClick(id, cmd) {
    if ($(id).disabled || !last) return;
    if (!last.selfUpdate) return send("openDownload");
    $(id).disabled = true;
    send(cmd);
  }

  // The sections a section opens from: their navigation button stays marked.
  const PARENT = { informe: "privacidad" };

  function show(name) {
    const nav = Object.prototype.hasOwnProperty.call(PARENT, name) ? PARENT[name] : name;
    for (const b of document.querySelectorAll(".nav-btn")) {
      const on = b.getAttribute("data-view") === nav;
      b.classList.toggle("active", on);
      if (on) b.setAttribute("aria-current", "page");
      else b.removeAttribute("aria-current");
    }
    for (const v of document.querySelectorAll(".view")) {
      v.classList.toggle("visible", v.id === "view-" + name);
    }
  }

  function drawCopyLabels() {
    setText("btn-copy-label", t(codeCopied ? "pair.copied" : "pair.copy"));
    setText("btn-copy-error-label", t(errorCopied ? "pair.copied" : "offline.copyError"));
  }

  function copied() {
    codeCopied = true;
    drawCopyLabels();
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => {
      codeCopied = false;
      drawCopyLabels();
    }, COPIED_MS);
  }

  // Writes `text` to the clipboard from the page, or asks the host to; then `done`.
  function copyText(text, done) {
    const fallback = () => {
      send("copy", { text: text });
      done();
    };
    try {
      if (!navigator.clipboard || !navigator.clipboard.writeText) return fallback();
      navigator.clipboard.writeText(text).then(done, fallback);
    } catch (e) {
      fallback();
    }
  }

  function copyCode() {
    copyText($("pair-code").textContent, copied);
  }

  function copyError() {
    copyText($("hero-error").textContent, () => {
      errorCopied = true;
      drawCopyLabels();
      clearTimeout(copyErrorTimer);
      copyErrorTimer = setTimeout(() => {
        errorCopied = false;
        drawCopyLabels();
      }, COPIED_MS);
    });
  }

  function openModal() {
    if ($("btn-unlink").disabled) return;
    $("modal").hidden = false;
    document.querySelector(".app").inert = true; // keeps focus and clicks inside the dialog
    $("modal-cancel").focus();
  }
  function closeModal() {
    $("modal").hidden = true;
    document.querySelector(".app").inert = false;
  }

  window.vtac = { update: update, show: show };

  for (const el of document.querySelectorAll("[data-icon]")) paint(el);
  // A checklist mark is one picture to assistive technology, named by its state.
  for (const el of document.querySelectorAll(".chk-mark")) {
    el.setAttribute("role", "img");
    el.setAttribute("aria-label", t("a11y.checkPending"));
  }

  for (const b of document.querySelectorAll(".nav-btn")) {
    b.addEventListener("click", () => show(b.getAttribute("data-view")));
  }
  $("btn-pair").addEventListener("click", () => send("openPairPage"));
  $("btn-copy").addEventListener("click", copyCode);
  $("btn-copy-error").addEventListener("click", copyError);
  $("btn-retry").addEventListener("click", () => send("retry"));
  $("opt-autostart").addEventListener("change", (e) => send("setAutostart", { value: e.target.checked }));
  $("opt-notify").addEventListener("change", (e) => send("setNotify", { value: e.target.checked }));
  $("language").addEventListener("change", (e) => send("setLanguage", { text: e.target.value }));
  $("btn-logs").addEventListener("click", () => send("openLogs"));
  $("btn-licenses").addEventListener("click", () => send("openLicenses"));
  $("btn-web").addEventListener("click", () => send("openWeb"));
  $("btn-discord").addEventListener("click", () => send("openDiscord"));
  $("btn-update").addEventListener("click", () => updateClick("btn-update", "updateNow"));
  $("btn-check").addEventListener("click", () => updateClick("btn-check", "checkUpdates"));
  $("btn-sent").addEventListener("click", () => show("informe"));
  $("btn-report-back").addEventListener("click", () => show("privacidad"));
  $("btn-report-open").addEventListener("click", () => send("openReport"));
  // Each button names its Windows Security page by a fixed key; the host knows the address.
  for (const b of document.querySelectorAll("[data-security]")) {
    b.addEventListener("click", () => send("openSecurity", { text: b.getAttribute("data-security") }));
  }
  $("btn-unlink").addEventListener("click", openModal);
  $("modal-cancel").addEventListener("click", closeModal);
  $("modal-ok").addEventListener("click", () => {
    closeModal();
    if (last && !last.linked) return;
    send("unlink");
    show("inicio");
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") closeModal();
  });
  document.addEventListener("contextmenu", (e) => e.preventDefault());

  setInterval(() => {
    drawConnection();
    drawRetry();
  }, 1000);

  if (host) {
    send("ready");
  } else {
    const q = new URLSearchParams(location.search).get("estado");
    const st = q || "active";
    update({
      state: st,
      pairCode: "K7Q-4M2",
      pairUrl: "",
      gameRunning: st === "active",
      lastError: st === "offline" ? "Post \"https://veltrano.gg/webhooks/ac/client/heartbeat\": tiempo de espera agotado" : "",
      lastBeat: Date.now() - 3000,
      version: "0.1.0-diseño",
      autostart: true,
      linked: st !== "pairing",
      webBase: "https://veltrano.gg",
      errorKind: st === "offline" ? "network" : "",
      nextTry: st === "offline" ? Date.now() + 12000 : 0,
      lastContact: Date.now() - 180000,
      pairReason: "",
      outdated: false,
      update: "idle",
      updateOffer: "",
      updateResult: "",
      updateFailure: "",
      selfUpdate: true,
      notify: true,
      lastReport: st === "pairing" ? 0 : Date.now() - 240000,
      reportCopy: true,
      reportChecks: ["devices", "drivers", "handles", "modules", "overlays", "processes", "system"],
      reportProcesses: 412,
      reportModules: 96,
      reportDrivers: 187,
      reportInputDevices: 4,
      reportFindings: 0,
      sysTestSigning: "off",
      sysHvci: "on",
      sysSecureBoot: "on",
      sysKernelDebugger: "off",
      sysGameDebugger: "unknown",
      sysTpm2: "on",
      sysKernelDma: "off",
      sysDriverBlocklist: "on",
    });
  }
})();
