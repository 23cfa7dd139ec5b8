#!/usr/bin/python3
"""Trace corpus images through the region stage (build/bench/regions_svg) and score the SVGs.

Usage: bench/regions_score.py [--tool build/bench/regions_svg] [--only PREFIX,...]
                              [--jobs N] [-- TOOL OPTIONS...]

Prints one row per image (regions, PSNR, good pixels, seam pixels, segments, SVG size, stage
seconds) and the medians over the clip art and over the icons. Skips (exit 0) when the corpus
or the scorer is absent.
"""
import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(ROOT, "..", "shared", "corpus")
SCORER = os.path.join(ROOT, "..", "shared", "tools", "score.py")


def run(tool, src, out, extra):
    p = subprocess.run([tool, src, out] + extra, capture_output=True, text=True, timeout=1800)
    if p.returncode != 0:
        return {"error": p.stderr.strip()[:80]}
    stage = json.loads(p.stdout.strip().splitlines()[-1])
    s = subprocess.run(["/usr/bin/python3", SCORER, src, out], capture_output=True, text=True)
    score = json.loads(s.stdout.strip().splitlines()[-1])
    stage.update(score)
    return stage


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "bench", "regions_svg"))
    ap.add_argument("--only", default="clip_,icon_", help="comma-separated name prefixes")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep", default="", help="folder to keep the SVGs in")
    ap.add_argument("rest", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    extra = [x for x in a.rest if x != "--"]
    if not os.path.isdir(CORPUS) or not os.path.exists(SCORER):
        print("corpus or scorer not found; nothing to measure")
        return 0
    prefixes = [p for p in a.only.split(",") if p]
    files = sorted(f for f in os.listdir(CORPUS)
                   if f.endswith(".png") and (not prefixes or any(f.startswith(p) for p in prefixes)))
    with tempfile.TemporaryDirectory() as tmp:
        outdir = a.keep or tmp
        os.makedirs(outdir, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            futs = {f: ex.submit(run, a.tool, os.path.join(CORPUS, f),
                                 os.path.join(outdir, f[:-4] + ".svg"), extra) for f in files}
            rows = {f: futs[f].result() for f in files}
    print(f"{'image':26} {'regions':>7} {'psnr':>6} {'good%':>6} {'seam%':>6} {'segs':>6} "
          f"{'KB':>6} {'stage s':>7} {'flat':>6}")
    for f, r in rows.items():
        if "error" in r:
            print(f"{f:26} error: {r['error']}")
            continue
        print(f"{f:26} {r['regions']:7d} {r['psnr']:6.2f} {r['good_pct']:6.1f} {r['crack_pct']:6.2f} "
              f"{r['segments']:6d} {r['svg_bytes'] / 1024:6.1f} {r['regions_s'] + r['fit_s']:7.3f} {r['flat_psnr']:6.2f}")
    for group in ("clip_", "icon_", "photo_"):
        g = [r for f, r in rows.items() if f.startswith(group) and "error" not in r]
        if not g:
            continue
        med = lambda k: statistics.median(x[k] for x in g)
        print(f"{'median ' + group.rstrip('_'):26} {med('regions'):7.0f} {med('psnr'):6.2f} "
              f"{med('good_pct'):6.1f} {med('crack_pct'):6.2f} {med('segments'):6.0f} "
              f"{med('svg_bytes') / 1024:6.1f} {'':7} {med('flat_psnr'):6.2f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
