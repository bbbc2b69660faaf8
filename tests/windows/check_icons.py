#!/usr/bin/env python3
"""Host-side check of the icon files the build renders into <build>/icons: the PNGs have the sizes
their names promise (RGBA), and icon.icns parses back into its PNG chunks with the right sizes.
(icon.ico is checked where it matters, inside corvanta.exe, by windows_resource_tests.)

Usage: check_icons.py ICON_DIR
"""
import struct
import sys


def png_size(data, what):
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        sys.exit(f"{what}: not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (depth, colour) != (8, 6):
        sys.exit(f"{what}: not 8-bit RGBA (bit depth {depth}, colour type {colour})")
    return width, height


def main(folder):
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(f"{folder}/{name}", "rb") as image:
            got = png_size(image.read(), name)
        if got != (size, size):
            sys.exit(f"{name}: {got[0]}x{got[1]}, expected {size}x{size}")

    with open(f"{folder}/icon.icns", "rb") as icns:
        data = icns.read()
    if data[:4] != b"icns" or struct.unpack(">I", data[4:8])[0] != len(data):
        sys.exit("icon.icns: bad header or length")
    chunks = {}
    offset = 8
    while offset < len(data):
        kind, length = data[offset:offset + 4].decode("ascii"), struct.unpack(">I", data[offset + 4:offset + 8])[0]
        if length < 8 or offset + length > len(data):
            sys.exit(f"icon.icns: chunk {kind} has a bad length {length}")
        chunks[kind] = png_size(data[offset + 8:offset + length], f"icon.icns {kind}")
        offset += length
    expected = {"icp4": 16, "icp5": 32, "icp6": 64, "ic07": 128, "ic08": 256, "ic09": 512}
    if chunks != {kind: (size, size) for kind, size in expected.items()}:
        sys.exit(f"icon.icns holds {chunks}, expected {expected}")
    print("icon files: PNG sizes and ICNS chunks as expected")


if __name__ == "__main__":
    main(sys.argv[1])
