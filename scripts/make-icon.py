#!/usr/bin/env python3
"""Draws the program's icon into a Windows .ico at the sizes Windows uses.

    python3 scripts/make-icon.py app/duzorav.ico

The artwork is the window's picture of app/pictures.cpp (a dark blue tile,
a white aircraft seen from above, a red record dot with a white ring),
drawn on its 32-unit grid and scaled to 16, 20, 24, 32, 48 and 256 pixels,
with 4 x 4 samples per pixel for smooth edges. The small sizes are stored
as 32-bit bitmaps with their mask, 256 as PNG, as Windows' own icons are.
Only the Python standard library is used; the output is the same on every
run, and app/duzorav.ico is this script's output, committed.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 48, 256)
SAMPLES = 4

TILE = (13, 44, 153)
WHITE = (255, 255, 255)
RED = (233, 52, 52)

AIRCRAFT = [(16, 4), (17.6, 6), (17.6, 13), (27, 18.5), (27, 20.5), (17.6, 17.5), (17.4, 24),
            (20.5, 26.5), (20.5, 28), (16, 26.8), (11.5, 28), (11.5, 26.5), (14.6, 24),
            (14.4, 17.5), (5, 20.5), (5, 18.5), (14.4, 13), (14.4, 6)]


def in_rounded_rect(x, y, left=1.0, top=1.0, size=30.0, radius=6.0):
    if x < left or y < top or x > left + size or y > top + size:
        return False
    cx = min(max(x, left + radius), left + size - radius)
    cy = min(max(y, top + radius), top + size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def polygon_spans(points, y):
    """x ranges inside the polygon on the line y (even-odd rule)."""
    xs = []
    n = len(points)
    for i in range(n):
        (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
        if (y1 <= y < y2) or (y2 <= y < y1):
            xs.append(x1 + (y - y1) * (x2 - x1) / (y2 - y1))
    xs.sort()
    return list(zip(xs[0::2], xs[1::2]))


def draw(size):
    """RGBA rows, top first, of the icon at size pixels."""
    scale = 32.0 / size
    step = 1.0 / SAMPLES
    pixels = []
    for py in range(size):
        row = []
        sample_rows = [(py + (j + 0.5) * step) * scale for j in range(SAMPLES)]
        spans = [polygon_spans(AIRCRAFT, y) for y in sample_rows]
        for px in range(size):
            r = g = b = a = 0.0
            for j, y in enumerate(sample_rows):
                for i in range(SAMPLES):
                    x = (px + (i + 0.5) * step) * scale
                    colour = None
                    if in_rounded_rect(x, y):
                        colour = TILE
                        if any(x0 <= x < x1 for x0, x1 in spans[j]):
                            colour = WHITE
                    d = math.hypot(x - 25.5, y - 7.5)
                    if d <= 3.6 - 0.6:
                        colour = RED
                    elif d <= 3.6 + 0.6:
                        colour = WHITE
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a),
                            round(255 * a / (SAMPLES * SAMPLES))))
        pixels.append(row)
    return pixels


def png(size, pixels):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "app/duzorav.ico"
    images = []
    for size in SIZES:
        pixels = draw(size)
        images.append((size, png(size, pixels) if size >= 256 else bitmap(size, pixels)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    data += b"".join(body for _, body in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
