#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: fuzz/corpus/trace (inputs in the layout of
decodeTraceInput in fuzz/TraceHarness.h) and fuzz/corpus/decode (tiny PNG, BMP, JPEG, GIF, TIFF, WebP and PNM files,
made with Pillow when it is installed). Run from anywhere; the files are rewritten in place."""

import io
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TRACE = os.path.join(HERE, "corpus", "trace")
DECODE = os.path.join(HERE, "corpus", "decode")

PALETTE = [(255, 255, 255), (0, 0, 0), (0, 0, 255), (0, 160, 0), (255, 0, 0), (40, 40, 40)]


def grid(rows):
    """A picture from strings, one character per pixel: '0'..'5' are palette indices."""
    return [[int(c) for c in r] for r in rows]


def checkerboard(w, h, cell=1):
    return [[((x // cell) + (y // cell)) % 2 for x in range(w)] for y in range(h)]


def staircase(n):
    return [[1 if x <= y else 0 for x in range(n)] for y in range(n)]


def nested_squares(n, colours=3):
    return [[min(x, y, n - 1 - x, n - 1 - y) % colours for x in range(n)] for y in range(n)]


FIGURE_EIGHT = grid([
    "0000000",
    "0111000",
    "0101000",
    "0111110",
    "0001010",
    "0001110",
    "0000000",
])

SLIVERS = grid([
    "00100100",
    "00100100",
    "11111111",
    "00100100",
    "00100110",
])

HOLE_IN_COLUMN_0 = grid([
    "1111",
    "0211",
    "1111",
])

PINCH = grid([
    "1100011",
    "1110111",
    "0111110",
    "0011100",
    "0111110",
    "1110111",
])

DIAGONAL_TOUCH = grid([
    "10101",
    "01010",
    "10101",
    "01010",
])


def trace_input(pixels, colours=2, entry=0, tolerance=10, min_length=0, max_outlines=0,
                curve=1, flags=0, bottom_up=False, runs=None, packed=False, rects=None, size=None):
    """Encodes a picture in the fuzz_trace layout. max_outlines 0 means no limit (byte < 192);
    otherwise the limit is max_outlines - 1. Painting: one byte per pixel, or |runs| (bytes of
    mode 1), |packed| (mode 2, 2 bits per pixel) or |rects| ((x, y, w, h, index), mode 3) on an
    image of |size| (w, h)."""
    if size:
        w, h = size
    else:
        h = len(pixels)
        w = len(pixels[0])
    mode = 1 if runs else 2 if packed else 3 if rects else 0
    b2 = (colours - 1) | (entry << 3) | (0x40 if bottom_up else 0) | (0x80 if mode & 1 else 0)
    b4 = min_length | (0x80 if mode & 2 else 0)
    head = bytes([(w - 3) % 62, (h - 3) % 62, b2, tolerance, b4,
                  0 if max_outlines == 0 else 191 + max_outlines, curve, flags])
    pal = b"".join(bytes([b, g, r]) for (r, g, b) in PALETTE[:colours])
    if runs:
        body = bytes(runs)
    elif rects:
        body = b"".join(bytes([x, y, rw - 1, rh - 1, c]) for (x, y, rw, rh, c) in rects)
    elif packed:
        flat = [v for row in pixels for v in row]
        flat += [0] * (-len(flat) % 4)
        body = bytes(flat[i] | flat[i + 1] << 2 | flat[i + 2] << 4 | flat[i + 3] << 6
                     for i in range(0, len(flat), 4))
    else:
        body = bytes(v for row in pixels for v in row)
    return head + pal + body


def trace_seeds():
    seeds = {
        "checker-4x4": trace_input(checkerboard(4, 4)),
        "checker-5x5-lefttop": trace_input(checkerboard(5, 5), entry=1, flags=1 | 2 | 8),
        "checker-8x8-cells": trace_input(checkerboard(8, 8, 2), entry=2, bottom_up=True, flags=192),
        "staircase-6": trace_input(staircase(6), entry=3, flags=1 | 4 | 192),
        "nested-9": trace_input(nested_squares(9), colours=3, entry=4, flags=192),
        "nested-11-min": trace_input(nested_squares(11, 4), colours=4, min_length=6, curve=3),
        "figure-eight": trace_input(FIGURE_EIGHT),
        "slivers": trace_input(SLIVERS, entry=1, flags=2 | 16 | 192),
        "hole-column-0": trace_input(HOLE_IN_COLUMN_0, colours=3),
        "hole-column-1": trace_input(grid(["1111", "1211", "1111"]), colours=3),
        "pinch": trace_input(PINCH, entry=3, bottom_up=True, flags=1 | 192),
        "diagonal-touch": trace_input(DIAGONAL_TOUCH, tolerance=0),
        "three-pixels": trace_input(grid(["010", "101", "010"])),
        "uniform-3x3": trace_input(grid(["000", "000", "000"])),
        "limit-0": trace_input(checkerboard(6, 6), max_outlines=1),
        "tolerance-100": trace_input(nested_squares(7, 6), colours=6, tolerance=100),
        "runs-16x16": trace_input([[0] * 16 for _ in range(16)], colours=3, runs=[
            (7 << 3) | 1, (3 << 3) | 2, (15 << 3) | 0, (2 << 3) | 1, (31 << 3) | 2,
            (5 << 3) | 0, (9 << 3) | 1, (31 << 3) | 0, (1 << 3) | 2]),
        "packed-checker-64": trace_input(checkerboard(64, 64, 3), colours=4, packed=True),
        "packed-staircase-40": trace_input(staircase(40), packed=True, entry=1, flags=1 | 32),
        "rects-nested": trace_input(None, colours=5, size=(40, 30), rects=[
            (2, 2, 36, 26, 1), (5, 5, 30, 20, 2), (8, 8, 10, 10, 3), (22, 8, 10, 10, 3),
            (11, 11, 4, 4, 4), (25, 11, 4, 4, 0), (0, 13, 3, 3, 4)]),
        "rects-touching": trace_input(None, colours=3, size=(20, 20), rects=[
            (2, 2, 6, 6, 1), (8, 8, 6, 6, 1), (14, 2, 4, 6, 2), (8, 2, 6, 6, 2)]),
    }
    return seeds


def decode_seeds():
    try:
        from PIL import Image
    except ImportError:
        print("Pillow not installed: decode seeds left as they are", file=sys.stderr)
        return {}

    def picture(mode, pixels, colour_of):
        h, w = len(pixels), len(pixels[0])
        im = Image.new("RGB", (w, h))
        im.putdata([colour_of(v) for row in pixels for v in row])
        return im if mode == "RGB" else im.convert(mode)

    def save(im, fmt, **kw):
        buf = io.BytesIO()
        im.save(buf, fmt, **kw)
        return buf.getvalue()

    rgb = lambda v: PALETTE[v]
    nested = picture("RGB", nested_squares(9), rgb)
    checker = picture("RGB", checkerboard(8, 8, 2), rgb)
    eight = picture("RGB", FIGURE_EIGHT, rgb)
    rgba = nested.convert("RGBA")
    rgba.putpixel((4, 4), (255, 0, 0, 128))
    seeds = {
        "nested.png": save(nested, "PNG"),
        "checker-1bit.png": save(checker.convert("1"), "PNG"),
        "eight-palette.png": save(eight.convert("P"), "PNG"),
        "nested-grey.png": save(nested.convert("L"), "PNG"),
        "nested-alpha.png": save(rgba, "PNG"),
        "checker-interlaced.png": save(checker, "PNG", interlace=1),
        "nested-24.bmp": save(nested, "BMP"),
        "eight-8bit.bmp": save(eight.convert("P"), "BMP"),
        "checker-1bit.bmp": save(checker.convert("1"), "BMP"),
        "nested.jpg": save(nested, "JPEG", quality=90),
        "checker-grey.jpg": save(checker.convert("L"), "JPEG", quality=75),
        "eight-progressive.jpg": save(eight, "JPEG", quality=80, progressive=True),
        "nested-cmyk.jpg": save(nested.convert("CMYK"), "JPEG", quality=80),
        "nested.gif": save(nested.convert("P"), "GIF"),
        "eight-interlaced.gif": save(eight.convert("P"), "GIF", interlace=True, transparency=0),
        "nested.tif": save(nested, "TIFF"),
        "nested-lzw.tif": save(nested, "TIFF", compression="tiff_lzw"),
        "checker-packbits.tif": save(checker.convert("L"), "TIFF", compression="packbits"),
        "nested-alpha.tif": save(rgba, "TIFF", compression="tiff_adobe_deflate"),
        "nested-lossless.webp": save(nested, "WEBP", lossless=True),
        "nested-alpha.webp": save(rgba, "WEBP", quality=80),
        "nested.ppm": save(nested, "PPM"),
        "nested.pgm": save(nested.convert("L"), "PPM"),
        "checker.pbm": save(checker.convert("1"), "PPM"),
        "eight-plain.pnm": b"P3 7 2 255\n" + " ".join(str(c) for v in FIGURE_EIGHT[1] + FIGURE_EIGHT[2]
                                                       for c in PALETTE[v]).encode() + b"\n",
        "checker-plain.pbm": b"P1\n# a comment\n8 2\n0101010110101010\n",
    }
    # A 16 x 16 PNG with 16-bit samples, written by hand (Pillow writes 8-bit RGB).
    import zlib
    raw = b"".join(b"\x00" + b"".join(struct.pack(">HHH", (x * 4096) & 0xFFFF, y * 4096, 0)
                                      for x in range(16)) for y in range(16))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    seeds["ramp-16bit.png"] = (b"\x89PNG\r\n\x1a\n" +
                               chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 16, 2, 0, 0, 0)) +
                               chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    return seeds


def main():
    os.makedirs(TRACE, exist_ok=True)
    os.makedirs(DECODE, exist_ok=True)
    for name, data in trace_seeds().items():
        with open(os.path.join(TRACE, name), "wb") as f:
            f.write(data)
    for name, data in decode_seeds().items():
        with open(os.path.join(DECODE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
