#!/usr/bin/env python3
"""Builds the icon test fixtures in tests/fixtures/ico: small .ico files,
the .rc files that put them into resource-only modules, and the modules
themselves (PE32+ and PE32) through mingw-w64's windres and ld. The outputs
are committed; run this again only to change them:

    python3 tools/make-icon-fixtures.py

Needs x86_64-w64-mingw32-windres/-ld and i686-w64-mingw32-windres/-ld
(the mingw-w64 package)."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "ico")


def dib32(w, h, bgra):
    """A 32-bpp icon DIB: header with double height, bottom-up rows, zero mask."""
    head = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, w * h * 4, 0, 0, 0, 0)
    rows = b"".join(bgra for _ in range(w * h))
    mask = b"\0" * (((w + 31) // 32) * 4 * h)
    return head + rows + mask


def dib8(w, h, index):
    """An 8-bpp icon DIB with a 256-entry palette, every pixel `index`."""
    head = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 8, 0, 0, 0, 0, 256, 0)
    palette = b"".join(struct.pack("<BBBB", i, 255 - i, i // 2, 0) for i in range(256))
    row = bytes([index]) * w + b"\0" * ((-w) % 4)
    mask = b"\0" * (((w + 31) // 32) * 4 * h)
    return head + palette + row * h + mask


def png(w, h, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgba * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ico(images):
    """images: (width, height, colours, planes, bits, bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, colours, planes, bits, data in images:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, colours, 0, planes, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(i[5] for i in images)


def marker_icon(n):
    """One 16 x 16 picture whose colour names the group it belongs to."""
    return ico([(16, 16, 0, 1, 32, dib32(16, 16, bytes([n, n, n, 255])))])


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def module(rc_name, out_name, arch):
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "r.res")
        subprocess.run([f"{arch}-w64-mingw32-windres", rc_name, "-O", "coff", "-o", res], cwd=OUT, check=True)
        subprocess.run([f"{arch}-w64-mingw32-ld", "-shared", "--entry=0", "-o", out_name, res], cwd=OUT, check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    # Groups 1, 3, 7, 16 and 20: positions 0 to 4 when sorted.
    ids = [20, 3, 16, 1, 7]
    rc = ""
    for n in ids:
        write(f"group{n}.ico", marker_icon(n))
        rc += f'{n} ICON "group{n}.ico"\n'
    write("groups.rc", rc.encode())
    # 256, 48, 32 and 16 pixels, each in 32 and 8 bits per pixel.
    sizes = []
    for s in (16, 32, 48, 256):
        big = png(s, s, bytes([200, 30, 30, 255])) if s == 256 else dib32(s, s, bytes([30, 30, 200, 255]))
        sizes.append((s, s, 0, 1, 32, big))
        sizes.append((s, s, 0, 1, 8, dib8(s, s, 7)))
    write("sizes.ico", ico(sizes))
    write("sizes.rc", b'5 ICON "sizes.ico"\n')
    write("target.ico", marker_icon(99))
    write("target.rc", b'9 ICON "target.ico"\n')
    write("noicons.rc", b'STRINGTABLE\nBEGIN\n  1 "no icons here"\nEND\n')
    module("groups.rc", "groups.dll", "x86_64")
    module("groups.rc", "groups32.dll", "i686")
    module("sizes.rc", "sizes.exe", "x86_64")
    module("target.rc", "target.exe", "x86_64")
    module("noicons.rc", "noicons.dll", "x86_64")
    return 0


if __name__ == "__main__":
    sys.exit(main())
