#!/usr/bin/env python3
"""Writes an Apple icon file (.icns) from PNG images: the 'icns' header, then one chunk per image,
each a four-letter type, a big-endian length that counts its own eight header bytes, and the PNG.

Usage: write_icns.py OUTPUT TYPE=IMAGE.png [TYPE=IMAGE.png ...]
"""
import struct
import sys


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: write_icns.py OUTPUT TYPE=IMAGE.png [TYPE=IMAGE.png ...]")
    chunks = []
    for item in argv[2:]:
        kind, sep, path = item.partition("=")
        if not sep or len(kind.encode("ascii")) != 4:
            sys.exit(f"write_icns.py: expected TYPE=IMAGE.png with a four-letter type, got {item!r}")
        with open(path, "rb") as image:
            data = image.read()
        if not data.startswith(b"\x89PNG\r\n\x1a\n"):
            sys.exit(f"write_icns.py: {path} is not a PNG image")
        chunks.append(kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data)
    body = b"".join(chunks)
    with open(argv[1], "wb") as out:
        out.write(b"icns" + struct.pack(">I", len(body) + 8) + body)


if __name__ == "__main__":
    main(sys.argv)
