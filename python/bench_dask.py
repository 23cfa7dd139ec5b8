#!/usr/bin/env python3
"""Throughput of limn.dask.trace_many on a LocalCluster of 1, 2, 4 and 8 worker processes.

    python3 python/bench_dask.py [--repeat 20] [--workers 1,2,4,8] [-- TRACE OPTIONS]

Traces every image of ../shared/corpus REPEAT times over (each worker one task at a time, one
tracing thread per task), writing the SVGs into a temporary folder so that only paths and
outcomes cross between the client and the workers, and prints images per second for each
cluster size. Skips (exit 0) when ../shared/corpus is absent. Needs limn importable (installed,
or PYTHONPATH=<build>/python).
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
CORPUS = HERE.parent / ".." / "shared" / "corpus"
# This folder holds the package's sources, not the built package: import the installed one.
sys.path = [p for p in sys.path if Path(p or ".").resolve() != HERE]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20, help="passes over the corpus")
    parser.add_argument("--workers", default="1,2,4,8", help="cluster sizes, comma-separated")
    parser.add_argument("--corpus", type=Path, default=CORPUS)
    parser.add_argument("--batch-size", type=int, default=1)
    args = parser.parse_args()

    images = sorted(p for p in args.corpus.glob("*") if p.suffix.lower() in (".png", ".jpg",
                                                                            ".jpeg", ".bmp"))
    if not images:
        print(f"bench_dask: no corpus at {args.corpus}; skipped")
        return 0

    import distributed
    import limn
    import limn.dask

    items = images * args.repeat
    pixels = sum(a.shape[0] * a.shape[1] for a in map(limn.load_image, images))
    print(f"limn {limn.__version__}: {len(images)} images ({pixels / 1e6:.1f} Mpixel) x "
          f"{args.repeat} = {len(items)} traces, threads=1 per trace, {os.cpu_count()} cores")
    print(f"{'workers':>8} {'seconds':>9} {'images/s':>9} {'Mpixel/s':>9} {'speed-up':>9} "
          f"{'failed':>7}")
    base = None
    for n in [int(w) for w in args.workers.split(",")]:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client, \
                tempfile.TemporaryDirectory() as out:
            client.wait_for_workers(n)
            # Warm-up: every worker imports limn and traces once.
            limn.dask.trace_many(images[:1] * n, client=client, outdir=out, threads=1)
            start = time.perf_counter()
            outcomes = limn.dask.trace_many(items, client=client, outdir=out, threads=1,
                                            batch_size=args.batch_size)
            seconds = time.perf_counter() - start
        failed = sum(not o.ok for o in outcomes)
        rate = len(items) / seconds
        base = base or rate
        print(f"{n:>8} {seconds:>9.1f} {rate:>9.2f} {pixels * args.repeat / seconds / 1e6:>9.1f} "
              f"{rate / base:>9.2f} {failed:>7}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
