#!/usr/bin/env python3
"""Peak memory of the command line per pixel on pictures made to stress it.

Usage: bench/memory_budget.py [--limn build/limn] [--scale N] [--keep DIR]

Makes each picture as a PNG (numpy and PIL), traces it with limn into a file (an SVG unless
the case asks for another format), and prints the wall time, the peak resident memory of the
process and that peak per pixel, against the budget of 40 bytes a pixel. The pictures:

  noise        uniform random colours (nearly a region per pixel before the speck merge)
  checker      a 1-pixel black and white checkerboard
  stripes      1-pixel black and white stripes, 20 rows high and very wide (a region per stripe)
  gradient     a smooth two-way gradient traced at tolerance 0 (every pixel its own colour)
  flat         one colour
  noise_s1     the noise with --speckle 1 (nothing merged: a region per pixel in the result)
  noise_s1_grouped  the same with --group-colors (a group per colour: nearly one per pixel)
  noise_s1_pdf, noise_s1_eps  the same as a PDF page and as EPS

--scale multiplies the side of every picture (1: about 4 megapixels each, 0.5 for a quick
look). The last four cases have a region per pixel: their document is written from a table of
the regions, their curves fitted a batch at a time (a result held whole would take about 180
bytes a region); grouped, a list of the paths takes 12 bytes more a path. Figures are printed only.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

BUDGET = 40.0
# The peak a process reports includes that of the process it was started from (Linux keeps the
# larger across exec), so the pictures are made by a child of this script, which then measures
# with nothing but the interpreter in memory: about 10 MB, the floor of every figure.


def pictures(scale):
    import numpy as np
    side = max(16, int(2048 * scale))
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:side, 0:side]
    noise = rng.integers(0, 256, (side, side, 3), dtype=np.uint8)
    yield "noise", noise, []
    c = ((x + y) % 2 * 255).astype(np.uint8)
    yield "checker", np.dstack([c, c, c]), []
    width = max(64, int(200000 * scale * scale))
    s = ((np.arange(width) % 2) * 255).astype(np.uint8)
    yield "stripes", np.dstack([s, s, s])[None, 0, :, :].repeat(20, axis=0), []
    g = np.dstack([(x * 255 // (side - 1)), (y * 255 // (side - 1)),
                   ((x + y) * 255 // (2 * side - 2))]).astype(np.uint8)
    yield "gradient", g, ["-t", "0"]
    yield "flat", np.full((side, side, 3), (40, 90, 160), dtype=np.uint8), []
    yield "noise_s1", noise, ["--speckle", "1"]
    yield "noise_s1_grouped", noise, ["--speckle", "1", "--group-colors"]
    yield "noise_s1_pdf", noise, ["--speckle", "1", "-f", "pdf"]
    yield "noise_s1_eps", noise, ["--speckle", "1", "-f", "eps"]


def run(cmd):
    """Runs |cmd|; returns (seconds, peak resident bytes, exit code) of that process alone."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    return seconds, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def make(folder, scale):
    """Writes every picture as FOLDER/NAME.png and a line "NAME PIXELS OPTIONS..." to stdout."""
    try:
        from PIL import Image
        for name, pixels, extra in pictures(scale):
            Image.fromarray(pixels).save(os.path.join(folder, name + ".png"))
            print(name, pixels.shape[0] * pixels.shape[1], *extra)
    except ImportError:
        return 2
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limn", default="build/limn", help="the command line to measure")
    ap.add_argument("--scale", type=float, default=1.0, help="side of the pictures, times")
    ap.add_argument("--keep", help="folder to keep the pictures and SVGs in")
    ap.add_argument("--make", help=argparse.SUPPRESS)  # (the child that makes the pictures)
    args = ap.parse_args()
    if args.make:
        return make(args.make, args.scale)
    if not os.access(args.limn, os.X_OK):
        print(f"{args.limn}: not found; build first (cmake --build build)")
        return 1
    folder = args.keep or tempfile.mkdtemp(prefix="limn-memory-")
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run([sys.executable, __file__, "--make", folder, "--scale", str(args.scale)],
                          capture_output=True, text=True)
    if made.returncode == 2:
        print("memory_budget.py needs numpy and PIL (apt-get install python3-numpy python3-pil)")
        return 0
    made.check_returncode()
    print(f"{'picture':<16} {'pixels':>11} {'seconds':>8} {'peak MB':>8} {'B/px':>7}")
    for line in made.stdout.splitlines():
        name, count, *extra = line.split()
        count = int(count)
        png = os.path.join(folder, name + ".png")
        kind = extra[extra.index("-f") + 1] if "-f" in extra else "svg"
        svg = os.path.join(folder, name + "." + kind)
        seconds, peak, code = run([args.limn, png, "-q", "-o", svg] + extra)
        per = peak / count
        note = "" if code == 0 else f"  exit {code}"
        if per > BUDGET:
            note += f"  over {BUDGET:g}"
        print(f"{name:<16} {count:>11} {seconds:>8.2f} {peak / 1e6:>8.1f} {per:>7.1f}{note}")
        if not args.keep:
            for f in (png, svg):
                if os.path.exists(f):
                    os.remove(f)
    if not args.keep:
        os.rmdir(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
