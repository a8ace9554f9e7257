#!/usr/bin/env python3
"""Unit tests of the development service: the proof against a vector computed outside
Python (openssl dgst -hmac), the report checker, and the service's behaviour over a real
loopback socket."""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devservice as ds  # noqa: E402

API = ds.API_PREFIX


class ProofTest(unittest.TestCase):
    # Computed with: K=$(printf '%s' 'tok-ÄÖ 123' | openssl dgst -sha256 -r | cut -d' ' -f1)
    #                printf '%s' 'abc123|1|0.1.0' | openssl dgst -sha256 -mac HMAC -macopt key:$K
    TOKEN = "tok-ÄÖ 123"
    VECTORS = [
        ("abc123", True, "0.1.0", "6fb3036a6e03f81b2fe80a2d98079b2cb2f98fae62bd988ddc37ffae7a84fc5c"),
        ("abc123", False, "0.1.0", "fe2f16464f27549e14e2592c887a95e5a6a6fd92cebeee795692769fe459271f"),
        ("abc123", True, "0.1.1", "2f037112fabf8c2f2e3f392775b43535961ce17ad219d713d864208a48ba06a9"),
    ]

    def test_vectors(self):
        for nonce, game, version, want in self.VECTORS:
            with self.subTest(game=game, version=version):
                self.assertEqual(ds.heartbeat_proof(self.TOKEN, nonce, game, version), want)

    def test_token_tag_hides_token(self):
        tag = ds.token_tag("vt_secret")
        self.assertNotIn("secret", tag)
        self.assertEqual(len(tag), 9)
        self.assertEqual(ds.token_tag(""), "-")

    def test_version_order(self):
        cases = [("0.1.0", "0.2.0", True), ("0.2.0", "0.2.0", False), ("0.10.0", "0.9.9", False),
                 ("0.1.0", "", False), ("1.0", "1.0.1", True)]
        for v, minimum, below in cases:
            with self.subTest(v=v, minimum=minimum):
                self.assertEqual(ds.version_below(v, minimum), below)


H64 = "0" * 63 + "1"
H64B = "0" * 63 + "2"
SALT = "0123456789abcdef0123456789abcdef"
MOD = '{"name":"a.dll","path":"C:\\\\w\\\\a.dll","signed":true,"signer":"Microsoft","sha256":"%s"}' % H64


class ReportCheckTest(unittest.TestCase):
    VALID = [
        '{"game_running":false,"system":{}}',
        '{"game_running":true,"process_salt":"%s","process_hashes":["%s","%s"]}' % (SALT, H64, H64B),
        '{"game_running":false,"modules":[%s]}' % MOD,
        '{"game_running":false,"drivers":[{"name":"a.sys","path":"C:\\\\a.sys","signed":true,"signer":"","sha256":""},'
        '{"name":"b.sys","path":"C:\\\\b.sys","signed":true,"signer":"","sha256":""}]}',
        '{"game_running":false,"system":{"test_signing":false,"tpm2":true}}',
        '{"game_running":true,"integrity":[{"module":"cs2.exe","ok":true,"mismatched_blocks":0,"total_blocks":9},'
        '{"module":"x.dll","ok":false,"mismatched_blocks":0,"total_blocks":0,"reason":"no se pudo leer el archivo"}]}',
        '{"game_running":true,"handles":[{"process":"","path":"","pid":4,"access":4294967295,"signed":false,"signer":""}]}',
        '{"game_running":true,"overlays":[{"process":"o.exe","path":"C:\\\\o.exe","pid":9,"ex_style":8,"cover_pct":90,'
        '"signed":false,"signer":""},{"process":"p.exe","path":"C:\\\\p.exe","pid":10,"ex_style":0,"cover_pct":90,'
        '"signed":false,"signer":""}]}',
        '{"game_running":false,"input_devices":[{"vid":"046d","pid":"c077","description":"Mouse \\u0026 Co"},'
        '{"vid":"046d","pid":"c078"}]}',
        '{"game_running":true,"unavailable":["handles"]}',
    ]
    INVALID = [
        ("{}", "falta el miembro 'game_running'"),
        ('{"game_running":false}', "vacío"),
        ('{"game_running":false,"process_salt":"%s"}' % SALT, "vacío"),
        ('{"game_running":false, "system":{}}', "compacto"),
        ('{"game_running":false,"system":{}}\n', "salto de línea"),
        ('{"system":{},"game_running":false}', "fuera de orden"),
        ('{"game_running":false,"game_running":false,"system":{}}', "repetido"),
        ('{"game_running":0,"system":{}}', "true o false"),
        ('{"game_running":false,"system":{"hvci":null}}', "true o false"),
        ('{"game_running":false,"system":{"tpm2":true,"hvci":true}}', "fuera de orden"),
        ('{"game_running":false,"system":{},"unavailable":[]}', "lista vacía"),
        ('{"game_running":false,"process_salt":"","system":{}}', "texto vacío"),
        ('{"game_running":false,"process_salt":"%s","process_hashes":["%s"]}' % (SALT.upper(), H64), "32 dígitos"),
        ('{"game_running":false,"process_hashes":["%s"]}' % H64, "sin process_salt"),
        ('{"game_running":false,"process_salt":"%s","process_hashes":["%s","%s"]}' % (SALT, H64B, H64), "ordenada"),
        ('{"game_running":false,"process_salt":"%s","process_hashes":["%s","%s"]}' % (SALT, H64, H64), "repetidos"),
        ('{"game_running":false,"modules":[{"name":"b.dll","path":"C:\\\\a.dll","signed":false,"signer":"","sha256":""}]}',
         "último elemento"),
        ('{"game_running":false,"modules":[{"name":"a.dll","path":"a.dll","signed":false,"signer":""}]}', "falta"),
        ('{"game_running":false,"drivers":[{"name":"a.sys","path":"a.sys","signed":false,"signer":"","sha256":""}]}',
         "driver"),
        ('{"game_running":false,"drivers":[{"name":"b.sys","path":"b.sys","signed":true,"signer":"","sha256":""},'
         '{"name":"a.sys","path":"a.sys","signed":true,"signer":"","sha256":""}]}', "ordenada por path"),
        ('{"game_running":true,"integrity":[{"module":"x","ok":false,"mismatched_blocks":1,"total_blocks":2,'
         '"reason":"r"}]}', "con reason"),
        ('{"game_running":true,"integrity":[{"module":"x","ok":true,"mismatched_blocks":1,"total_blocks":2}]}',
         "no coincide"),
        ('{"game_running":true,"integrity":[{"module":"x","ok":true,"mismatched_blocks":0,"total_blocks":2.0}]}',
         "entero"),
        ('{"game_running":true,"handles":[{"process":"a","path":"","pid":4,"access":1,"signed":false,"signer":""}]}',
         "último elemento"),
        ('{"game_running":true,"handles":[{"process":"","path":"","pid":4,"access":4294967296,"signed":false,'
         '"signer":""}]}', "fuera de rango"),
        ('{"game_running":true,"overlays":[{"process":"","path":"","pid":1,"ex_style":0,"cover_pct":101,'
         '"signed":false,"signer":""}]}', "fuera de rango"),
        ('{"game_running":true,"overlays":[{"process":"","path":"","pid":1,"ex_style":0,"cover_pct":10,'
         '"signed":false,"signer":""},{"process":"","path":"","pid":2,"ex_style":0,"cover_pct":20,'
         '"signed":false,"signer":""}]}', "mayor a menor"),
        ('{"game_running":false,"input_devices":[{"vid":"046D","pid":"c077"}]}', "4 dígitos"),
        ('{"game_running":false,"input_devices":[{"vid":"046d","pid":"c077","description":""}]}', "texto vacío"),
        ('{"game_running":false,"input_devices":[{"vid":"046d","pid":"c077"},{"vid":"046d","pid":"c077"}]}',
         "repetidos"),
        ('{"game_running":false,"input_devices":[{"vid":"046d","pid":"c077","description":"A & B"}]}',
         "sin escapar"),
        ('{"game_running":false,"input_devices":[{"vid":"046d","pid":"c077","description":"A\u2028B"}]}',
         "sin escapar"),
        ('{"game_running":true,"unavailable":["nada"]}', "desconocido"),
        ('{"game_running":false,"system":{},"extra":1}', "desconocido"),
        ('[]', "objeto"),
        ('{"game_running":false,"system":{}', "JSON no válido"),
    ]

    def test_valid_reports(self):
        for body in self.VALID:
            with self.subTest(body=body[:60]):
                ds.validate_report(body.encode("utf-8"))

    def test_invalid_reports(self):
        for body, reason in self.INVALID:
            with self.subTest(body=body[:70]):
                with self.assertRaises(ds.Invalid) as cm:
                    ds.validate_report(body.encode("utf-8"))
                self.assertIn(reason, str(cm.exception))


def opts(**kw):
    o = ds.parse_args(["--port", "0"])
    for k, v in kw.items():
        setattr(o, k, v)
    return o


class ServiceTest(unittest.TestCase):
    """The service over a real loopback socket."""

    def start(self, **kw):
        self.srv = ds.make_server(opts(**kw))
        self.port = self.srv.server_address[1]
        t = threading.Thread(target=self.srv.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        t.start()
        self.addCleanup(self.srv.server_close)
        self.addCleanup(self.srv.shutdown)
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        self.addCleanup(self.conn.close)

    def post(self, path, body=None, token=None, raw=None):
        headers = {"Content-Type": "application/json", "User-Agent": "VeltranoAC/0.1.0"}
        if token:
            headers["Authorization"] = "Bearer " + token
        data = raw if raw is not None else (b"" if body is None else json.dumps(body, separators=(",", ":")).encode())
        self.conn.request("POST", path, body=data, headers=headers)
        r = self.conn.getresponse()
        text = r.read()
        return r.status, (json.loads(text) if text and r.getheader("Content-Type", "").startswith("application/json")
                          else text)

    def get(self, path):
        self.conn.request("GET", path)
        r = self.conn.getresponse()
        text = r.read()
        return r.status, text

    def pair(self):
        st, start = self.post(API + "/pair/start")
        self.assertEqual(st, 200)
        self.assertEqual(self.post("/_control/confirm", {"code": start["code"]})[0], 200)
        st, got = self.post(API + "/pair/poll", {"code": start["code"], "poll_token": start["poll_token"]})
        self.assertEqual(st, 200)
        return got["token"]

    def beat(self, token, nonce="", game=False, version="0.1.0", proof=None):
        if proof is None:
            proof = ds.heartbeat_proof(token, nonce, game, version) if nonce else ""
        return self.post(API + "/heartbeat", {"nonce": nonce, "proof": proof, "game_running": game,
                                              "client_version": version, "hwid": "hw"}, token=token)

    def test_pairing_flow(self):
        self.start(escape_code=True)
        st, start = self.post(API + "/pair/start")
        self.assertEqual(start["code"], ds.ESCAPE_CODE)
        self.assertEqual(list(start), ["code", "poll_token", "poll_seconds", "expires_in"])
        poll = {"code": start["code"], "poll_token": start["poll_token"]}
        self.assertEqual(self.post(API + "/pair/poll", poll)[0], 202)
        self.assertEqual(self.post(API + "/pair/poll", {"code": "nada", "poll_token": "x"})[0], 404)
        self.assertEqual(self.post(API + "/pair/poll", dict(poll, poll_token="x"))[0], 404)
        # The page shows a confirm form; posting it confirms the code.
        st, page = self.get("/ac/vincular?code=VT+4%26%2FZ")
        self.assertEqual(st, 200)
        self.assertIn(b'value="VT 4&amp;/Z"', page)
        self.conn.request("POST", "/ac/vincular", body=b"code=VT+4%26%2FZ",
                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        r = self.conn.getresponse()
        r.read()
        self.assertEqual(r.status, 200)
        st, got = self.post(API + "/pair/poll", poll)
        self.assertEqual(st, 200)
        self.assertEqual(list(got), ["token", "device_id"])
        # The token is handed out once.
        self.assertEqual(self.post(API + "/pair/poll", poll)[0], 410)
        self.assertEqual(self.get("/ac/vincular?code=VT+4%26%2FZ")[0], 404)

    def test_expiry_and_auto_confirm(self):
        self.start(auto_confirm=0.2)
        _, a = self.post(API + "/pair/start")
        with self.srv.svc.lock:
            self.srv.svc.codes[a["code"]]["expires_at"] = time.time() - 1
        self.assertEqual(self.post(API + "/pair/poll", {"code": a["code"], "poll_token": a["poll_token"]})[0], 410)
        _, b = self.post(API + "/pair/start")
        poll = {"code": b["code"], "poll_token": b["poll_token"]}
        self.assertEqual(self.post(API + "/pair/poll", poll)[0], 202)
        time.sleep(0.3)
        self.assertEqual(self.post(API + "/pair/poll", poll)[0], 200)

    def test_heartbeat_chain(self):
        self.start(next_in=7)
        token = self.pair()
        st, r = self.beat(token)
        self.assertEqual(st, 200)
        self.assertEqual(list(r), ["status", "nonce", "next_in", "checks"])
        self.assertEqual((r["status"], r["next_in"], r["checks"]), ("ok", 7, []))
        st, r2 = self.beat(token, r["nonce"], game=True)
        self.assertEqual(st, 200)
        # Replaying a used nonce, a nonce never issued, a wrong proof, a proof without nonce.
        cases = [
            (dict(nonce=r["nonce"]), "bad_nonce"),
            (dict(nonce="feedbeef"), "bad_nonce"),
            (dict(nonce="", proof="00"), "bad_proof"),
        ]
        for kw, code in cases:
            with self.subTest(code=code, **kw):
                st, e = self.beat(token, **kw)
                self.assertEqual((st, e["code"]), (400, code))
        # After a failure the chain restarts without nonce; a proof over another game flag fails.
        _, r3 = self.beat(token)
        bad = ds.heartbeat_proof(token, r3["nonce"], True, "0.1.0")
        self.assertEqual(self.beat(token, r3["nonce"], game=False, proof=bad)[1]["code"], "bad_proof")
        log = self.srv.svc.log
        self.assertEqual([e.get("proof") for e in log if e["path"].endswith("/heartbeat") and e["status"] == 200],
                         ["first", "ok", "first"])

    def test_heartbeat_rejections(self):
        self.start()
        token = self.pair()
        self.assertEqual(self.beat("unknown")[0], 401)
        self.assertEqual(self.post(API + "/heartbeat", raw=b'{"nonce":""}', token=token)[0], 400)
        self.post("/_control/min_version", {"version": "0.2.0"})
        self.assertEqual(self.beat(token)[0], 426)
        self.post("/_control/min_version", {"version": ""})
        self.assertEqual(self.beat(token)[0], 200)
        self.assertEqual(self.post("/_control/revoke", {"token": token})[1], {"revoked": 1})
        self.assertEqual(self.beat(token)[0], 401)

    def test_checks_modes(self):
        self.start()
        token = self.pair()
        self.post("/_control/checks", {"checks": ["processes"], "mode": "once"})
        self.assertEqual(self.beat(token)[1]["checks"], ["processes"])
        self.assertEqual(self.beat(token)[1]["checks"], [])
        self.post("/_control/checks", {"checks": ["system"], "mode": "until_report"})
        self.assertEqual(self.beat(token)[1]["checks"], ["system"])
        self.assertEqual(self.beat(token)[1]["checks"], ["system"])
        self.assertEqual(self.post(API + "/report", raw=b'{"game_running":false,"system":{}}', token=token)[0], 204)
        self.assertEqual(self.beat(token)[1]["checks"], [])

    def test_report_gap_and_validation(self):
        self.start(report_gap=0.3)
        token = self.pair()
        good = b'{"game_running":false,"system":{}}'
        self.assertEqual(self.post(API + "/report", raw=good, token="nada")[0], 401)
        st, e = self.post(API + "/report", raw=b'{"game_running":false}', token=token)
        self.assertEqual((st, e["code"]), (400, "bad_report"))
        self.assertEqual(self.post(API + "/report", raw=good, token=token)[0], 204)
        self.assertEqual(self.post(API + "/report", raw=good, token=token)[0], 429)
        time.sleep(0.35)
        self.assertEqual(self.post(API + "/report", raw=good, token=token)[0], 204)
        reports = [e for e in self.srv.svc.log if e["path"].endswith("/report")]
        self.assertEqual([e["valid"] for e in reports[1:]], [False, True, True, True])

    def test_last_report_is_the_accepted_body_byte_for_byte(self):
        self.start(report_gap=0)
        token = self.pair()
        self.assertEqual(self.get("/_control/last_report")[0], 404)
        # Raw UTF-8 beside an escape: the bytes come back as they were sent.
        first = b'{"game_running":false,"input_devices":[{"vid":"046d","pid":"c077",' \
                b'"description":"Rat\xc3\xb3n \\u0026 teclado"}]}'
        self.assertEqual(self.post(API + "/report", raw=first, token=token)[0], 204)
        self.assertEqual(self.get("/_control/last_report"), (200, first))
        # Neither a rejected nor a refused report replaces it.
        self.assertEqual(self.post(API + "/report", raw=b'{"game_running":false}', token=token)[0], 400)
        self.assertEqual(self.post(API + "/report", raw=b'{"game_running":false,"system":{}}', token="x")[0], 401)
        self.assertEqual(self.get("/_control/last_report"), (200, first))
        self.post("/_control/reset")
        self.assertEqual(self.get("/_control/last_report")[0], 404)

    def test_script_and_stall(self):
        self.start()
        token = self.pair()
        big = "x" * 70000
        self.post("/_control/script", {"endpoint": "heartbeat", "status": 503, "body": big, "raw": True,
                                       "content_type": "text/plain"})
        self.post("/_control/script", {"endpoint": "heartbeat", "status": 200,
                                       "body": {"status": "ok", "nonce": "scripted"}})
        st, body = self.beat(token)
        self.assertEqual((st, len(body)), (503, 70000))
        self.assertEqual(self.beat(token)[1], {"status": "ok", "nonce": "scripted"})
        # A scripted nonce counts as issued.
        self.assertEqual(self.beat(token, "scripted")[0], 200)
        self.post("/_control/stall", {"endpoint": "heartbeat", "seconds": 0.6})
        seen = []
        # While the exchange waits it is already logged, with no status yet.
        watcher = threading.Timer(0.3, lambda: seen.extend(e["status"] for e in self.srv.svc.log if e.get("stalled")))
        watcher.start()
        t0 = time.monotonic()
        self.assertEqual(self.beat(token)[0], 200)
        self.assertGreaterEqual(time.monotonic() - t0, 0.6)
        watcher.join()
        self.assertEqual(seen, [None])
        self.assertEqual([e["status"] for e in self.srv.svc.log if e.get("stalled")], [200])
        log = json.loads(self.get("/_control/log")[1])["exchanges"]
        hb = [e for e in log if e["path"].endswith("/heartbeat")]
        self.assertEqual(hb[0]["headers"]["Authorization"], "Bearer " + token)
        self.assertEqual(hb[0]["headers"]["User-Agent"], "VeltranoAC/0.1.0")
        since = json.loads(self.get("/_control/log?since=%d" % hb[-2]["seq"])[1])["exchanges"]
        self.assertEqual([e["seq"] for e in since], [hb[-1]["seq"]])
        self.post("/_control/reset")
        self.assertEqual(self.beat(token)[0], 401)

    def test_stderr_line_hides_token(self):
        import io
        buf = io.StringIO()
        old, sys.stderr = sys.stderr, buf
        try:
            self.start()
            token = self.pair()
            self.beat(token)
        finally:
            sys.stderr = old
        self.assertNotIn(token, buf.getvalue())
        self.assertIn(ds.token_tag(token), buf.getvalue())


class DevicesFileTest(unittest.TestCase):
    """--devices: the linked devices outlive the service, so a client that starts again with its
    stored token goes on where it was instead of pairing again."""

    start, post, pair, beat = ServiceTest.start, ServiceTest.post, ServiceTest.pair, ServiceTest.beat

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="devservice-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "devices.json")

    def restart(self):
        self.srv.shutdown()
        self.srv.server_close()
        self.conn.close()
        self.start(devices=self.path)

    def test_devices_survive_a_restart(self):
        self.start(devices=self.path)
        kept, revoked = self.pair(), self.pair()
        self.assertEqual(self.post("/_control/revoke", {"token": revoked})[1], {"revoked": 1})
        _, first = self.beat(kept)
        ids = {t["token"]: t["device_id"] for t in self.srv.svc.state()["tokens"]}
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)  # it holds the tokens
        self.assertEqual(os.listdir(self.dir), ["devices.json"])  # no temporary file left

        self.restart()
        # The stored token is known again and starts a new chain; the nonce of the last run
        # is not (a client that starts again sends none); the revoked one stays revoked.
        st, again = self.beat(kept)
        self.assertEqual(st, 200)
        self.assertEqual(self.beat(kept, first["nonce"])[1]["code"], "bad_nonce")
        self.assertEqual(self.beat(revoked)[0], 401)
        self.assertEqual({t["token"]: t["device_id"] for t in self.srv.svc.state()["tokens"]}, ids)
        # A new device gets an id of its own and is kept too.
        third = self.pair()
        self.restart()
        self.assertEqual(self.beat(third)[0], 200)
        self.assertEqual(len(set(t["device_id"] for t in self.srv.svc.state()["tokens"])), 3)
        # reset forgets them, in the file as well.
        self.post("/_control/reset")
        self.restart()
        self.assertEqual(self.beat(kept)[0], 401)

    def test_a_damaged_file_stops_the_start_and_is_kept(self):
        cases = [b"{", b'{"devices":{}}', b'{"devices":[{"token":"t"}]}', b"\xff\xfe",
                 b'{"devices":[{"token":"","device_id":"d","code":"c","revoked":false,"created":0}]}']
        for raw in cases:
            with self.subTest(raw=raw):
                with open(self.path, "wb") as f:
                    f.write(raw)
                with self.assertRaises(ds.DevicesFileError) as e:
                    ds.make_server(opts(devices=self.path))
                self.assertIn(self.path, str(e.exception))
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), raw)


class StartTest(unittest.TestCase):
    def test_a_port_in_use_is_named_and_the_start_fails(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            r = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "devservice.py"),
                                "--port", str(port)], capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")  # no "listening" line: a waiting script sees the failure
        self.assertIn(("el puerto %d de 127.0.0.1 ya lo usa otro programa" % port).encode(), r.stderr)
        self.assertNotIn(b"Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
