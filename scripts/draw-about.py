#!/usr/bin/python3
"""Draws the About picture qml/images/BS_aboutProg.png.

A wide landscape: a light sky over green hills, a power line with its towers
and a substation on the right, linked to a server by a dashed data line. The
left part stays light and calm, since the About view writes the product name
and the description over it. Needs only the Python standard library, so the
picture can be drawn again on any machine:

    /usr/bin/python3 scripts/draw-about.py [output.png]
"""

import math
import os
import struct
import sys
import zlib

W, H = 1920, 1080


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 3)

    def blend(self, x, y, color, alpha):
        if alpha <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        alpha = min(alpha, 1.0)
        i = (y * self.w + x) * 3
        p = self.px
        for k in range(3):
            p[i + k] = int(p[i + k] * (1 - alpha) + color[k] * alpha + 0.5)

    def vertical_gradient(self, top, bottom):
        for y in range(self.h):
            t = y / (self.h - 1)
            c = bytes(int(top[k] * (1 - t) + bottom[k] * t) for k in range(3))
            row = c * self.w
            self.px[y * self.w * 3:(y + 1) * self.w * 3] = row

    def fill_under_curve(self, curve, color, alpha=1.0):
        """Fills everything below y = curve(x), with a soft 1-pixel edge."""
        for x in range(self.w):
            top = curve(x)
            y0 = max(0, int(math.floor(top)))
            frac = 1.0 - (top - math.floor(top))
            self.blend(x, y0, color, alpha * frac)
            for y in range(y0 + 1, self.h):
                self.blend(x, y, color, alpha)

    def disc(self, cx, cy, r, color, alpha=1.0):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                self.blend(x, y, color, alpha * max(0.0, min(1.0, r - d + 0.5)))

    def line(self, x0, y0, x1, y1, width, color, alpha=1.0):
        half = width / 2.0
        minx, maxx = int(min(x0, x1) - half - 1), int(max(x0, x1) + half + 2)
        miny, maxy = int(min(y0, y1) - half - 1), int(max(y0, y1) + half + 2)
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy or 1e-9
        for y in range(miny, maxy):
            for x in range(minx, maxx):
                px, py = x + 0.5, y + 0.5
                t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length2))
                d = math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))
                self.blend(x, y, color, alpha * max(0.0, min(1.0, half - d + 0.5)))

    def dashed(self, points, width, color, dash=18, gap=12):
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            length = math.hypot(x1 - x0, y1 - y0)
            s = 0.0
            while s < length:
                e = min(length, s + dash)
                a, b = s / length, e / length
                self.line(x0 + (x1 - x0) * a, y0 + (y1 - y0) * a,
                          x0 + (x1 - x0) * b, y0 + (y1 - y0) * b, width, color)
                s += dash + gap

    def rect(self, x0, y0, x1, y1, color, alpha=1.0):
        for y in range(int(y0), int(y1)):
            for x in range(int(x0), int(x1)):
                self.blend(x, y, color, alpha)

    def png(self):
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 3:(y + 1) * self.w * 3])
                       for y in range(self.h))

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


MAIN = (0x10, 0x75, 0xD0)
MAIN_DARK = (0x0D, 0x5B, 0xA7)
MAIN_LOW = (0xD7, 0xE6, 0xF4)


def tower(c, x, base, h, color):
    """A lattice power-line tower standing on (x, base), h pixels high."""
    top = base - h
    w_base, w_top = h * 0.22, h * 0.05
    lw = max(2.0, h / 110)
    c.line(x - w_base, base, x - w_top, top, lw, color)
    c.line(x + w_base, base, x + w_top, top, lw, color)
    steps = 6
    for i in range(steps):
        ya = base - h * i / steps
        yb = base - h * (i + 1) / steps
        wa = w_base + (w_top - w_base) * i / steps
        wb = w_base + (w_top - w_base) * (i + 1) / steps
        c.line(x - wa, ya, x + wb, yb, lw * 0.6, color)
        c.line(x + wa, ya, x - wb, yb, lw * 0.6, color)
    for k, arm in ((0.80, 0.30), (0.93, 0.22)):
        y = base - h * k
        c.line(x - h * arm, y, x + h * arm, y, lw, color)
    return [(x - h * 0.30, base - h * 0.80 + 6), (x + h * 0.30, base - h * 0.80 + 6),
            (x - h * 0.22, base - h * 0.93 + 6), (x + h * 0.22, base - h * 0.93 + 6)]


def sag(c, a, b, drop, color, width):
    n = 40
    pts = []
    for i in range(n + 1):
        t = i / n
        pts.append((a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t + drop * 4 * t * (1 - t)))
    for p, q in zip(pts, pts[1:]):
        c.line(p[0], p[1], q[0], q[1], width, color)


def draw():
    c = Canvas(W, H)
    c.vertical_gradient((0xFB, 0xFD, 0xFF), MAIN_LOW)

    # Soft rings behind the right part.
    for r, a in ((520, 0.10), (380, 0.10), (240, 0.12)):
        for y in range(H):
            for x in range(W - 1100, W):
                d = math.hypot(x - 1520, y - 430)
                if abs(d - r) < 30:
                    c.blend(x, y, (0xFF, 0xFF, 0xFF), a * (1 - abs(d - r) / 30))

    # Hills.
    c.fill_under_curve(lambda x: 820 - 70 * math.sin(x / 420.0) - 40 * math.sin(x / 150.0 + 1.3),
                       (0xB9, 0xD8, 0xB0))
    c.fill_under_curve(lambda x: 900 - 50 * math.sin(x / 300.0 + 2.0) - 20 * math.sin(x / 90.0),
                       (0x8F, 0xC2, 0x86))
    c.fill_under_curve(lambda x: 990 - 25 * math.sin(x / 260.0 + 0.5), (0x6D, 0xA8, 0x68))

    # Power line: towers from the distance (left) to the front (right).
    dark = (0x3A, 0x4A, 0x5C)
    towers = [(1040, 830, 150), (1260, 850, 230), (1560, 880, 340)]
    arms = [tower(c, x, base, h, dark) for x, base, h in towers]
    for a, b in zip(arms, arms[1:]):
        for i in range(4):
            sag(c, a[i], b[i], 22, dark, 1.6)

    # Substation on the right front.
    c.rect(1720, 760, 1900, 900, (0xEC, 0xEF, 0xF2))
    c.rect(1720, 760, 1900, 772, MAIN_DARK)
    for x in (1750, 1800, 1850):
        c.rect(x, 790, x + 30, 880, (0x9A, 0xA5, 0xB1))
        c.disc(x + 15, 786, 10, (0x9A, 0xA5, 0xB1))
    sag(c, arms[-1][1], (1760, 770), 18, dark, 1.8)
    sag(c, arms[-1][3], (1860, 770), 18, dark, 1.8)

    # Server with its status lamps, up in the sky on the right.
    sx, sy = 1500, 130
    c.rect(sx + 8, sy + 8, sx + 228, sy + 258, (0x9F, 0xB7, 0xCC), 0.5)
    c.rect(sx, sy, sx + 220, sy + 250, (0x2B, 0x3A, 0x4A))
    for i in range(4):
        y = sy + 20 + i * 57
        c.rect(sx + 16, y, sx + 204, y + 42, (0x3C, 0x50, 0x66))
        c.disc(sx + 40, y + 21, 8, (0x4C, 0xD1, 0x6A) if i != 2 else (0xF2, 0xB1, 0x34))
        c.rect(sx + 70, y + 17, sx + 180, y + 25, (0x5A, 0x74, 0x8F))

    # Data links from the server to the substation and to a client station.
    c.dashed([(sx + 220, sy + 190), (1810, sy + 190), (1810, 760)], 5, MAIN)
    c.dashed([(sx, sy + 125), (1330, sy + 125), (1330, 430)], 5, MAIN)
    for x, y in ((1810, sy + 190), (1330, sy + 125)):
        c.disc(x, y, 12, MAIN)
        c.disc(x, y, 5, (0xFF, 0xFF, 0xFF))

    # Operator's monitor at the end of the second link.
    mx, my = 1250, 430
    c.rect(mx, my, mx + 160, my + 110, (0x2B, 0x3A, 0x4A))
    c.rect(mx + 10, my + 10, mx + 150, my + 100, MAIN_LOW)
    for i, w in enumerate((100, 70, 120)):
        c.rect(mx + 22, my + 24 + i * 24, mx + 22 + w, my + 34 + i * 24, MAIN)
    c.rect(mx + 70, my + 110, mx + 90, my + 140, (0x2B, 0x3A, 0x4A))
    c.rect(mx + 40, my + 140, mx + 120, my + 150, (0x2B, 0x3A, 0x4A))
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "qml", "images", "BS_aboutProg.png")
    data = draw().png()
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "wb") as f:
        f.write(data)
    print(out)


if __name__ == "__main__":
    main()
