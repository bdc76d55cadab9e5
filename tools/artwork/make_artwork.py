#!/usr/bin/python3
"""Draws the Zelmo POS artwork and writes every file made from it.

    tools/artwork/make_artwork.py [repo root]

splash/logo.png (1254 x 1254 RGBA), icons/32x32.png, icons/128x128.png,
icons/128x128@2x.png, icons/icon.ico (32, 16, 24, 48, 64, 256; 32-bit), icons/icon.icns
and icons/32x32.rgba (the raw pixels of the 32-pixel image, the window icon).
Run by hand when the artwork changes; the outputs are committed.
"""

import io
import os
import struct
import sys
import zlib

from PIL import Image, ImageDraw

BLUE_TOP = (0x1F, 0x74, 0xEA)
BLUE_BOTTOM = (0x12, 0x55, 0xBC)
WHITE = (255, 255, 255, 255)


def draw(size):
    """The mark: a blue rounded square, a white "Z" and a till receipt tearing off its foot."""
    scale = 4  # supersampled, then reduced, for smooth edges
    s = size * scale
    image = Image.new("RGBA", (s, s), (0, 0, 0, 0))

    gradient = Image.new("RGBA", (1, s))
    for y in range(s):
        t = y / (s - 1)
        gradient.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM)) + (255,))
    gradient = gradient.resize((s, s))
    mask = Image.new("L", (s, s), 0)
    inset = round(s * 0.04)
    ImageDraw.Draw(mask).rounded_rectangle((inset, inset, s - inset - 1, s - inset - 1),
                                           radius=round(s * 0.22), fill=255)
    image.paste(gradient, (0, 0), mask)

    d = ImageDraw.Draw(image)
    u = s / 100.0  # drawing unit: one hundredth of the side
    # The "Z": top bar, diagonal, bottom bar as one outline.
    left, right, top, bottom, bar = 27 * u, 73 * u, 24 * u, 66 * u, 10 * u
    d.polygon([(left, top), (right, top), (right, top + bar), (left + 13 * u, bottom - bar),
               (right, bottom - bar), (right, bottom), (left, bottom), (left, bottom - bar),
               (right - 13 * u, top + bar), (left, top + bar)], fill=WHITE)
    # The receipt: a short white strip under the letter with a zig-zag tear.
    r_left, r_right, r_top, r_bottom = 36 * u, 64 * u, 71 * u, 79 * u
    teeth = 7
    points = [(r_left, r_top), (r_right, r_top)]
    step = (r_right - r_left) / teeth
    for i in range(teeth, -1, -1):
        x = r_left + i * step
        points.append((x, r_bottom if i % 2 == teeth % 2 else r_bottom - 2.2 * u))
    d.polygon(points, fill=(255, 255, 255, 220))
    return image.resize((size, size), Image.LANCZOS)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bytes(image, idat_size=4096):
    """A plain RGBA PNG: IHDR, IDAT chunks of `idat_size` bytes, IEND; not interlaced."""
    width, height = image.size
    raw = image.convert("RGBA").tobytes()
    rows = b"".join(b"\x00" + raw[y * width * 4:(y + 1) * width * 4] for y in range(height))
    data = zlib.compress(rows, 9)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    for at in range(0, len(data), idat_size):
        out += png_chunk(b"IDAT", data[at:at + idat_size])
    return out + png_chunk(b"IEND", b"")


def bmp_icon_image(image):
    """An ICO directory image in BMP form: 32-bit BGRA bottom-up, then the AND mask."""
    width, height = image.size
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = image.convert("RGBA").tobytes()
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b, a = pixels[(y * width + x) * 4:(y * width + x) * 4 + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = ((width + 31) // 32) * 4
    return header + b"".join(rows) + b"\x00" * mask_row * height


def ico_bytes(images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        size = image.size[0]
        blob = png_bytes(image, 65536) if size >= 256 else bmp_icon_image(image)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def icns_bytes(art):
    body = b""
    for kind, size in ((b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256), (b"ic08", 256),
                       (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024)):
        data = png_bytes(art(size), 65536)
        body += kind + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    cache = {}

    def art(size):
        if size not in cache:
            cache[size] = draw(size)
        return cache[size]

    def write(relative, data):
        with open(os.path.join(root, relative), "wb") as f:
            f.write(data)

    write("splash/logo.png", png_bytes(art(1254)))
    write("icons/32x32.png", png_bytes(art(32), 65536))
    write("icons/128x128.png", png_bytes(art(128), 65536))
    write("icons/128x128@2x.png", png_bytes(art(256), 65536))
    write("icons/icon.ico", ico_bytes([art(n) for n in (32, 16, 24, 48, 64, 256)]))
    write("icons/icon.icns", icns_bytes(art))
    write("icons/32x32.rgba", art(32).tobytes())


if __name__ == "__main__":
    main()
