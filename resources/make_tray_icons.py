#!/usr/bin/env python3
"""Build-time generator of the tray's four state icons.

Each icon is the program logo (ui/img/vt.png) box-averaged to 32x32 over alpha-premultiplied
16-bit channels, with a status dot of the state's colour and a dark rim in the lower right
quarter, written as a one-image ICO file around a PNG (22 bytes of header, then the PNG). The
files are compiled into the exe as ICON resources TRAY0..TRAY3 (starting, pairing, active,
offline), so the program neither decodes nor encodes an image at run time.

    make_tray_icons.py LOGO.png OUTDIR

writes OUTDIR/tray0.ico .. tray3.ico. A logo that cannot be read gives the dot alone on a
transparent background. Only the Python standard library is used (PNG through zlib).
"""

from __future__ import annotations

import os
import struct
import sys
import zlib

SIZE = 32
# Dot colours by state (starting, pairing, active, offline) and the rim's; all opaque.
STATE_COLOURS = [(154, 163, 173, 255), (250, 204, 21, 255), (34, 197, 94, 255), (239, 68, 68, 255)]
RIM = (11, 12, 14, 255)


class PNGError(ValueError):
    pass


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data: bytes):
    """(width, height, rows of straight RGBA bytes) of a non-interlaced 8-bit PNG of colour type
    RGBA (6) or RGB (2); anything else raises PNGError."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise PNGError("no es un PNG")
    at, ihdr, idat = 8, None, b""
    while at + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if len(body) != n:
            raise PNGError("PNG cortado")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + n
    if not ihdr:
        raise PNGError("PNG sin IHDR")
    w, h, depth, ctype, _, _, interlace = ihdr
    if depth != 8 or ctype not in (2, 6) or interlace != 0 or w == 0 or h == 0:
        raise PNGError("formato de PNG no soportado")
    bpp = 4 if ctype == 6 else 3
    try:
        raw = zlib.decompress(idat)
    except zlib.error as e:
        raise PNGError(str(e)) from e
    stride = w * bpp
    if len(raw) < h * (stride + 1):
        raise PNGError("PNG cortado")
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif f == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 0xFF
            elif f != 0:
                raise PNGError("filtro de PNG desconocido")
        prev = line
        if bpp == 3:
            line = bytearray(b for p in range(w) for b in (*line[3 * p:3 * p + 3], 255))
        rows.append(bytes(line))
    return w, h, rows


def encode_png(w: int, h: int, rgba: bytes) -> bytes:
    """A PNG of straight RGBA pixels (filter 0 on every row)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def tray_logo(png: bytes | None):
    """The 32x32 logo, premultiplied RGBA tuples: output pixel (x, y) is the average of the
    source box x0 = W*x/32 .. W*(x+1)/32 (exclusive), likewise in y, of each channel
    premultiplied on the 16-bit scale, kept at 8 bits by its high byte. An empty box (a source
    under 32 pixels) and an unreadable logo leave pixels transparent."""
    out = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    try:
        w, h, rows = decode_png(png) if png else (0, 0, [])
    except PNGError:
        return out
    for y in range(SIZE):
        y0, y1 = h * y // SIZE, h * (y + 1) // SIZE
        for x in range(SIZE):
            x0, x1 = w * x // SIZE, w * (x + 1) // SIZE
            s, n = [0, 0, 0, 0], 0
            for sy in range(y0, y1):
                row = rows[sy]
                for sx in range(x0, x1):
                    r, g, b, a = row[4 * sx:4 * sx + 4]
                    s[0] += r * 0x101 * a // 0xFF
                    s[1] += g * 0x101 * a // 0xFF
                    s[2] += b * 0x101 * a // 0xFF
                    s[3] += a * 0x101
                    n += 1
            if n:
                out[y][x] = tuple((v // n) >> 8 for v in s)
    return out


def with_dot(logo, colour):
    """The logo with a dot of radius 5.2 and a rim out to radius 7 centred at (24.5, 24.5);
    pixels are replaced, not blended."""
    img = [list(r) for r in logo]
    for y in range(16, SIZE):
        for x in range(16, SIZE):
            d = (x - 24.5) ** 2 + (y - 24.5) ** 2
            if d <= 27.04:
                img[y][x] = colour
            elif d <= 49:
                img[y][x] = RIM
    return img


def unpremultiply(px):
    r, g, b, a = px
    if a == 0:
        return (0, 0, 0, 0)
    if a == 255:
        return px
    m, a1 = 0x101 * 0xFFFF, a * 0x101
    return tuple((c * m // a1) >> 8 for c in (r, g, b)) + (a,)


def make_ico(logo, colour) -> bytes:
    img = with_dot(logo, colour)
    png = encode_png(SIZE, SIZE, bytes(v for row in img for px in row for v in unpremultiply(px)))
    return struct.pack("<HHHBBBBHHII", 0, 1, 1, SIZE, SIZE, 0, 0, 1, 32, len(png), 22) + png


def main(argv):
    if len(argv) != 3:
        sys.exit("uso: make_tray_icons.py LOGO.png CARPETA")
    try:
        with open(argv[1], "rb") as f:
            png = f.read()
    except OSError:
        png = None
    logo = tray_logo(png)
    os.makedirs(argv[2], exist_ok=True)
    for i, colour in enumerate(STATE_COLOURS):
        path = os.path.join(argv[2], "tray%d.ico" % i)
        data = make_ico(logo, colour)
        # Rewritten only when it changes, so that the resources are not compiled again.
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except OSError:
            pass
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
