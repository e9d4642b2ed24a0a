#!/usr/bin/env python3
"""Writes converter/tarlume.ico: a listing sheet on a blue tile, drawn at
32x32 and 16x16 pixels with 32 bits per pixel (BGRA with an AND mask).

    tools/make-icon.py converter/tarlume.ico
"""
import struct
import sys

BLUE = (0x24, 0x4C, 0xB0, 0xFF)
PAPER = (0xF4, 0xF1, 0xE6, 0xFF)
INK = (0x30, 0x30, 0x38, 0xFF)
ORANGE = (0xF0, 0x8A, 0x24, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, size):
    """The colour at (x, y), y counting from the top, in RGBA."""
    s = size / 32.0
    inset = 1 * s
    radius = 5 * s
    # The rounded tile.
    cx = min(max(x + 0.5, inset + radius), size - inset - radius)
    cy = min(max(y + 0.5, inset + radius), size - inset - radius)
    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > radius ** 2:
        return CLEAR
    # The sheet of paper with its lines of text.
    left, right, top, bottom = 7 * s, 25 * s, 5 * s, 27 * s
    if left <= x < right and top <= y < bottom:
        row = (y - top) / s
        if 3 <= row < 5 and x < left + 4 * s:
            return ORANGE
        line = int(row) % 4
        if 2 <= row < 20 and line in (1, 2) and (x - left) / s >= 2 and (x - left) / s < 16 - (int(row) * 3) % 7:
            return INK
        return PAPER
    return BLUE


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = bytearray()
    mask = bytearray()
    row_bytes = ((size + 31) // 32) * 4
    for y in reversed(range(size)):  # bottom-up
        bits = 0
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            colours += bytes((b, g, r, a))
            if a == 0:
                bits |= 1 << (size - 1 - x)
        mask += (bits << (row_bytes * 8 - size)).to_bytes(row_bytes, "big")
    return header + bytes(colours) + bytes(mask)


def main(path):
    images = [image(32), image(16)]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "converter/tarlume.ico")
