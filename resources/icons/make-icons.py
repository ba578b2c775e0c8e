#!/usr/bin/env python3
"""Turns the 16 x 16 pixel map robot-16.txt into the icon files next to it.

16x16.rgba is the default window icon compiled into the program (raw RGBA,
rows from the top). The PNG files are the bundle icons, scaled up pixel for
pixel with ImageMagick. icon.ico holds seven images: 16 to 128 pixels as
32-bit bitmaps with alpha and 256 pixels as PNG. Run it after editing the map
and commit the results; the build itself only reads the finished files.
"""
import pathlib
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
PALETTE = {
    ".": (0, 0, 0, 0),          # transparent ground
    "b": (47, 127, 181, 255),   # head outline
    "B": (143, 211, 255, 255),  # light-blue face
    "P": (255, 111, 174, 255),  # pink antenna tip and eyes
    "w": (42, 74, 102, 255),    # mouth
    "D": (22, 32, 51, 255),     # dark round badge
    "l": (191, 232, 255, 255),  # light drop inside the badge
}
BITMAP_SIZES = [16, 24, 32, 48, 64, 128]


def scaled(rows, size):
    """RGBA bytes, rows from the top, nearest-neighbour scaled to size."""
    out = bytearray()
    for y in range(size):
        row = rows[y * 16 // size]
        for x in range(size):
            out += bytes(PALETTE[row[x * 16 // size]])
    return bytes(out)


def ico_bitmap(rgba, size):
    """A BITMAPINFOHEADER image as ICO files hold it: BGRA bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main():
    rows = (HERE / "robot-16.txt").read_text().split()
    assert len(rows) == 16 and all(len(r) == 16 for r in rows)
    (HERE / "16x16.rgba").write_bytes(scaled(rows, 16))
    src = ["-size", "16x16", "-depth", "8", f"rgba:{HERE / '16x16.rgba'}", "-filter", "point"]
    for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)]:
        subprocess.run(["convert", *src, "-resize", f"{size}x{size}", "-strip", f"PNG32:{HERE / name}"],
                       check=True)

    images = [(size, ico_bitmap(scaled(rows, size), size)) for size in BITMAP_SIZES]
    images.append((256, (HERE / "128x128@2x.png").read_bytes()))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    (HERE / "icon.ico").write_bytes(directory + body)


if __name__ == "__main__":
    main()
