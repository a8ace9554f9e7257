#!/usr/bin/env python3
"""Our own Authenticode digests against an independent implementation, osslsigncode.

Every PE file of the Wine prefix's system folders and every exe of this build is signed (a
copy) by osslsigncode with a throw-away certificate, once with SHA-256 and once with SHA-1;
the digest it embeds ("Current message digest" of its verify) and the digest it computes
over the signed copy ("Calculated message digest") must both equal ours of the original and
ours of the signed copy (catalogDigests through authenticode_digests.exe under Wine). Most
of Wine's files have sizes that are not a multiple of 8. Two kinds of fixtures are made
here: files of every remainder modulo 8, and signed files with data after the
certificate table, which osslsigncode refuses to verify; for those the expected digest is
osslsigncode's of the same file with the table taken out (the bytes after it moved up to
where it began), since the digest covers exactly the bytes outside it.

    authenticode_test.py --tool EXE --wine-run SCRIPT --prefix WINEPREFIX --exes DIR
"""
import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

BATCH = 40


def is_pe(path):
    try:
        with open(path, "rb") as f:
            return f.read(2) == b"MZ"
    except OSError:
        return False


def pe_files(folder):
    out = []
    for root, _, names in os.walk(folder):
        for n in sorted(names):
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p) and is_pe(p):
                out.append(p)
    return sorted(out)


def win_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


class osslsigncode:
    def __init__(self, work):
        self.key = os.path.join(work, "key.pem")
        self.cert = os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                        "-out", self.cert, "-days", "2", "-subj", "/CN=Veltrano prueba"],
                       check=True, capture_output=True)

    def sign(self, src, dst, algo):
        """Signs a copy; None, or osslsigncode's complaint."""
        r = subprocess.run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-h", algo,
                            "-in", src, "-out", dst], capture_output=True, text=True, errors="replace")
        if r.returncode != 0 or not os.path.exists(dst):
            return (r.stdout + r.stderr).strip().splitlines()[-1:] or ["sin salida"]
        return None

    @staticmethod
    def digests(path):
        """(embedded, calculated) digests of a signed file, lowercase hex; None when absent."""
        r = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, text=True,
                           errors="replace")
        cur = re.search(r"Current message digest\s*:\s*([0-9A-Fa-f]+)", r.stdout)
        calc = re.search(r"Calculated message digest\s*:\s*([0-9A-Fa-f]+)", r.stdout)
        if not cur or not calc:
            return None
        return cur.group(1).lower(), calc.group(1).lower()


def ours(args, paths, work, tag):
    """Our (sha256, sha1) of each path, through one run of the tool under Wine."""
    lst = os.path.join(work, f"list-{tag}.txt")
    with open(lst, "w", encoding="utf-8", newline="\r\n") as f:
        for p in paths:
            f.write(win_path(p) + "\n")
    r = subprocess.run([args.wine_run, args.tool, win_path(lst)], capture_output=True, text=True,
                       errors="replace", timeout=600)
    lines = [l.strip() for l in r.stdout.splitlines() if l.strip() and not l.startswith("ready")]
    if r.returncode != 0 or len(lines) != len(paths):
        raise RuntimeError(f"authenticode_digests: código {r.returncode}, {len(lines)} líneas para "
                           f"{len(paths)} archivos\n{r.stderr[-2000:]}")
    return [None if l == "-" else tuple(l.split()) for l in lines]


ALGOS = (("sha256", 0), ("sha1", 1))


def check_batch(args, signer, files, work, tag):
    """Signs each file with both algorithms and compares; the faults found and osslsigncode's
    refusals."""
    faults, refused = [], []
    signed = {}  # (file, algo) -> signed copy
    for i, src in enumerate(files):
        for algo, _ in ALGOS:
            dst = os.path.join(work, f"{tag}-{i}.{algo}.bin")
            err = signer.sign(src, dst, algo)
            if err:
                refused.append((src, algo, err[0]))
            else:
                signed[(src, algo)] = dst
    order = list(files) + list(signed.values())
    mine = dict(zip(order, ours(args, order, work, tag)))
    for (src, algo), dst in signed.items():
        idx = dict(ALGOS)[algo]
        d = signer.digests(dst)
        if d is None:
            faults.append(f"{src} ({algo}): osslsigncode no da los digests de la copia firmada")
            continue
        embedded, calculated = d
        got_src, got_dst = mine[src], mine[dst]
        if embedded != calculated:
            faults.append(f"{src} ({algo}): osslsigncode embebió {embedded} y calcula {calculated}")
        for what, got in (("original", got_src), ("firmado", got_dst)):
            if got is None or got[idx] != embedded:
                faults.append(f"{src} ({algo}, {what}): nuestro {got and got[idx]}, osslsigncode {embedded}")
        os.remove(dst)
    return faults, refused


def cert_dir(data):
    """File offset of the certificate table's directory entry."""
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, nt + 24)[0]
    return nt + 24 + (96 if magic == 0x10B else 112) + 4 * 8


def tail_fixtures(signer, source, work):
    """Signed files with data after the certificate table: (file, {algo: expected digest})."""
    out = []
    for algo, _ in ALGOS:
        signed = os.path.join(work, f"tail-src.{algo}.bin")
        if signer.sign(source, signed, algo):
            raise RuntimeError(f"osslsigncode no firmó {source}")
        data = open(signed, "rb").read()
        entry = cert_dir(data)
        at, size = struct.unpack_from("<II", data, entry)
        assert at + size == len(data), "osslsigncode puso la tabla al final"
        for n, tail in enumerate((b"datos detras de la tabla", b"x" * 64, b"\0" * 3)):
            fixture = os.path.join(work, f"tail-{algo}-{n}.bin")
            with open(fixture, "wb") as f:
                f.write(data + tail)
            # The same bytes without the table: osslsigncode's digest of it is the expected one.
            moved = bytearray(data[:at] + tail)
            moved[entry:entry + 8] = bytes(8)
            plain = os.path.join(work, f"tail-{algo}-{n}.plain.bin")
            with open(plain, "wb") as f:
                f.write(moved)
            resigned = plain + ".signed"
            if signer.sign(plain, resigned, algo):
                raise RuntimeError(f"osslsigncode no firmó {plain}")
            out.append((fixture, algo, signer.digests(resigned)[0]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--exes", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    t0 = time.monotonic()
    # scripts/wine-run runs in VT_WINEPREFIX when it is set.
    windows = os.path.join(os.environ.get("VT_WINEPREFIX") or args.prefix, "drive_c", "windows")
    system = []
    for sub in ("system32", "syswow64"):
        if os.path.isdir(os.path.join(windows, sub)):
            system += pe_files(os.path.join(windows, sub))
    exes = sorted(os.path.join(args.exes, n) for n in os.listdir(args.exes)
                  if n.endswith(".exe") and is_pe(os.path.join(args.exes, n)))
    if len(system) < 100 or not exes:
        print(f"faltan archivos PE: {len(system)} del sistema, {len(exes)} nuestros")
        return 1

    with tempfile.TemporaryDirectory(prefix="vt-authenticode-") as work:
        signer = osslsigncode(work)
        # Sizes of every remainder modulo 8: one of our exes and one of Wine's DLLs, with 0 to 7
        # bytes after their last section.
        cut = []
        for src in (os.path.join(args.exes, "VeltranoAC.exe"), os.path.join(windows, "system32", "kernel32.dll")):
            data = open(src, "rb").read()
            for r in range(8):
                p = os.path.join(work, f"cut-{os.path.basename(src)}-{r}.bin")
                with open(p, "wb") as f:
                    f.write(data + b"\xa5" * ((r - len(data)) % 8))
                cut.append(p)
        files = system + exes + cut
        odd = sum(1 for p in files if os.path.getsize(p) % 8)
        batches = [files[i:i + BATCH] for i in range(0, len(files), BATCH)]
        faults, refused = [], []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for f, r in pool.map(lambda ib: check_batch(args, signer, ib[1], work, f"b{ib[0]}"),
                                 enumerate(batches)):
                faults += f
                refused += r

        tails = tail_fixtures(signer, os.path.join(args.exes, "VeltranoAC.exe"), work)
        mine = ours(args, [t[0] for t in tails], work, "tail")
        for (fixture, algo, expected), got in zip(tails, mine):
            idx = dict(ALGOS)[algo]
            if got is None or got[idx] != expected:
                faults.append(f"{fixture} ({algo}, datos tras la tabla): nuestro {got and got[idx]}, "
                              f"esperado {expected}")

    compared = len(files) * 2 - len(refused)
    print(f"{len(files)} archivos PE ({len(system)} del sistema, {len(exes)} nuestros, {len(cut)} cortados; "
          f"{odd} de tamaño no múltiplo de 8), {compared} firmas comparadas (SHA-256 y SHA-1), "
          f"{len(tails)} con datos tras la tabla, en {time.monotonic() - t0:.1f} s")
    for src, algo, why in refused:
        print(f"osslsigncode no firmó {src} ({algo}): {why}")
    for f in faults:
        print("DIFERENCIA:", f)
    # osslsigncode refuses only files it cannot read as PE images; most must be compared.
    if faults or compared < len(files) * 2 * 0.95:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
