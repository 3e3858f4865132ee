#!/usr/bin/env python3
"""Writes the program icon (resource 1): a slate tile with a pen stroke, as
32-bit images at 16, 20, 24, 32, 48, 64, 128 and 256 pixels."""
import struct
import sys

SIZES = [16, 20, 24, 32, 48, 64, 128, 256]


def pixel(x, y, n):
    # Coordinates in 0..1, y down.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    r = 0.2
    dx = max(r - u, 0, u - (1 - r))
    dy = max(r - v, 0, v - (1 - r))
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    # Pen: a thick diagonal from lower left to upper right.
    d = abs((u - v * -1) - 1.0) / 1.4142
    if d < 0.07 and 0.22 < u < 0.78:
        return (255, 255, 255, 255)
    return (0x63, 0x4A, 0x3B, 255)  # B, G, R, A


def image(n):
    rows = []
    for y in range(n - 1, -1, -1):  # bottom-up
        rows.append(b"".join(struct.pack("BBBB", *pixel(x, y, n)) for x in range(n)))
    xor = b"".join(rows)
    mask_row = ((n + 31) // 32) * 4
    and_mask = b"\0" * (mask_row * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(out):
    images = [image(n) for n in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
