#!/usr/bin/env python3
"""Draws the player's three embedded images (our own artwork) as PNG files beside this script.

Run it again after changing a drawing; the build embeds whatever PNG files are here."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixels):
    """pixels: list of rows of (r, g, b, a) tuples, 8 bits each."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(width, height, shade, samples=3):
    """shade(x, y) -> (r, g, b, a) in 0..1 at a point in pixel units; supersampled."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = shade(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha <= 0.0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(min(1.0, c / acc[3]) * 255)) for c in acc[:3]) + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


TEAL = (0x18 / 255, 0xD3 / 255, 0xDA / 255)
AMBER = (0xEE / 255, 0x9E / 255, 0x14 / 255)


def logo(x, y):
    # A teal ring holding a tide of three waves.
    cx, cy = 48.0, 48.0
    r = math.hypot(x - cx, y - cy)
    if 38.0 <= r <= 44.0:
        return TEAL + (1.0,)
    if r < 34.0:
        for i, offset in enumerate((-12.0, 0.0, 12.0)):
            wave = cy + offset + 5.0 * math.sin((x - cx) / 7.0 + i)
            if abs(y - wave) < 2.2:
                return TEAL + (1.0 - 0.25 * i,)
    return (0.0, 0.0, 0.0, 0.0)


def valve(x, y):
    # A glass envelope with an amber glowing filament.
    cx = 60.0
    glass = ((x - cx) / 40.0) ** 2 + ((y - 80.0) / 70.0) ** 2 <= 1.0 or (cx - 40 <= x <= cx + 40 and 80 <= y <= 160)
    base = cx - 30 <= x <= cx + 30 and 160 <= y <= 178
    if base:
        return (0.16, 0.2, 0.22, 1.0)
    if not glass:
        return (0.0, 0.0, 0.0, 0.0)
    glow = math.exp(-(((x - cx) / 14.0) ** 2 + ((y - 95.0) / 40.0) ** 2))
    filament = abs(x - cx - 6.0 * math.sin(y / 6.0)) < 1.6 and 50 <= y <= 140
    if filament:
        return AMBER + (1.0,)
    return (AMBER[0] * glow + 0.05, AMBER[1] * glow + 0.07, AMBER[2] * glow + 0.08, 0.35 + 0.6 * glow)


def record(x, y):
    # A black record with grooves and a teal label.
    cx, cy = 80.0, 80.0
    r = math.hypot(x - cx, y - cy)
    if r > 76.0:
        return (0.0, 0.0, 0.0, 0.0)
    if r < 4.0:
        return (0.0, 0.0, 0.0, 1.0)
    if r < 26.0:
        return TEAL + (1.0,)
    groove = 0.06 + 0.04 * (0.5 + 0.5 * math.sin(r * 2.2))
    sheen = 0.08 * max(0.0, math.cos(math.atan2(y - cy, x - cx) * 2.0))
    return (groove + sheen, groove + sheen, groove + sheen + 0.01, 1.0)


def main():
    write_png(os.path.join(HERE, "lumentide_logo.png"), 96, 96, render(96, 96, logo))
    write_png(os.path.join(HERE, "lumentide_living_valve.png"), 120, 180, render(120, 180, valve))
    write_png(os.path.join(HERE, "vinyl_reference_phono.png"), 160, 160, render(160, 160, record))


if __name__ == "__main__":
    main()
