#!/usr/bin/env python3
"""The pairs method's projection count against the exact criterion, for each projection kind.

For each data set, runs the general front end with --method exact (the reference) and with
--method pairs at several projection counts t, both projection kinds and five seeds, and
prints a Markdown table of the worst seed's Spearman correlation with the exact variance for
both kinds, for each kind the smallest t of the grid whose worst seed reaches 0.9 on every set,
and each kind's table with the mean over the seeds. Not a test: it takes minutes.

usage: /usr/bin/python3 bench/pairs_calibration.py [BUILD_DIR [T_GRID [SEEDS]]]
  BUILD_DIR default build/release; T_GRID comma-separated, default 100,150,200,250,300,400,500,
  600,800; SEEDS default 5.

Data sets: scikit-learn's bundled sets as a new user would run them, raw and z-scored (wine:
178 x 13, breast cancer: 569 x 30, the first 500 digits: 500 x 64; a column that is constant
is left at 0 when z-scored), and two synthetic low-contrast sets, one standard Gaussian cloud
without outliers in 20 and in 64 dimensions (400 points), where the variance spreads over a few
per cent of the mean squared angle.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.stats import spearmanr
from sklearn.datasets import load_breast_cancer, load_digits, load_wine

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
GRID = [int(t) for t in (sys.argv[2] if len(sys.argv) > 2 else
                         "100,150,200,250,300,400,500,600,800").split(",")]
SEEDS = range(1, 1 + (int(sys.argv[3]) if len(sys.argv) > 3 else 5))
KINDS = ("orthogonal", "gaussian")
GENERAL = os.path.join(BUILD, "angle-outlier-rank-general")
THRESHOLD = 0.9
WORKERS = 3  # runs at once, two threads each


def z_scored(x):
    spread = x.std(axis=0)
    spread[spread == 0.0] = 1.0
    return (x - x.mean(axis=0)) / spread


def data_sets():
    rng = np.random.default_rng(2024)
    sets = []
    for name, loader, rows in (("wine", load_wine, None), ("breast cancer", load_breast_cancer, None),
                               ("digits", load_digits, 500)):
        x = loader().data.astype(np.float64)[:rows]
        sets.append((f"{name}, raw", x))
        sets.append((f"{name}, z-scored", z_scored(x)))
    for d in (20, 64):
        sets.append((f"Gaussian cloud, d = {d}", rng.standard_normal((400, d))))
    return sets


def scores(path, args):
    out = subprocess.run([GENERAL, "--quiet", "--threads", "2", *args, path], check=True,
                         capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        if line.startswith("#") or line.startswith("rank"):
            continue
        fields = line.split(",")
        values[int(fields[1])] = float(fields[2])
    return np.array([values[p] for p in sorted(values)])


def main():
    sets = data_sets()
    worst = {}  # (set, kind, t) -> (worst, mean)
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        paths = []
        for k, (name, x) in enumerate(sets):
            path = os.path.join(work, f"set{k}.npy")
            np.save(path, np.ascontiguousarray(x))
            paths.append(path)
        exact = list(pool.map(lambda path: scores(path, ["--method", "exact"]), paths))
        jobs = {}
        for k, path in enumerate(paths):
            for kind in KINDS:
                for t in GRID:
                    for seed in SEEDS:
                        args = ["--method", "pairs", "--projection-kind", kind, "--projections",
                                str(t), "--seed", str(seed)]
                        jobs[(k, kind, t, seed)] = pool.submit(scores, path, args)
        for (k, kind, t), _ in {key[:3]: None for key in jobs}.items():
            rho = [spearmanr(jobs[(k, kind, t, s)].result(), exact[k]).statistic for s in SEEDS]
            worst[(k, kind, t)] = (min(rho), sum(rho) / len(rho))
    header = "| data set | n x d | " + " | ".join(f"t = {t}" for t in GRID) + " |"
    rule = "|---|---|" + "---|" * len(GRID)
    print(f"Worst of {len(SEEDS)} seeds, Spearman correlation of the pairs estimate with the "
          "exact variance: " + " / ".join(KINDS) + ".")
    print()
    print(header)
    print(rule)
    for k, (name, x) in enumerate(sets):
        cells = [" / ".join(f"{worst[(k, kind, t)][0]:.3f}" for kind in KINDS) for t in GRID]
        print(f"| {name} | {x.shape[0]} x {x.shape[1]} | " + " | ".join(cells) + " |")
    print()
    for kind in KINDS:
        passing = [t for t in GRID if all(worst[(k, kind, t)][0] >= THRESHOLD
                                          for k in range(len(sets)))]
        print(f"{kind}: smallest t with every worst seed >= {THRESHOLD}: "
              f"{passing[0] if passing else 'none in the grid'}")
    for kind in KINDS:
        print()
        print(f"{kind}, worst seed (mean of the seeds in brackets):")
        print()
        print(header)
        print(rule)
        for k, (name, x) in enumerate(sets):
            cells = [f"{worst[(k, kind, t)][0]:.3f} ({worst[(k, kind, t)][1]:.3f})" for t in GRID]
            print(f"| {name} | {x.shape[0]} x {x.shape[1]} | " + " | ".join(cells) + " |")

if __name__ == "__main__":
    main()
