#!/usr/bin/env python3
"""Draws the programs' icon (the light source, its glowing LED and the arrow that brings new
firmware in) from its design, frontends/icon_design.json, which the Qt windows draw too, into a
Windows .ico with 16, 32 and 48 pixel images:  make_icon.py OUT.ico"""
import json
import os
import struct
import sys


def _colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icon_design.json"),
          encoding="utf-8") as _file:
    DESIGN = json.load(_file)
BODY = DESIGN["body"]
LED = DESIGN["led"]
BODY_TOP, BODY_BOTTOM = _colour(BODY["top_colour"]), _colour(BODY["bottom_colour"])
GLOW, WHITE, ARROW = (_colour(LED["glow_colour"]), _colour(LED["colour"]),
                      _colour(DESIGN["arrow"]["colour"]))
ARROW_POINTS = [tuple(point) for point in DESIGN["arrow"]["points"]]


def inside_polygon(x, y, points):
    hit = False
    for i, (x1, y1) in enumerate(points):
        x2, y2 = points[i - 1]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def sample(x, y):
    """The colour at (x, y) in a unit square, with its opacity (0..255)."""
    if not inside_rounded(x, y, BODY["left"], BODY["top"], BODY["right"], BODY["bottom"],
                          BODY["radius"]):
        return (0, 0, 0), 0
    colour = tuple(int(a + (b - a) * y) for a, b in zip(BODY_TOP, BODY_BOTTOM))
    d = ((x - LED["x"]) ** 2 + (y - LED["y"]) ** 2) ** 0.5
    if d <= LED["radius"]:
        colour = WHITE
    elif d <= LED["glow_radius"]:
        t = (d - LED["radius"]) / (LED["glow_radius"] - LED["radius"])
        colour = tuple(int(g + (c - g) * t) for g, c in zip(GLOW, colour))
    if inside_polygon(x, y, ARROW_POINTS):
        colour = ARROW
    return colour, 255


def image(size):
    """One icon image: a 32-bit bottom-up DIB with its AND mask, anti-aliased by 4x4 samples."""
    rows = []
    for row in range(size - 1, -1, -1):
        line = b""
        for col in range(size):
            total, alpha = [0, 0, 0], 0
            for sy in range(4):
                for sx in range(4):
                    c, a = sample((col + (sx + 0.5) / 4) / size, (row + (sy + 0.5) / 4) / size)
                    for i in range(3):
                        total[i] += c[i] * a
                    alpha += a
            if alpha:
                r, g, b = (int(t / alpha) for t in total)
            else:
                r = g = b = 0
            line += struct.pack("<BBBB", b, g, r, alpha // 16)
        rows.append(line)
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\0" * (mask_stride * size)


def main():
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
