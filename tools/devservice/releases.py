"""The release folder the development service publishes as the vendor's website does:

  GET /descargas/ac/version.json       {"version","url","sha256","size"} of the newest
                                       VeltranoAC-X.Y.Z.msi in the folder
  GET /descargas/ac/version.json.sig   base64 of r||s: ECDSA P-256 over the SHA-256 of the
                                       manifest's exact bytes, with the development key
                                       (update-dev-key.pem beside this file)
  GET /descargas/ac/<package>          the package

`tamper` makes the service misbehave in one way, for the client's refusals (see TAMPERS)."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import re

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

HERE = os.path.dirname(os.path.abspath(__file__))
DEV_KEY = os.path.join(HERE, "update-dev-key.pem")
PREFIX = "/descargas/ac/"
PACKAGE = re.compile(r"^VeltranoAC-(\d+)\.(\d+)\.(\d+)\.msi$")

TAMPERS = {
    "": "nada",
    "package_byte": "un byte del paquete cambiado",
    "manifest_after_sign": "el manifiesto cambiado después de firmarlo",
    "other_key": "firmado con otra clave",
    "lower_version": "una versión más vieja que la instalada",
    "same_version": "la misma versión que la instalada",
    "other_host": "el paquete en otro host",
    "larger": "el paquete más grande de lo que dice el manifiesto",
    "cut": "la descarga se corta a la mitad",
}


def sign(data: bytes, key) -> bytes:
    der = key.sign(data, ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    return base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


def load_dev_key():
    with open(DEV_KEY, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


class Releases:
    def __init__(self, folder: str | None):
        self.folder = folder
        self.tamper = ""
        self.installed = "0.1.0"  # what lower_version and same_version are relative to
        self.key = load_dev_key()

    def newest(self):
        if not self.folder or not os.path.isdir(self.folder):
            return None
        found = []
        for name in os.listdir(self.folder):
            m = PACKAGE.match(name)
            if m:
                found.append((tuple(int(x) for x in m.groups()), name))
        return max(found)[1] if found else None

    def _manifest(self, base: str, name: str):
        with open(os.path.join(self.folder, name), "rb") as f:
            data = f.read()
        version = PACKAGE.match(name).expand(r"\1.\2.\3")
        url = base + PREFIX + name
        size = len(data)
        if self.tamper == "lower_version":
            version = "0.0.9"
        elif self.tamper == "same_version":
            version = self.installed
        elif self.tamper == "other_host":
            url = url.replace("127.0.0.1", "127.0.0.2", 1)
        elif self.tamper == "larger":
            size -= 1000
        m = {"version": version, "url": url, "sha256": hashlib.sha256(data).hexdigest(), "size": size}
        return json.dumps(m, separators=(",", ":")).encode()

    def get(self, base: str, path: str):
        """(status, body, note, cut_at) for a GET under PREFIX; cut_at: bytes to send before
        the connection is cut (None: the whole body)."""
        name = self.newest()
        if name is None:
            return 404, b"", "sin versiones", None
        rest = path[len(PREFIX):]
        if rest in ("version.json", "version.json.sig"):
            manifest = self._manifest(base, name)
            if rest == "version.json":
                body = manifest
                if self.tamper == "manifest_after_sign":
                    body = manifest.replace(b'"size":', b'"size": ', 1)
                return 200, body, "manifiesto " + (self.tamper or "ok"), None
            key = ec.generate_private_key(ec.SECP256R1()) if self.tamper == "other_key" else self.key
            return 200, sign(manifest, key), "firma " + (self.tamper or "ok"), None
        if rest == name:
            with open(os.path.join(self.folder, name), "rb") as f:
                data = f.read()
            if self.tamper == "package_byte":
                data = data[:len(data) // 2] + bytes([data[len(data) // 2] ^ 1]) + data[len(data) // 2 + 1:]
            cut = len(data) // 2 if self.tamper == "cut" else None
            return 200, data, "paquete " + (self.tamper or "ok"), cut
        return 404, b"", "no existe", None
