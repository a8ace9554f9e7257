// Veltrano AC window page: renders the state the host pushes (vtac.update) and posts the
// user's commands to the host. Outside the host it shows a sample state for design work.
"use strict";

(function () {
  // Words for assistive technology only: the pairing code's spoken label, with the code's
  // characters apart so that a screen reader reads them one by one, and the checklist marks.
  const A11Y = {
    codeLabel: "Código de vinculación: {code}",
    checkDone: "Listo",
    checkPending: "Falta",
  };
  const ROWS = {
    starting: {
      badge: "Iniciando",
      icon: "circle-notch",
      side: "Iniciando…",
      title: "Iniciando Veltrano AC…",
      body: "Estamos conectando con Veltrano. Tarda unos segundos.",
      art: "",
    },
    pairing: {
      badge: "Falta vincular",
      icon: "link",
      side: "Falta vincular",
      title: "Vinculá esta PC",
      body: "Para que el anticheat sepa que sos vos, confirmá este código con tu cuenta de Veltrano.",
      art: "img/vincular.png",
    },
    active: {
      badge: "Protegido",
      icon: "shield-check",
      side: "Protegido",
      title: "Estás protegido",
      body: "Veltrano AC está abierto y conectado. Ya podés aceptar las partidas que lo exigen.",
      art: "img/protegido.png",
    },
    offline: {
      badge: "Sin conexión",
      icon: "wifi-slash",
      side: "Sin conexión",
      title: "Sin conexión con Veltrano",
      body: "Revisá tu internet. El anticheat vuelve a intentar solo; no hace falta que hagas nada más.",
      art: "img/sin-conexion.png",
    },
  };
  // Each kind of failure (errorKind) in the player's words: the home view's title, which is
  // also the tray's status line; the label of the badge, the sidebar and the "Conexión" card
  // with the card's tone; the badge's icon and the home view's line ("manual": for a copy that
  // does not update itself). A kind not listed here has the words of the offline row.
  const KINDS = {
    network: { title: "Sin conexión con Veltrano", label: "Sin conexión", tone: "bad", icon: "wifi-slash",
      body: ROWS.offline.body },
    unreachable: { title: "Veltrano no responde", label: "No responde", tone: "bad", icon: "wifi-slash",
      body: "El servidor de Veltrano no contesta. Suele ser algo pasajero: el anticheat vuelve a intentar solo." },
    secure: { title: "Falló la conexión segura", label: "No segura", tone: "bad", icon: "warning",
      body: "Revisá que la fecha y la hora de Windows estén bien. Si lo están, puede ser tu antivirus o la red que usás. El anticheat vuelve a intentar solo." },
    server: { title: "Veltrano tiene un problema", label: "Con problemas", tone: "warn", icon: "warning",
      body: "Es un problema de Veltrano, no de tu PC ni de tu internet. El anticheat vuelve a intentar solo." },
    outdated: { title: "Hay que actualizar Veltrano AC", label: "Desactualizado", tone: "warn", icon: "warning",
      body: "Veltrano ya no acepta esta versión del anticheat. Actualizalo para volver a jugar las partidas que lo exigen.",
      manual: "Veltrano ya no acepta esta versión del anticheat. Bajá la última desde la página de descargas e instalala para volver a jugar." },
    other: { title: "Algo falló en esta PC", label: "Falla en la PC", tone: "bad", icon: "warning",
      body: "Algo en esta PC no dejó conectar con Veltrano. El anticheat vuelve a intentar solo; si sigue pasando, mandá los registros a soporte desde Ajustes." },
  };
  // Why the PC has to be linked again (pairReason).
  const REASONS = {
    rejected: "Veltrano ya no reconoce esta PC: se quitó desde la web o venció el vínculo. Vinculala de nuevo con este código.",
    unlinked: "Desvinculaste esta PC. Para volver a jugar partidas que exigen el AC, vinculala con este código.",
  };
  // The checks the service can ask for, in the player's words.
  const CHECKS = {
    processes: "los programas abiertos",
    modules: "los módulos del juego",
    drivers: "los drivers",
    system: "la seguridad de Windows",
    integrity: "que el juego no esté modificado",
    handles: "los programas que acceden al juego",
    overlays: "las ventanas sobre el juego",
    devices: "los dispositivos de entrada",
  };
  // The counts of the last report: [element, state key]; -1 is a count the report does not tell.
  const COUNTS = [
    ["count-processes", "reportProcesses"],
    ["count-modules", "reportModules"],
    ["count-drivers", "reportDrivers"],
    ["count-devices", "reportInputDevices"],
    ["count-findings", "reportFindings"],
  ];
  // The system facts: the row, its state key, its words for "on" and "off" (in the gender of
  // its name), the value that is safe (a green check), and for the other value the note that
  // says what it means for the player, with a yellow chip when the player may want to act on
  // it ("warn") or a neutral one when it is only information or common on PCs ("").
  const COMMON_OFF = "Muchas PCs lo tienen desactivado. Para jugar con Veltrano no hace falta que lo actives.";
  const FACTS = [
    { id: "fact-testSigning", key: "sysTestSigning", on: "activada", off: "desactivada", safe: "off", tone: "warn",
      note: "Conviene desactivarla si no estás probando drivers propios." },
    { id: "fact-hvci", key: "sysHvci", on: "activada", off: "desactivada", safe: "on", tone: "",
      note: "Muchas PCs la tienen desactivada. Para jugar con Veltrano no hace falta que la actives." },
    { id: "fact-secureBoot", key: "sysSecureBoot", on: "activado", off: "desactivado", safe: "on", tone: "", note: COMMON_OFF },
    { id: "fact-kernelDebugger", key: "sysKernelDebugger", on: "activado", off: "desactivado", safe: "off", tone: "warn",
      note: "Si no estás depurando Windows, conviene desactivarlo." },
    { id: "fact-gameDebugger", key: "sysGameDebugger", on: "conectado", off: "ninguno", safe: "off", tone: "warn",
      note: "Si no lo conectaste vos, cerrá el programa que está enganchado al juego." },
    { id: "fact-tpm2", key: "sysTpm2", on: "activado", off: "desactivado", safe: "on", tone: "", note: COMMON_OFF },
    { id: "fact-kernelDma", key: "sysKernelDma", on: "activada", off: "desactivada", safe: "on", tone: "",
      note: "Depende del hardware de la PC. Es solo un dato: no tenés que hacer nada." },
    { id: "fact-driverBlocklist", key: "sysDriverBlocklist", on: "activada", off: "desactivada", safe: "on", tone: "",
      note: "Es solo un dato. Si querés, la podés activar desde Windows." },
  ];
  const UNKNOWN = "no se sabe";
  const TONES = ["good", "bad", "warn"];
  const COPY_LABEL = "Copiar código";
  const COPIED_LABEL = "¡Copiado!";
  const COPIED_MS = 1800;
  // The updater's phases in which a check or an install runs (a downloaded version that
  // waits for the game to close is not one).
  const UPDATE_BUSY = ["checking", "downloading", "installing"];
  const LONG_CODE = 20; // characters; a longer pairing code may scroll in its box

  const $ = (id) => document.getElementById(id);
  const host = window.chrome && window.chrome.webview ? window.chrome.webview : null;

  let last = null; // the last state rendered
  let beat = 0; // its heartbeat time, ms since 1970 UTC
  let copyTimer = 0;
  let copyErrorTimer = 0;
  let nextTry = 0; // while offline: the next attempt, ms since 1970 UTC
  let contact = 0; // the last normal answer of the service, ms since 1970 UTC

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
  const codeLabel = (code) => A11Y.codeLabel.replace("{code}", [...code].join(" "));

  // A checklist item: ticked or not, seen and spoken.
  function setCheck(id, on) {
    setClass($(id), "ok", on);
    setAttr($(id).querySelector(".chk-mark"), "aria-label", on ? A11Y.checkDone : A11Y.checkPending);
  }

  function setCard(id, text, tone) {
    const card = $(id);
    for (const t of TONES) setClass(card, t, t === tone);
    setText(id + "-v", text);
  }

  // Whole seconds since the heartbeat, halves up, never below 0.
  function age(ms) {
    const s = Math.max(0, Math.floor((Date.now() - ms) / 1000 + 0.5));
    if (s < 5) return "recién";
    if (s < 60) return "hace " + s + " s";
    return "hace " + Math.floor(s / 60 + 0.5) + " min";
  }

  // The words of the kind of failure of `s`, or none outside offline.
  function failure(s) {
    if (s.state !== "offline") return null;
    return Object.prototype.hasOwnProperty.call(KINDS, s.errorKind) ? KINDS[s.errorKind] : null;
  }

  function drawConnection() {
    if (!last) return;
    const st = last.state;
    setText("stat-link-l", st === "active" && beat !== 0 ? "Conexión · " + age(beat) : "Conexión");
    const k = failure(last);
    // A pairing code comes from the service: while pairing, it answers.
    if (st === "active" || st === "pairing") setCard("stat-link", "Conectado", "good");
    else if (st === "offline") setCard("stat-link", k ? k.label : "Sin conexión", k ? k.tone : "bad");
    else setCard("stat-link", "Conectando…", "");
  }

  const two = (n) => String(n).padStart(2, "0");
  // "hoy a las 13:42", or "el 18/12 a las 13:42" on another day (local time).
  function when(ms) {
    const d = new Date(ms);
    const now = new Date();
    const time = "a las " + two(d.getHours()) + ":" + two(d.getMinutes());
    if (d.toDateString() === now.toDateString()) return "hoy " + time;
    return "el " + two(d.getDate()) + "/" + two(d.getMonth() + 1) + " " + time;
  }

  // "a, b y c".
  function listWords(items) {
    if (items.length < 2) return items.join("");
    return items.slice(0, -1).join(", ") + " y " + items[items.length - 1];
  }

  // The last report, in the section "Lo que envió esta PC" (opened from "Qué revisa").
  function drawReport(s) {
    const at = s.lastReport || 0;
    setText("report-when", at ? "El último informe salió " + when(at) + "." : "Todavía no se envió ningún informe desde esta PC.");
    setHidden($("report-none"), !!at);
    setHidden($("report-body"), !at);
    if (!at) return;
    const checks = Array.isArray(s.reportChecks) ? s.reportChecks : [];
    const asked = checks.filter((c) => Object.prototype.hasOwnProperty.call(CHECKS, c)).map((c) => CHECKS[c]);
    // Names this version does not know come as a count alone.
    const n = s.reportOtherChecks > 0 ? s.reportOtherChecks : 0;
    const others = n === 1 ? "una revisión que esta versión no conoce" : n.toLocaleString("es-AR") + " revisiones que esta versión no conoce";
    setText("report-asked", asked.length ? "Veltrano pidió revisar " + listWords(n ? asked.concat(others) : asked) + "."
      : n ? "Veltrano pidió " + others + "." : "Veltrano no pidió ninguna revisión en particular.");
    for (const [id, key] of COUNTS) {
      const n = s[key];
      const known = typeof n === "number" && n >= 0;
      setText(id, known ? n.toLocaleString("es-AR") : UNKNOWN);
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
      setText(f.id + "-state", known ? f[v] : "no se pudo saber");
      setClass($(f.id + "-state"), "good", safe);
      setClass($(f.id + "-state"), "warn", known && !safe && f.tone === "warn");
      setHidden($(f.id + "-note"), !known || safe);
      setText(f.id + "-note", known && !safe ? f.note : "");
    }
  }

  // The countdown to the next attempt and the last contact, while offline.
  function drawRetry() {
    if (!last || last.state !== "offline") return;
    const left = nextTry ? Math.ceil((nextTry - Date.now()) / 1000) : 0;
    // Over a minute and a half, whole minutes rounded up (300 s: "5 min").
    const wait = left > 90 ? Math.ceil(left / 60) + " min" : left + " s";
    setText("offline-next", !nextTry ? "" : left > 0 ? "Reintentando en " + wait : "Reintentando…");
    const busy = !!nextTry && left <= 0;
    if ($("btn-retry").disabled !== busy) $("btn-retry").disabled = busy;
    setText("offline-contact", contact ? "Último contacto con Veltrano: " + when(contact) + "." : "Todavía no hubo contacto con Veltrano.");
  }

  function update(s) {
    let row = Object.prototype.hasOwnProperty.call(ROWS, s.state) ? ROWS[s.state] : ROWS.starting;
    const k = failure(s);
    if (k) {
      const body = s.errorKind === "outdated" && !s.selfUpdate ? k.manual : k.body;
      row = Object.assign({}, row, { badge: k.label, side: k.label, icon: k.icon, title: k.title, body: body });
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

    const why = s.state === "pairing" && Object.prototype.hasOwnProperty.call(REASONS, s.pairReason) ? REASONS[s.pairReason] : "";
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
    setText("side-version", "v" + (s.version || ""));
    setText("info-version", s.version || "");
    setText("info-server", s.webBase || "");

    beat = s.lastBeat || 0;

    setCard("stat-game", s.gameRunning ? "Abierto" : "Cerrado", s.gameRunning ? "good" : "");
    setCard("stat-pc", s.linked ? "Vinculada" : "Sin vincular", s.linked ? "good" : "warn");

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
    if ($("btn-unlink").disabled !== !s.linked) $("btn-unlink").disabled = !s.linked;
    // A PC that is no longer linked has nothing to unlink: a dialog left open
    // would send "unlink" for it.
    if (!s.linked && !$("modal").hidden) closeModal();
  }

  // The Ajustes line about updates, in the player's words.
  function updateLine(s) {
    const offer = s.updateOffer ? "la versión " + s.updateOffer : "la versión nueva";
    if (s.update === "checking") return "Buscando actualizaciones…";
    if (s.update === "downloading" || s.update === "installing")
      return "Se está instalando " + offer + ". El AC se vuelve a abrir solo en unos segundos.";
    if (s.update === "waiting") return "Ya está " + offer + ": se instala cuando cierres el juego.";
    if (!s.selfUpdate) return "Esta copia no se actualiza sola: bajá la última versión desde la página de descargas.";
    // With the time of the check, so that every check changes the line.
    const at = s.updateChecked ? " Buscamos " + when(s.updateChecked) + "." : "";
    const running = s.version ? " (" + s.version + ")" : "";
    if (s.updateResult === "upToDate") return "Tenés la última versión" + running + "." + at;
    if (s.updateResult === "noRelease") return "No hay actualizaciones publicadas." + at;
    if (s.updateResult === "failed" && s.updateFailure) return s.updateFailure + at;
    return "El AC se actualiza solo cuando sale una versión nueva.";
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
      setButton("btn-update", busy ? "Actualizando…" : "Actualizar ahora", busy);
      setButton("btn-check", busy ? "Buscando…" : "Buscar actualizaciones", busy || s.update === "waiting");
    } else {
      setButton("btn-update", "Ir a la página de descargas", false);
      setButton("btn-check", "Ir a la página de descargas", false);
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

  function copied() {
    setText("btn-copy-label", COPIED_LABEL);
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => setText("btn-copy-label", COPY_LABEL), COPIED_MS);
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
      setText("btn-copy-error-label", COPIED_LABEL);
      clearTimeout(copyErrorTimer);
      copyErrorTimer = setTimeout(() => setText("btn-copy-error-label", "Copiar"), COPIED_MS);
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
    el.setAttribute("aria-label", A11Y.checkPending);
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
