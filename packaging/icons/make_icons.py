#!/usr/bin/env python3
"""Draws the programs' icon as PNG files for the desktop's hicolor theme: the picture of the Qt
windows and the Windows .ico, taken from frontends/win32/make_icon.py, at each size the theme
lists:  make_icons.py HICOLOR_DIR NAME  writes HICOLOR_DIR/<N>x<N>/apps/NAME.png."""
import os
import runpy
import struct
import sys
import types
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def load_design():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "frontends", "win32", "make_icon.py")
    return types.SimpleNamespace(**runpy.run_path(path))


def pixels(design, size):
    """RGBA rows, top row first, anti-aliased by 4x4 samples as the .ico's images are."""
    rows = []
    for row in range(size):
        line = bytearray()
        for col in range(size):
            total, alpha = [0, 0, 0], 0
            for sy in range(4):
                for sx in range(4):
                    c, a = design.sample((col + (sx + 0.5) / 4) / size,
                                         (row + (sy + 0.5) / 4) / size)
                    for i in range(3):
                        total[i] += c[i] * a
                    alpha += a
            rgb = [int(t / alpha) for t in total] if alpha else [0, 0, 0]
            line += bytes(rgb + [alpha // 16])
        rows.append(bytes(line))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_icons.py HICOLOR_DIR NAME")
    out, name = sys.argv[1], sys.argv[2]
    design = load_design()
    for size in SIZES:
        folder = os.path.join(out, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(png(size, pixels(design, size)))


if __name__ == "__main__":
    main()
