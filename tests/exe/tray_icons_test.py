#!/usr/bin/env python3
"""The build-time generator of the tray's state icons (resources/make_tray_icons.py): the
logo's box average over premultiplied channels, the dot over it, the ICO wrapper and what an
unreadable logo gives. The icons the build made are checked under Wine by desktop_tray_test
(through WIC) and exe_resources."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
sys.dont_write_bytecode = True
import make_tray_icons as gen  # noqa: E402


def png_of(w, h, pixel):
    return gen.encode_png(w, h, bytes(v for y in range(h) for x in range(w) for v in pixel(x, y)))


class TrayIconGenerator(unittest.TestCase):
    def test_small_source_leaves_even_rows_and_columns_empty(self):
        def px(x, y):
            return (200, 100, 50, 128) if (x, y) == (3, 5) else (x * 16, y * 16, 77, 255)

        logo = gen.tray_logo(png_of(16, 16, px))
        for y in range(32):
            for x in range(32):
                if x % 2 == 0 or y % 2 == 0:
                    want = (0, 0, 0, 0)
                elif (x, y) == (7, 11):
                    want = (100, 50, 25, 128)  # half transparent: kept premultiplied
                else:
                    want = (x // 2 * 16, y // 2 * 16, 77, 255)
                self.assertEqual(logo[y][x], want, (x, y))

    def test_large_source_averages_blocks_over_premultiplied_channels(self):
        # Every 8x8 block is half opaque white, half fully transparent.
        logo = gen.tray_logo(png_of(256, 256, lambda x, y: (255, 255, 255, 255) if (x + y) % 2 else (0, 0, 0, 0)))
        self.assertEqual({p for row in logo for p in row}, {(127, 127, 127, 127)})

    def test_dot_and_rim_over_the_logo_in_a_one_image_ico(self):
        logo = [[(10, 20, 30, 255)] * 32 for _ in range(32)]
        for colour in gen.STATE_COLOURS:
            ico = gen.make_ico(logo, colour)
            png = ico[22:]
            self.assertEqual(ico[:22], struct.pack("<HHHBBBBHHII", 0, 1, 1, 32, 32, 0, 0, 1, 32, len(png), 22))
            w, h, rows = gen.decode_png(png)
            at = lambda x, y: tuple(rows[y][4 * x:4 * x + 4])  # noqa: E731
            self.assertEqual((w, h), (32, 32))
            for x, y, want in [(24, 24, colour), (28, 27, colour), (29, 29, gen.RIM), (30, 24, gen.RIM),
                               (24, 30, gen.RIM), (31, 31, (10, 20, 30, 255)), (15, 24, (10, 20, 30, 255))]:
                self.assertEqual(at(x, y), want, (colour, x, y))

    def test_unreadable_logo_gives_the_dot_alone(self):
        for png in (None, b"", b"\x89PNG\x01\x02\x03", png_of(4, 4, lambda x, y: (1, 2, 3, 4))[:40]):
            logo = gen.tray_logo(png)
            self.assertEqual({p for row in logo for p in row}, {(0, 0, 0, 0)}, png)
            _, _, rows = gen.decode_png(gen.make_ico(logo, gen.STATE_COLOURS[2])[22:])
            self.assertEqual(tuple(rows[24][96:100]), gen.STATE_COLOURS[2])
            self.assertEqual(tuple(rows[0][0:4]), (0, 0, 0, 0))
            self.assertEqual(tuple(rows[31][124:128]), (0, 0, 0, 0))

    def test_state_colours(self):
        self.assertEqual(["#%02X%02X%02X" % c[:3] for c in gen.STATE_COLOURS + [gen.RIM]],
                         ["#9AA3AD", "#FACC15", "#22C55E", "#EF4444", "#0B0C0E"])


if __name__ == "__main__":
    unittest.main()
