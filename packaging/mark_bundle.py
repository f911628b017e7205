#!/usr/bin/env python3
"""Leaves the bundle-type mark in a packaged program file: mark_bundle.py FILE deb|rpm|appimage.

The window library (lib/velto/velto-window.so, which holds the updater) keeps "VELTO-BUNDLE-TYPE:" followed by
16 NUL bytes (src/updater/bundle.cpp); the packaging writes the kind of package into those bytes, in place, so
that the installed program knows how a verified update replaces it. A program without the mark cannot update itself.
"""
import sys

PREFIX = b"VELTO-BUNDLE-TYPE:"
SLOT = 16


def main():
    path, kind = sys.argv[1], sys.argv[2]
    if kind not in ("deb", "rpm", "appimage"):
        sys.exit(f"mark_bundle.py: unknown kind {kind}")
    with open(path, "rb") as file:
        data = bytearray(file.read())
    empty = PREFIX + b"\0" * SLOT
    at = data.find(empty)
    if at < 0 or data.find(empty, at + 1) >= 0:
        sys.exit(f"mark_bundle.py: {path} has no single empty bundle mark")
    start = at + len(PREFIX)
    data[start:start + SLOT] = kind.encode().ljust(SLOT, b"\0")
    with open(path, "r+b") as file:
        file.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
