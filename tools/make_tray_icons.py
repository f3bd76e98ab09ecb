#!/usr/bin/env python3
"""Draws the tray's two icons (server running, server stopped) as .ico files.

Each icon holds PNG-compressed 32-bit images of 16, 24, 32, 48, 64, 128 and
256 pixels square. Only the standard library is used, so the artwork can be
redrawn anywhere:  tools/make_tray_icons.py src/nativeui/icons
"""
import math
import pathlib
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
SAMPLES = 4  # per axis, for anti-aliased edges

# (background, ring, dot) in RGB
PALETTES = {
    "running": ((0x1B, 0x7F, 0x4B), (0xFF, 0xFF, 0xFF), (0xB9, 0xF6, 0xCA)),
    "stopped": ((0x5F, 0x63, 0x68), (0xFF, 0xFF, 0xFF), (0xC4, 0xC7, 0xCC)),
}


def coverage(size, inside):
    """Fraction of each pixel that `inside(x, y)` covers, x and y in 0..1."""
    step = 1.0 / (size * SAMPLES)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hit = 0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    hit += inside(x, y)
            row.append(hit / (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def rounded_square(x, y, r=0.22):
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(x, y):
    d = math.hypot(x - 0.5, y - 0.5)
    return 0.20 <= d <= 0.31


def tail(x, y):
    # The short stroke that makes the ring a "Q".
    u, v = x - 0.62, y - 0.62
    along = (u + v) / math.sqrt(2)
    across = (u - v) / math.sqrt(2)
    return -0.02 <= along <= 0.17 and abs(across) <= 0.045


def dot(x, y):
    return math.hypot(x - 0.5, y - 0.5) <= 0.09


def draw(size, palette):
    back, stroke, centre = palette
    layers = [
        (coverage(size, rounded_square), back),
        (coverage(size, lambda x, y: ring(x, y) or tail(x, y)), stroke),
        (coverage(size, dot), centre),
    ]
    pixels = bytearray()
    for py in range(size):
        pixels.append(0)  # PNG filter: none
        for px in range(size):
            r = g = b = a = 0.0
            for cov, colour in layers:
                c = cov[py][px]
                if c == 0:
                    continue
                # "over" compositing in premultiplied form
                r = colour[0] * c + r * (1 - c)
                g = colour[1] * c + g * (1 - c)
                b = colour[2] * c + b * (1 - c)
                a = c + a * (1 - c)
            if a > 0:
                r, g, b = r / a, g / a, b / a
            pixels += bytes((round(r), round(g), round(b), round(a * 255)))
    return png(size, bytes(pixels))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size == 256 else size  # 0 means 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    for name, palette in PALETTES.items():
        images = [(size, draw(size, palette)) for size in SIZES]
        (folder / f"{name}.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
