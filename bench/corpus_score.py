#!/usr/bin/python3
"""Trace every image of ../shared/corpus with the limn binary and score the SVGs.

Usage: bench/corpus_score.py [--limn build/limn] [--only PREFIX,...] [-- LIMN OPTIONS...]

Prints one row per image (PSNR, good pixels, seam pixels, segments, seconds) and the medians
over the clip art and over the icons. Skips (exit 0) when the corpus or the scorer is absent.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(ROOT, "..", "shared", "corpus")
SCORER = os.path.join(ROOT, "..", "shared", "tools", "score.py")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--limn", default=os.path.join(ROOT, "build", "limn"))
    ap.add_argument("--only", default="", help="comma-separated file name prefixes")
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("rest", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    extra = [x for x in a.rest if x != "--"]
    if not os.path.isdir(CORPUS) or not os.path.exists(SCORER):
        print("corpus or scorer not found; nothing to measure")
        return 0
    prefixes = [p for p in a.only.split(",") if p]
    files = sorted(f for f in os.listdir(CORPUS) if f.endswith(".png"))
    if prefixes:
        files = [f for f in files if any(f.startswith(p) for p in prefixes)]
    rows = []
    print(f"{'image':28} {'psnr':>6} {'good%':>6} {'crack%':>7} {'segs':>7} {'KB':>6} {'sec':>6}  status")
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            src = os.path.join(CORPUS, f)
            out = os.path.join(tmp, f[:-4] + ".svg")
            t0 = time.time()
            try:
                p = subprocess.run([a.limn, src, "-o", out, "--quiet"] + extra,
                                   capture_output=True, text=True, timeout=a.timeout)
                code = p.returncode
                err = p.stderr.strip()
            except subprocess.TimeoutExpired:
                code, err = -1, "timeout"
            secs = time.time() - t0
            if code != 0:
                print(f"{f:28} {'':>6} {'':>6} {'':>7} {'':>7} {'':>6} {secs:6.2f}  exit {code}: {err[:60]}")
                continue
            s = subprocess.run(["/usr/bin/python3", SCORER, src, out], capture_output=True, text=True)
            try:
                r = json.loads(s.stdout.strip().splitlines()[-1])
            except (ValueError, IndexError):
                print(f"{f:28} scorer failed: {s.stderr.strip()[:80]}")
                continue
            r["file"], r["secs"] = f, secs
            rows.append(r)
            print(f"{f:28} {r['psnr']:6.2f} {r['good_pct']:6.2f} {r['crack_pct']:7.3f} "
                  f"{r['segments']:7d} {r['svg_bytes'] / 1024:6.0f} {secs:6.2f}  ok")
    for kind in ("clip_", "icon_"):
        sel = [r for r in rows if r["file"].startswith(kind)]
        if sel:
            med = lambda k: statistics.median(r[k] for r in sel)
            print(f"median {kind[:-1]:21} {med('psnr'):6.2f} {med('good_pct'):6.2f} "
                  f"{med('crack_pct'):7.3f} {med('segments'):7.0f} {med('svg_bytes') / 1024:6.0f} "
                  f"{med('secs'):6.2f}  ({len(sel)} images)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
