#!/usr/bin/env python3
"""Development service for Veltrano AC: the service side of the client's API, for
development and tests. Plain HTTP on 127.0.0.1, Python standard library only.

    python3 tools/devservice/devservice.py --port 8787 --auto-confirm 3

The first line on standard output is "devservice listening on http://127.0.0.1:PORT".
Every exchange is logged to standard error in one line (tokens only as a short hash) and
kept in memory for GET /_control/log. See README.md beside this file for the control API.
"""

from __future__ import annotations

import argparse
import errno
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import signal
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import releases  # noqa: E402  (beside this file)

API_PREFIX = "/webhooks/ac/client"
ENDPOINTS = ("pair/start", "pair/poll", "heartbeat", "report")
CHECK_NAMES = ("processes", "modules", "drivers", "system", "integrity", "handles", "overlays", "devices")

# A code that needs escaping in the pairing page address: a blank, "&" and "/".
ESCAPE_CODE = "VT 4&/Z"

CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"


# ---------------------------------------------------------------------------------------
# Heartbeat proof


def heartbeat_proof(token: str, nonce: str, game_running: bool, version: str) -> str:
    """HMAC-SHA256 over nonce|1-or-0|version, keyed with the lowercase hex text of
    SHA-256(token); 64 lowercase hex digits."""
    key = hashlib.sha256(token.encode("utf-8")).hexdigest().encode("ascii")
    msg = (nonce + "|" + ("1" if game_running else "0") + "|" + version).encode("utf-8")
    return hmac.new(key, msg, hashlib.sha256).hexdigest()


def token_tag(token: str) -> str:
    """Short stand-in for a token in logs: never the token itself."""
    if not token:
        return "-"
    return "#" + hashlib.sha256(token.encode("utf-8")).hexdigest()[:8]


def version_key(v: str):
    parts = []
    for p in re.split(r"[.\-+]", v.strip()):
        parts.append((0, int(p), "") if p.isdigit() else (1, 0, p))
    return parts


def version_below(v: str, minimum: str) -> bool:
    if not minimum:
        return False
    return version_key(v) < version_key(minimum)


# ---------------------------------------------------------------------------------------
# Strict JSON helpers


class Invalid(Exception):
    """A request body that breaks the wire format; the message is the reason."""


def _pairs_hook(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise Invalid("miembro repetido en un objeto")
    return _Obj(pairs)


class _Obj(dict):
    """A JSON object that remembers its member order."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.order = [k for k, _ in pairs]


def _no_constants(name):
    raise Invalid("número no válido: " + name)


def parse_strict(body: bytes):
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise Invalid("el cuerpo no es UTF-8")
    try:
        return json.loads(text, object_pairs_hook=_pairs_hook, parse_constant=_no_constants)
    except Invalid:
        raise
    except ValueError as e:
        raise Invalid("JSON no válido: %s" % e)


def check_compact(body: bytes, escapes=True):
    """The serialisation rules: compact (no whitespace between tokens) and, with `escapes`,
    "<", ">", "&", U+2028 and U+2029 never written raw."""
    text = body.decode("utf-8")
    in_str = False
    esc = False
    for i, ch in enumerate(text):
        if escapes and ch in "<>&\u2028\u2029":
            raise Invalid("carácter sin escapar en la posición %d: U+%04X" % (i, ord(ch)))
        if in_str:
            if esc:
                esc = False
            elif ch == "\\":
                esc = True
            elif ch == '"':
                in_str = False
        elif ch == '"':
            in_str = True
        elif ch in " \t\r\n":
            raise Invalid("espacio fuera de un texto en la posición %d (el JSON debe ser compacto)" % i)


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _order(obj, allowed, required, where):
    if not isinstance(obj, _Obj):
        raise Invalid("%s: se esperaba un objeto" % where)
    for k in obj.order:
        if k not in allowed:
            raise Invalid("%s: miembro desconocido %r" % (where, k))
    idx = [allowed.index(k) for k in obj.order]
    if idx != sorted(idx):
        raise Invalid("%s: miembros fuera de orden: %s" % (where, ",".join(obj.order)))
    for k in required:
        if k not in obj:
            raise Invalid("%s: falta el miembro %r" % (where, k))


def _hex(s, n):
    return isinstance(s, str) and len(s) == n and re.fullmatch("[0-9a-f]*", s) is not None


def _str(obj, k, where, nonempty=False):
    v = obj[k]
    if not isinstance(v, str):
        raise Invalid("%s.%s: se esperaba un texto" % (where, k))
    if nonempty and v == "":
        raise Invalid("%s.%s: texto vacío (debe omitirse)" % (where, k))
    return v


def _bool(obj, k, where):
    v = obj[k]
    if not isinstance(v, bool):
        raise Invalid("%s.%s: se esperaba true o false" % (where, k))
    return v


def _int(obj, k, where, lo=None, hi=None):
    v = obj[k]
    if not _is_int(v):
        raise Invalid("%s.%s: se esperaba un entero" % (where, k))
    if lo is not None and v < lo or hi is not None and v > hi:
        raise Invalid("%s.%s: fuera de rango: %d" % (where, k, v))
    return v


def _list(obj, k, where):
    v = obj[k]
    if not isinstance(v, list):
        raise Invalid("%s.%s: se esperaba una lista" % (where, k))
    if not v:
        raise Invalid("%s.%s: lista vacía (debe omitirse)" % (where, k))
    return v


def _last_element(path):
    return re.split(r"[\\/]", path)[-1]


def _bytes_key(s):
    return s.encode("utf-8")


UINT32 = 0xFFFFFFFF
REPORT_KEYS = ["game_running", "process_salt", "process_hashes", "modules", "drivers", "system",
               "integrity", "handles", "overlays", "input_devices", "unavailable"]
MODULE_KEYS = ["name", "path", "signed", "signer", "sha256"]
SYSTEM_KEYS = ["test_signing", "hvci", "secure_boot", "kernel_debugger", "game_debugger", "tpm2",
               "kernel_dma_protection", "vulnerable_driver_blocklist"]
INTEGRITY_KEYS = ["module", "ok", "mismatched_blocks", "total_blocks", "reason"]
HANDLE_KEYS = ["process", "path", "pid", "access", "signed", "signer"]
OVERLAY_KEYS = ["process", "path", "pid", "ex_style", "cover_pct", "signed", "signer"]
DEVICE_KEYS = ["vid", "pid", "description"]


def _module(m, where, driver):
    _order(m, MODULE_KEYS, MODULE_KEYS, where)
    path = _str(m, "path", where)
    if _str(m, "name", where) != _last_element(path):
        raise Invalid("%s.name: no es el último elemento de path" % where)
    signed = _bool(m, "signed", where)
    signer = _str(m, "signer", where)
    sha = _str(m, "sha256", where)
    if sha and not _hex(sha, 64):
        raise Invalid("%s.sha256: se esperaban 64 dígitos hexadecimales en minúscula" % where)
    if driver and (not signed or signer):
        raise Invalid("%s: un driver lleva signed true y signer vacío" % where)
    if not signed and signer:
        raise Invalid("%s.signer: firmante sin firma" % where)


def _process_entry(e, where):
    path = _str(e, "path", where)
    process = _str(e, "process", where)
    if process != _last_element(path):
        raise Invalid("%s.process: no es el último elemento de path" % where)
    signed = _bool(e, "signed", where)
    signer = _str(e, "signer", where)
    if not path and (signed or signer):
        raise Invalid("%s: sin path, signed es false y signer vacío" % where)
    if not signed and signer:
        raise Invalid("%s.signer: firmante sin firma" % where)
    _int(e, "pid", where, 0, UINT32)


def validate_report(body: bytes):
    """Checks a report body against the wire format; returns the parsed object or raises
    Invalid with the reason."""
    if body.endswith(b"\n"):
        raise Invalid("el cuerpo termina en un salto de línea")
    r = parse_strict(body)
    check_compact(body)
    _order(r, REPORT_KEYS, ["game_running"], "report")
    _bool(r, "game_running", "report")
    salt = None
    if "process_salt" in r:
        salt = _str(r, "process_salt", "report", nonempty=True)
        if not _hex(salt, 32):
            raise Invalid("report.process_salt: se esperaban 32 dígitos hexadecimales en minúscula")
    if "process_hashes" in r:
        hashes = _list(r, "process_hashes", "report")
        if salt is None:
            raise Invalid("report.process_hashes: sin process_salt")
        for i, h in enumerate(hashes):
            if not _hex(h, 64):
                raise Invalid("report.process_hashes[%d]: se esperaban 64 dígitos hexadecimales en minúscula" % i)
        for i in range(1, len(hashes)):
            if not hashes[i - 1] < hashes[i]:
                raise Invalid("report.process_hashes: no está ordenada o tiene repetidos (posición %d)" % i)
    for key, driver in (("modules", False), ("drivers", True)):
        if key in r:
            items = _list(r, key, "report")
            for i, m in enumerate(items):
                _module(m, "report.%s[%d]" % (key, i), driver)
            if driver:
                paths = [_bytes_key(m["path"]) for m in items]
                if paths != sorted(paths):
                    raise Invalid("report.drivers: no está ordenada por path")
    if "system" in r:
        s = r["system"]
        _order(s, SYSTEM_KEYS, [], "report.system")
        for k in s.order:
            _bool(s, k, "report.system")
    if "integrity" in r:
        for i, e in enumerate(_list(r, "integrity", "report")):
            w = "report.integrity[%d]" % i
            _order(e, INTEGRITY_KEYS, INTEGRITY_KEYS[:4], w)
            _str(e, "module", w)
            ok = _bool(e, "ok", w)
            mis = _int(e, "mismatched_blocks", w, 0)
            tot = _int(e, "total_blocks", w, 0)
            if "reason" in e:
                _str(e, "reason", w, nonempty=True)
                if ok or mis or tot:
                    raise Invalid("%s: con reason, ok es false y los conteos 0" % w)
            else:
                if ok != (mis == 0):
                    raise Invalid("%s.ok: no coincide con mismatched_blocks" % w)
                if mis > tot:
                    raise Invalid("%s: mismatched_blocks mayor que total_blocks" % w)
    if "handles" in r:
        for i, e in enumerate(_list(r, "handles", "report")):
            w = "report.handles[%d]" % i
            _order(e, HANDLE_KEYS, HANDLE_KEYS, w)
            _process_entry(e, w)
            _int(e, "access", w, 0, UINT32)
    if "overlays" in r:
        items = _list(r, "overlays", "report")
        for i, e in enumerate(items):
            w = "report.overlays[%d]" % i
            _order(e, OVERLAY_KEYS, OVERLAY_KEYS, w)
            _process_entry(e, w)
            _int(e, "ex_style", w, 0, UINT32)
            _int(e, "cover_pct", w, 0, 100)
        pcts = [e["cover_pct"] for e in items]
        if pcts != sorted(pcts, reverse=True):
            raise Invalid("report.overlays: no está ordenada por cover_pct de mayor a menor")
    if "input_devices" in r:
        items = _list(r, "input_devices", "report")
        for i, e in enumerate(items):
            w = "report.input_devices[%d]" % i
            _order(e, DEVICE_KEYS, DEVICE_KEYS[:2], w)
            for k in ("vid", "pid"):
                if not _hex(_str(e, k, w), 4):
                    raise Invalid("%s.%s: se esperaban 4 dígitos hexadecimales en minúscula" % (w, k))
            if "description" in e:
                _str(e, "description", w, nonempty=True)
        pairs = [(e["vid"], e["pid"]) for e in items]
        for i in range(1, len(pairs)):
            if not pairs[i - 1] < pairs[i]:
                raise Invalid("report.input_devices: no está ordenada por vid y pid o tiene pares repetidos")
    if "unavailable" in r:
        for i, n in enumerate(_list(r, "unavailable", "report")):
            if n not in CHECK_NAMES:
                raise Invalid("report.unavailable[%d]: chequeo desconocido %r" % (i, n))
    if not any(k in r for k in REPORT_KEYS if k not in ("game_running", "process_salt")):
        raise Invalid("reporte vacío: no debe enviarse")
    return r


HEARTBEAT_KEYS = ["nonce", "proof", "game_running", "client_version", "hwid", "dma_protection"]


def validate_heartbeat(body: bytes):
    r = parse_strict(body)
    check_compact(body, escapes=False)
    _order(r, HEARTBEAT_KEYS, HEARTBEAT_KEYS[:5], "heartbeat")
    for k in ("nonce", "proof", "client_version", "hwid"):
        _str(r, k, "heartbeat")
    _bool(r, "game_running", "heartbeat")
    if "dma_protection" in r:
        _bool(r, "dma_protection", "heartbeat")
    return r


# ---------------------------------------------------------------------------------------
# Service state


class DevicesFileError(Exception):
    """A devices file that cannot be read back; the message names the file and the fault."""


# The fields of a device kept in the devices file; the rest of a token's state (its last nonce,
# its last report) lives for one run only: a client that starts again begins a new chain.
DEVICE_FIELDS = ("token", "device_id", "code", "revoked", "created")


def load_devices(path):
    """{token: device} from a devices file; {} when there is none yet."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return {}
    except OSError as e:
        raise DevicesFileError("%s: no se puede leer: %s" % (path, e.strerror or e))
    try:
        doc = json.loads(raw.decode("utf-8"))
        devices = doc["devices"]
        if not isinstance(devices, list):
            raise ValueError("devices no es una lista")
        out = {}
        for d in devices:
            if not isinstance(d, dict) or not all(k in d for k in DEVICE_FIELDS):
                raise ValueError("un dispositivo sin los campos %s" % ", ".join(DEVICE_FIELDS))
            if not isinstance(d["token"], str) or not d["token"] or not isinstance(d["device_id"], str) \
                    or not isinstance(d["revoked"], bool):
                raise ValueError("un dispositivo con campos de otro tipo")
            out[d["token"]] = {"device_id": d["device_id"], "code": str(d["code"]), "revoked": d["revoked"],
                               "nonce": "", "last_report": None, "checks_sent": False,
                               "created": float(d["created"])}
        return out
    except (UnicodeDecodeError, ValueError, KeyError, TypeError) as e:
        raise DevicesFileError("%s: no es un archivo de dispositivos válido (%s); borralo para empezar de cero"
                               % (path, e))


def save_devices(path, tokens):
    """Writes the devices through a temporary file beside it, so a crash leaves the old file
    or the new one, never half of one. Only this user may read it: it holds the tokens."""
    doc = {"devices": [dict({"token": tok}, **{k: t[k] for k in DEVICE_FIELDS if k != "token"})
                       for tok, t in tokens.items()]}
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)
        f.write("\n")
    os.replace(tmp, path)


class Service:
    def __init__(self, opts):
        self.opts = opts
        self.lock = threading.Lock()
        self.releases = releases.Releases(getattr(opts, "releases", None))
        self.devices_path = getattr(opts, "devices", None)
        self.reset()
        if self.devices_path:
            self.tokens = load_devices(self.devices_path)
            self.device_seq = len(self.tokens)

    def _devices_changed(self):
        """Called with the lock held after a token was issued, revoked or forgotten."""
        if self.devices_path:
            save_devices(self.devices_path, self.tokens)

    def reset(self):
        o = self.opts
        self.codes = {}  # code -> dict
        self.code_queue = list(o.code or [])
        if o.escape_code:
            self.code_queue.insert(0, ESCAPE_CODE)
        self.tokens = {}  # token -> dict
        self.next_in = o.next_in
        self.min_version = o.min_version
        self.poll_seconds = o.poll_seconds
        self.expires_in = o.expires_in
        self.auto_confirm = o.auto_confirm
        self.report_gap = o.report_gap
        self.report_status = 204
        self.checks = []
        self.checks_mode = o.checks_mode
        self.scripts = {e: [] for e in ENDPOINTS}
        self.stalls = {e: [] for e in ENDPOINTS}
        self.log = []
        self.seq = 0
        self.device_seq = 0
        self.last_report = None  # the bytes of the last accepted report body

    # -- pairing --------------------------------------------------------------------

    def _new_code(self):
        if self.code_queue:
            return self.code_queue.pop(0)
        while True:
            c = "".join(secrets.choice(CODE_ALPHABET) for _ in range(6))
            c = c[:3] + "-" + c[3:]
            if c not in self.codes:
                return c

    def pair_start(self):
        now = time.time()
        code = self._new_code()
        entry = {
            "code": code,
            "poll_token": secrets.token_hex(16),
            "created": now,
            "expires_at": now + self.expires_in if self.expires_in > 0 else float("inf"),
            "confirm_at": now + self.auto_confirm if self.auto_confirm is not None else None,
            "confirmed": False,
            "used": False,
        }
        self.codes[code] = entry
        return 200, {"code": code, "poll_token": entry["poll_token"], "poll_seconds": self.poll_seconds,
                     "expires_in": self.expires_in}, "código " + code

    def _confirmed(self, e, now):
        if e["confirmed"]:
            return True
        if e["confirm_at"] is not None and now >= e["confirm_at"] and now < e["expires_at"]:
            e["confirmed"] = True
        return e["confirmed"]

    def confirm(self, code):
        e = self.codes.get(code)
        if e is None:
            return False, "código desconocido"
        if e["used"]:
            return False, "el código ya se usó"
        if time.time() >= e["expires_at"]:
            return False, "el código venció"
        e["confirmed"] = True
        return True, "confirmado"

    def pair_poll(self, body):
        try:
            req = parse_strict(body)
            _order(req, ["code", "poll_token"], ["code", "poll_token"], "poll")
            code = _str(req, "code", "poll")
            poll_token = _str(req, "poll_token", "poll")
        except Invalid as e:
            return 400, {"code": "bad_request", "error": str(e)}, str(e)
        now = time.time()
        e = self.codes.get(code)
        if e is None or not hmac.compare_digest(e["poll_token"], poll_token):
            return 404, {"code": "unknown_code", "error": "código desconocido"}, "código desconocido"
        if e["used"]:
            return 410, {"code": "used", "error": "el código ya se usó"}, "código usado"
        if not self._confirmed(e, now):
            if now >= e["expires_at"]:
                return 410, {"code": "expired", "error": "el código venció"}, "código vencido"
            return 202, {"status": "pending"}, "pendiente"
        e["used"] = True
        token = "vt_" + secrets.token_urlsafe(24)
        self.device_seq += 1
        device_id = "dev-%04d-%s" % (self.device_seq, secrets.token_hex(3))
        self.tokens[token] = {"device_id": device_id, "code": code, "revoked": False, "nonce": "",
                              "last_report": None, "checks_sent": False, "created": now}
        self._devices_changed()
        return 200, {"token": token, "device_id": device_id}, "vinculada " + device_id

    # -- heartbeats and reports -----------------------------------------------------

    def _auth(self, headers):
        h = headers.get("Authorization", "")
        if not h.startswith("Bearer "):
            return None, ""
        token = h[len("Bearer "):]
        t = self.tokens.get(token)
        if t is None or t["revoked"]:
            return None, token
        return t, token

    def heartbeat(self, headers, body, info):
        t, token = self._auth(headers)
        if t is None:
            return 401, {"code": "unauthorized", "error": "token desconocido o revocado"}, "401"
        try:
            req = validate_heartbeat(body)
        except Invalid as e:
            t["nonce"] = ""
            return 400, {"code": "bad_request", "error": str(e)}, str(e)
        info["game_running"] = req["game_running"]
        info["client_version"] = req["client_version"]
        issued = t["nonce"]
        t["nonce"] = ""  # a nonce proves one heartbeat only
        if req["nonce"] == "":
            if req["proof"] != "":
                return 400, {"code": "bad_proof", "error": "prueba sin nonce"}, "prueba sin nonce"
            info["proof"] = "first"
        else:
            if not issued or not hmac.compare_digest(req["nonce"], issued):
                return 400, {"code": "bad_nonce", "error": "nonce no emitido"}, "nonce no emitido"
            want = heartbeat_proof(token, req["nonce"], req["game_running"], req["client_version"])
            if not hmac.compare_digest(req["proof"], want):
                return 400, {"code": "bad_proof", "error": "la prueba no coincide"}, "prueba incorrecta"
            info["proof"] = "ok"
        if version_below(req["client_version"], self.min_version):
            return 426, {"code": "outdated", "error": "versión " + req["client_version"] + " vencida"}, "426"
        nonce = secrets.token_hex(16)
        t["nonce"] = nonce
        checks = list(self.checks)
        if self.checks and self.checks_mode == "once":
            self.checks = []
        return 200, {"status": "ok", "nonce": nonce, "next_in": self.next_in, "checks": checks}, \
            "nonce " + info["proof"] + (" checks=" + ",".join(checks) if checks else "")

    def report(self, headers, body, info):
        t, _ = self._auth(headers)
        if t is None:
            return 401, {"code": "unauthorized", "error": "token desconocido o revocado"}, "401"
        now = time.time()
        try:
            validate_report(body)
            info["valid"] = True
        except Invalid as e:
            info["valid"] = False
            info["invalid_reason"] = str(e)
        if t["last_report"] is not None and now - t["last_report"] < self.report_gap:
            return 429, {"code": "too_soon", "error": "reporte demasiado seguido"}, \
                "429 (%.1f s)" % (now - t["last_report"])
        if not info["valid"]:
            return 400, {"code": "bad_report", "error": info["invalid_reason"]}, info["invalid_reason"]
        t["last_report"] = now
        self.last_report = bytes(body)
        if self.checks_mode == "until_report":
            self.checks = []
        if self.report_status == 204:
            return 204, None, "ok"
        return self.report_status, {"status": "ok"}, "ok"

    def state(self):
        return {
            "codes": [{k: v for k, v in e.items() if k not in ("created", "expires_at", "confirm_at")}
                      for e in self.codes.values()],
            "tokens": [{"token": k, "device_id": v["device_id"], "revoked": v["revoked"], "code": v["code"]}
                       for k, v in self.tokens.items()],
            "config": self.config(),
        }

    def config(self):
        return {"next_in": self.next_in, "min_version": self.min_version, "poll_seconds": self.poll_seconds,
                "expires_in": self.expires_in, "auto_confirm": self.auto_confirm, "report_gap": self.report_gap,
                "report_status": self.report_status, "checks": self.checks, "checks_mode": self.checks_mode}


# ---------------------------------------------------------------------------------------
# HTTP


def _json_bytes(v):
    return json.dumps(v, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


PAGE = """<!doctype html>
<html lang="es-AR"><head><meta charset="utf-8"><title>Vincular PC · Veltrano AC</title>
<style>body{{font-family:sans-serif;max-width:32rem;margin:3rem auto}}code{{font-size:2rem}}</style></head>
<body><h1>Vincular esta PC</h1>{body}</body></html>
"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "devservice/1"
    svc: Service = None  # set by make_server

    def log_message(self, fmt, *args):  # the exchange line is written by _record
        pass

    # -- plumbing -------------------------------------------------------------------

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = _json_bytes(body)
        elif isinstance(body, str):
            body = body.encode("utf-8")
        try:
            self.send_response(status)
            if status == 204 or status < 200:
                self.end_headers()
            else:
                body = body or b""
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            self.close_connection = True
        return body

    def _record(self, path, body, status, answer, note, info=None):
        svc = self.svc
        headers = {k: v for k, v in self.headers.items()}
        entry = {
            "time": self.received,  # when the request arrived (before any stall)
            "answered": time.time(),
            "method": self.command,
            "path": path,
            "headers": headers,
            "body": body.decode("utf-8", "replace"),
            "status": status,
            "answer": (answer or b"").decode("utf-8", "replace") if isinstance(answer, bytes) else answer,
            "note": note,
        }
        if info:
            entry.update(info)
        with svc.lock:
            svc.seq += 1
            entry["seq"] = svc.seq
            svc.log.append(entry)
        self._stderr_line(entry)
        return entry

    @staticmethod
    def _stderr_line(entry):
        auth = entry["headers"].get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        t = time.strftime("%H:%M:%S", time.localtime(entry["time"])) + ".%03d" % (int(entry["time"] * 1000) % 1000)
        status = "..." if entry["status"] is None else str(entry["status"])
        sys.stderr.write("%s %s %s tok=%s ua=%s -> %s %s\n" % (
            t, entry["method"], entry["path"], token_tag(token), entry["headers"].get("User-Agent", "-"), status,
            entry["note"]))
        sys.stderr.flush()

    # -- dispatch -------------------------------------------------------------------

    def do_GET(self):
        self.received = time.time()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_control/log":
            q = urllib.parse.parse_qs(url.query)
            since = int(q.get("since", ["0"])[0])
            with self.svc.lock:
                entries = [e for e in self.svc.log if e["seq"] > since]
            return self._send(200, {"exchanges": entries})
        if url.path == "/_control/state":
            with self.svc.lock:
                return self._send(200, self.svc.state())
        if url.path == "/_control/last_report":
            with self.svc.lock:
                last = self.svc.last_report
            if last is None:
                return self._send(404, {"code": "not_found", "error": "todavía no se aceptó ningún reporte"})
            return self._send(200, last)
        if url.path == "/ac/vincular":
            return self._page_get(url)
        if url.path.startswith(releases.PREFIX):
            return self._release_get(url.path)
        self._read_body()
        self._send(404, {"code": "not_found", "error": "no existe " + url.path})

    def do_POST(self):
        self.received = time.time()
        url = urllib.parse.urlsplit(self.path)
        body = self._read_body()
        if url.path.startswith("/_control/"):
            return self._control(url.path[len("/_control/"):], body)
        if url.path == "/ac/vincular":
            return self._page_post(body)
        if url.path.startswith(API_PREFIX + "/"):
            ep = url.path[len(API_PREFIX) + 1:]
            if ep in ENDPOINTS:
                return self._api(ep, url.path, body)
        self._record(url.path, body, 404, b"", "ruta desconocida")
        self._send(404, {"code": "not_found", "error": "no existe " + url.path})

    def _api(self, ep, path, body):
        svc = self.svc
        with svc.lock:
            stall = svc.stalls[ep].pop(0) if svc.stalls[ep] else 0
        info = {"endpoint": ep}
        pending = None
        if stall:
            # Logged at once with status null, completed when the answer goes out.
            pending = self._record(path, body, None, b"", "demorada %g s" % stall, dict(info, stalled=stall))
            time.sleep(stall)
        with svc.lock:
            script = svc.scripts[ep].pop(0) if svc.scripts[ep] else None
            if script is not None:
                status, answer, ctype = script["status"], script["answer"], script["content_type"]
                note = "respuesta programada"
                if ep == "heartbeat" and script.get("nonce"):
                    t, _ = svc._auth(self.headers)
                    if t is not None:
                        t["nonce"] = script["nonce"]
            else:
                ctype = "application/json"
                if ep == "pair/start":
                    status, answer, note = svc.pair_start()
                elif ep == "pair/poll":
                    status, answer, note = svc.pair_poll(body)
                elif ep == "heartbeat":
                    status, answer, note = svc.heartbeat(self.headers, body, info)
                else:
                    status, answer, note = svc.report(self.headers, body, info)
        if isinstance(answer, (dict, list)):
            answer = _json_bytes(answer)
        # Logged before answering, so a client that has its answer finds the exchange logged.
        if pending is not None:
            with svc.lock:
                pending.update(info)
                pending.update(status=status, answer=(answer or b"").decode("utf-8", "replace"),
                               note=note + " (demorada %g s)" % stall, answered=time.time())
            self._stderr_line(pending)
        else:
            self._record(path, body, status, answer or b"", note, info)
        self._send(status, answer, ctype)

    # -- releases -------------------------------------------------------------------

    def _release_get(self, path):
        self._read_body()
        host, port = self.server.server_address[:2]
        with self.svc.lock:
            status, body, note, cut = self.svc.releases.get("http://%s:%d" % (host, port), path)
        self._record(path, b"", status, b"", note, {"endpoint": "release", "size": len(body)})
        if cut is None:
            return self._send(status, body, "application/octet-stream")
        # The whole length announced, half of it sent, then the connection closed.
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:cut])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            pass
        self.close_connection = True

    # -- pairing page ---------------------------------------------------------------

    def _page_get(self, url):
        self._read_body()
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        code = q.get("code", [""])[0]
        with self.svc.lock:
            e = self.svc.codes.get(code)
            known = e is not None and not e["used"]
        c = html.escape(code, quote=True)
        if known:
            inner = ('<p>Código: <code>%s</code></p><form method="post" action="/ac/vincular">'
                     '<input type="hidden" name="code" value="%s">'
                     '<button type="submit">Confirmar vinculación</button></form>' % (c, c))
        else:
            inner = "<p>El código <code>%s</code> no existe o ya se usó.</p>" % c
        self._record(url.path + "?" + url.query, b"", 200 if known else 404, b"", "página " + code)
        self._send(200 if known else 404, PAGE.format(body=inner), "text/html; charset=utf-8")

    def _page_post(self, body):
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        code = form.get("code", [""])[0]
        with self.svc.lock:
            ok, msg = self.svc.confirm(code)
        inner = "<p>%s: <code>%s</code></p>" % (html.escape(msg), html.escape(code))
        if ok:
            inner += "<p>Listo: la PC queda vinculada en unos segundos.</p>"
        status = 200 if ok else 404
        self._record("/ac/vincular", body, status, b"", "confirmar " + code + ": " + msg)
        self._send(status, PAGE.format(body=inner), "text/html; charset=utf-8")

    # -- control API ----------------------------------------------------------------

    def _control(self, name, body):
        svc = self.svc
        try:
            req = json.loads(body.decode("utf-8")) if body.strip() else {}
            if not isinstance(req, dict):
                raise ValueError("se esperaba un objeto")
        except ValueError as e:
            return self._send(400, {"error": "JSON no válido: %s" % e})
        with svc.lock:
            try:
                status, answer = self._control_locked(name, req)
            except (KeyError, TypeError, ValueError) as e:
                status, answer = 400, {"error": "%s: %r" % (type(e).__name__, e)}
        sys.stderr.write("control %s %s -> %d\n" % (name, json.dumps(
            {k: v for k, v in req.items() if k != "body"})[:200], status))
        sys.stderr.flush()
        self._send(status, answer)

    def _control_locked(self, name, req):
        svc = self.svc
        if name == "reset":
            svc.reset()
            svc._devices_changed()
            return 200, {"ok": True}
        if name == "confirm":
            ok, msg = svc.confirm(req["code"])
            return (200 if ok else 404), {"ok": ok, "message": msg}
        if name == "revoke":
            n = 0
            for tok, t in svc.tokens.items():
                if ("token" in req and tok != req["token"]) or ("device_id" in req and t["device_id"] != req["device_id"]):
                    continue
                if not t["revoked"]:
                    t["revoked"] = True
                    n += 1
            svc._devices_changed()
            return 200, {"revoked": n}
        if name == "next_in":
            svc.next_in = int(req["seconds"])
            return 200, svc.config()
        if name == "min_version":
            svc.min_version = str(req.get("version") or "")
            return 200, svc.config()
        if name == "checks":
            checks = req["checks"]
            if not isinstance(checks, list) or not all(isinstance(c, str) for c in checks):
                raise ValueError("checks debe ser una lista de textos")
            mode = req.get("mode", svc.checks_mode)
            if mode not in ("once", "until_report"):
                raise ValueError("mode: once o until_report")
            svc.checks, svc.checks_mode = checks, mode
            return 200, svc.config()
        if name == "codes":
            svc.code_queue.extend(str(c) for c in req["codes"])
            return 200, {"queue": svc.code_queue}
        if name == "config":
            for k in ("next_in", "poll_seconds", "expires_in", "report_gap", "report_status"):
                if k in req:
                    setattr(svc, k, type(getattr(svc, k))(req[k]))
            if "auto_confirm" in req:
                svc.auto_confirm = None if req["auto_confirm"] is None else float(req["auto_confirm"])
            if "min_version" in req:
                svc.min_version = str(req["min_version"] or "")
            if "checks_mode" in req:
                if req["checks_mode"] not in ("once", "until_report"):
                    raise ValueError("checks_mode: once o until_report")
                svc.checks_mode = req["checks_mode"]
            return 200, svc.config()
        if name == "script":
            ep = req["endpoint"]
            if ep not in ENDPOINTS:
                raise ValueError("endpoint desconocido: %s" % ep)
            body = req.get("body", "")
            if req.get("raw"):
                answer = str(body).encode("utf-8") * int(req.get("repeat", 1))
            elif isinstance(body, str) and body == "":
                answer = b""
            else:
                answer = _json_bytes(body)
            nonce = body.get("nonce") if isinstance(body, dict) and isinstance(body.get("nonce"), str) else None
            for _ in range(int(req.get("count", 1))):
                svc.scripts[ep].append({"status": int(req["status"]), "answer": answer, "nonce": nonce,
                                        "content_type": req.get("content_type", "application/json")})
            return 200, {"queued": len(svc.scripts[ep])}
        if name == "release":
            if "folder" in req:
                svc.releases.folder = req["folder"] or None
            if "tamper" in req:
                if req["tamper"] not in releases.TAMPERS:
                    raise ValueError("tamper desconocido: %s" % req["tamper"])
                svc.releases.tamper = req["tamper"]
            return 200, {"newest": svc.releases.newest(), "tamper": svc.releases.tamper}
        if name == "stall":
            ep = req["endpoint"]
            if ep not in ENDPOINTS:
                raise ValueError("endpoint desconocido: %s" % ep)
            for _ in range(int(req.get("count", 1))):
                svc.stalls[ep].append(float(req["seconds"]))
            return 200, {"queued": len(svc.stalls[ep])}
        return 404, {"error": "control desconocido: " + name}


def make_server(opts, port=None):
    svc = Service(opts)
    handler = type("BoundHandler", (Handler,), {"svc": svc})
    srv = ThreadingHTTPServer(("127.0.0.1", opts.port if port is None else port), handler)
    srv.daemon_threads = True
    srv.svc = svc
    return srv


def parse_args(argv=None):
    p = argparse.ArgumentParser(description="Servicio de desarrollo de Veltrano AC (HTTP en 127.0.0.1).")
    p.add_argument("--port", type=int, default=8787, help="puerto; 0 elige uno libre (default 8787)")
    p.add_argument("--next-in", type=int, default=30, help="segundos hasta el próximo heartbeat (default 30)")
    p.add_argument("--poll-seconds", type=int, default=2, help="intervalo de consulta de vinculación (default 2)")
    p.add_argument("--expires-in", type=int, default=600, help="vida de un código en segundos (default 600)")
    p.add_argument("--auto-confirm", type=float, default=None, metavar="SECONDS",
                   help="confirma cada código sola, SECONDS después de emitirlo")
    p.add_argument("--min-version", default="", help="versión mínima aceptada (426 por debajo)")
    p.add_argument("--report-gap", type=float, default=21.0, help="segundos mínimos entre reportes (default 21)")
    p.add_argument("--checks-mode", choices=("once", "until_report"), default="until_report",
                   help="los chequeos pedidos van una vez o en cada heartbeat hasta el próximo reporte")
    p.add_argument("--checks", default="", help="chequeos pedidos al arrancar, separados por comas")
    p.add_argument("--code", action="append", help="código a emitir (se puede repetir; en orden)")
    p.add_argument("--releases", default=None, metavar="DIR",
                   help="publica la versión más nueva de DIR (VeltranoAC-X.Y.Z.msi) como actualización firmada")
    p.add_argument("--devices", default=None, metavar="FILE",
                   help="guarda los dispositivos vinculados (sus tokens) en FILE y los retoma al arrancar")
    p.add_argument("--escape-code", action="store_true",
                   help="el primer código es %r (blanco, & y /: hay que escaparlo)" % ESCAPE_CODE)
    return p.parse_args(argv)


def main(argv=None):
    opts = parse_args(argv)
    sys.stderr.reconfigure(errors="backslashreplace")
    try:
        srv = make_server(opts)
    except DevicesFileError as e:
        sys.stderr.write("devservice: %s\n" % e)
        return 1
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            sys.stderr.write("devservice: el puerto %d de 127.0.0.1 ya lo usa otro programa; elegí otro con "
                             "--port (0 elige uno libre)\n" % opts.port)
        else:
            sys.stderr.write("devservice: no se puede escuchar en 127.0.0.1:%d: %s\n" % (opts.port, e.strerror or e))
        return 1
    if opts.checks:
        srv.svc.checks = [c for c in opts.checks.split(",") if c]
    host, port = srv.server_address[:2]
    print("devservice listening on http://%s:%d" % (host, port), flush=True)

    def stop(*_):
        threading.Thread(target=srv.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        srv.serve_forever(poll_interval=0.2)
    finally:
        srv.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
