#!/usr/bin/python3
"""Draws the window's pictures into qml/images/ (standard library only).

Each picture is a list of filled shapes given by signed distance functions,
painted in order with one pixel of anti-aliasing, and written as an RGBA PNG.
Run again after changing a shape: /usr/bin/python3 scripts/draw-images.py
"""

import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qml", "images")


def rgba(hexcolor, alpha=255):
    h = hexcolor.lstrip("#")
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), alpha)


# Signed distance functions (negative inside), in pixels.
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def d(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / length2
        t = max(0.0, min(1.0, t))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - width / 2

    return d


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return d


def polygon(points):
    """Convex polygon, points in clockwise order on screen (y down)."""
    edges = []
    n = len(points)
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        # Outward normal for a clockwise polygon with y pointing down.
        edges.append((ax, ay, ey / length, -ex / length))

    def d(x, y):
        return max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)

    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def render(width, height, layers, background=(0, 0, 0, 0)):
    rows = []
    for py in range(height):
        row = bytearray()
        y = py + 0.5
        for px in range(width):
            x = px + 0.5
            r, g, b, a = [c / 255.0 for c in background]
            for shape, color in layers:
                cover = max(0.0, min(1.0, 0.5 - shape(x, y)))
                if cover <= 0.0:
                    continue
                sa = color[3] / 255.0 * cover
                out_a = sa + a * (1 - sa)
                if out_a > 0:
                    r = (color[0] / 255.0 * sa + r * a * (1 - sa)) / out_a
                    g = (color[1] / 255.0 * sa + g * a * (1 - sa)) / out_a
                    b = (color[2] / 255.0 * sa + b * a * (1 - sa)) / out_a
                a = out_a
            row += bytes((round(r * 255), round(g * 255), round(b * 255), round(a * 255)))
        rows.append(bytes(row))
    return rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def lamp(color):
    # A round lamp with a dark rim and a soft highlight.
    return [
        (circle(64, 64, 58), rgba("#303030")),
        (circle(64, 64, 52), rgba(color)),
        (circle(50, 46, 16), rgba("#ffffff", 90)),
    ]


def disconnect():
    # A cable cut in two, with a red cross over the gap.
    dark = rgba("#303030")
    return [
        (segment(8, 64, 44, 64, 10), dark),
        (box(40, 48, 56, 80, 3), dark),
        (segment(56, 56, 62, 56, 5), dark),
        (segment(56, 72, 62, 72, 5), dark),
        (segment(84, 64, 120, 64, 10), dark),
        (box(72, 48, 88, 80, 3), dark),
        (segment(80, 18, 104, 42, 10), rgba("#d32f2f")),
        (segment(104, 18, 80, 42, 10), rgba("#d32f2f")),
    ]


def back_arrow():
    # An arrow pointing left.
    black = rgba("#000000")
    return [
        (segment(30, 64, 104, 64, 14), black),
        (segment(30, 64, 64, 30, 14), black),
        (segment(30, 64, 64, 98, 14), black),
    ]


def delete_bin():
    # A waste bin: lid with handle, body with three slots.
    red = rgba("#c62828")
    body = polygon([(112, 160), (400, 160), (372, 472), (140, 472)])
    slots = union(box(178, 210, 206, 430, 14), box(242, 210, 270, 430, 14), box(306, 210, 334, 430, 14))
    return [
        (subtract(box(196, 48, 316, 112, 20), box(224, 72, 288, 112)), red),
        (box(80, 96, 432, 136, 12), red),
        (subtract(body, slots), red),
    ]


def about_picture():
    # The server between its peers: modems on the left, clients on the right.
    blue, dark, low = rgba("#1075d0"), rgba("#0d5ba7"), rgba("#d7e6f4")
    layers = [(box(0, 0, 400, 300), low)]
    for y in (70, 150, 230):
        layers.append((segment(70, y, 200, 150, 6), dark))
        layers.append((segment(200, 150, 330, y, 6), dark))
    layers += [
        (box(160, 90, 240, 210, 10), blue),
        (box(172, 106, 228, 120, 4), low),
        (box(172, 130, 228, 144, 4), low),
        (box(172, 154, 228, 168, 4), low),
        (circle(220, 190, 6), rgba("#4caf50")),
    ]
    for y in (70, 150, 230):
        layers.append((box(40, y - 20, 100, y + 20, 6), dark))
        layers.append((segment(90, y - 20, 96, y - 40, 4), dark))
        layers.append((circle(330, y, 24), blue))
        layers.append((circle(330, y - 6, 8), low))
        layers.append((box(318, y + 4, 342, y + 14, 5), low))
    return layers


PICTURES = [
    ("state_green.png", 128, 128, lambda: lamp("#43a047")),
    ("state_red.png", 128, 128, lambda: lamp("#e53935")),
    ("state_black.png", 128, 128, lambda: lamp("#212121")),
    ("disconnect.png", 128, 128, disconnect),
    ("back_black.png", 128, 128, back_arrow),
    ("delete.png", 512, 512, delete_bin),
    ("about.png", 400, 300, about_picture),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    only = set(sys.argv[1:])
    for name, width, height, layers in PICTURES:
        if only and name not in only:
            continue
        write_png(os.path.join(OUT, name), width, height, render(width, height, layers()))
        print(name, width, "x", height)


if __name__ == "__main__":
    main()
