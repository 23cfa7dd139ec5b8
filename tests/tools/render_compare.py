#!/usr/bin/python3
"""Rate an SVG trace against the image it was traced from.

Usage: render_compare.py SOURCE TRACE.svg [--save-render OUT.png]
                         [--min-psnr DB] [--min-good PCT] [--max-crack PCT]

Renders the SVG with rsvg-convert at exactly the source's pixel size, composites
the render (and a source with transparency) on white, and prints one JSON line:

  psnr       peak signal-to-noise ratio over the R, G, B channels, dB (100 if equal)
  good_pct   % of pixels whose largest channel difference is at most 8
  crack_pct  % of pixels white in the render (every channel >= 247) where the
             source is not white (some channel <= 231): seams and gaps

With floors given, exits 2 when a figure is worse than its floor (the line says
which). Exit 1 when the files cannot be read or rendered. Needs Debian's
python3-numpy, python3-pil and librsvg2-bin.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def on_white(img):
    """RGB float array of an image shown over white."""
    rgba = np.asarray(img.convert("RGBA")).astype(np.float64)
    a = rgba[..., 3:4] / 255.0
    return rgba[..., :3] * a + 255.0 * (1.0 - a)


def render(svg, width, height, save=None):
    with tempfile.TemporaryDirectory() as td:
        out = os.path.join(td, "render.png")
        p = subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-f", "png",
                            "-o", out, svg], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if p.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("rsvg-convert exit %d: %s" % (p.returncode,
                               p.stderr.decode(errors="replace").strip()[-300:]))
        with Image.open(out) as im:
            if im.size != (width, height):
                raise RuntimeError("render is %dx%d, wanted %dx%d" % (im.size + (width, height)))
            rgb = np.round(on_white(im))
    if save:
        Image.fromarray(rgb.astype(np.uint8)).save(save)
    return rgb


def compare(source, svg, save=None):
    with Image.open(source) as im:
        src = np.round(on_white(im))
    h, w = src.shape[:2]
    rgb = render(svg, w, h, save)
    diff = np.abs(rgb - src)
    mse = float((diff ** 2).mean())
    psnr = 100.0 if mse == 0 else min(100.0, 10.0 * math.log10(255.0 ** 2 / mse))
    n = float(w * h)
    good = float((diff.max(axis=2) <= 8).sum()) / n * 100.0
    crack = float(((rgb.min(axis=2) >= 247) & (src.min(axis=2) <= 231)).sum()) / n * 100.0
    return dict(image=os.path.basename(source), width=w, height=h, psnr=round(psnr, 3),
                good_pct=round(good, 3), crack_pct=round(crack, 3))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("source")
    ap.add_argument("svg")
    ap.add_argument("--save-render", help="write the composited render here (PNG)")
    ap.add_argument("--min-psnr", type=float)
    ap.add_argument("--min-good", type=float)
    ap.add_argument("--max-crack", type=float)
    a = ap.parse_args()
    try:
        res = compare(a.source, a.svg, a.save_render)
    except Exception as e:  # one line for the caller, not a traceback
        print(json.dumps(dict(image=os.path.basename(a.source),
                              error="%s: %s" % (type(e).__name__, e))))
        return 1
    failed = []
    if a.min_psnr is not None and res["psnr"] < a.min_psnr:
        failed.append("psnr %.3f < %.3f" % (res["psnr"], a.min_psnr))
    if a.min_good is not None and res["good_pct"] < a.min_good:
        failed.append("good_pct %.3f < %.3f" % (res["good_pct"], a.min_good))
    if a.max_crack is not None and res["crack_pct"] > a.max_crack:
        failed.append("crack_pct %.3f > %.3f" % (res["crack_pct"], a.max_crack))
    if failed:
        res["below_floor"] = failed
    print(json.dumps(res))
    return 2 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
