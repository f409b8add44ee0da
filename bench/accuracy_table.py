#!/usr/bin/env python3
"""Accuracy and time of the estimators against the exact criterion.

For each data set and size, runs the general front end with --method exact (the reference)
and with the sketch and pairs methods at several settings and seeds (pairs with its default,
orthogonal directions, and at t = 250 with Gaussian ones too), and prints a Markdown table:
Spearman correlation of each score with the exact variance, the share of the exact top 1 %
(the smallest variances) that the estimate also ranks in its top 1 %, and the wall time of
the run. Not a test: the times depend on the host.

usage: bench/accuracy_table.py [BUILD_DIR [SIZES [DIMENSION [SEEDS]]]]
  BUILD_DIR  default build/release; SIZES comma-separated, default 200,1000,3000;
  DIMENSION  default 20; SEEDS seeds per estimate, default 3.

Data sets: "sample" is make-sample's (five Gaussian clusters, n/100 planted outliers);
"low-contrast" is one standard Gaussian cloud without outliers, where every point sees the
others at similar angles and the variance spreads over a few per cent of the mean squared
angle.
"""
import math
import os
import random
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
SIZES = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "200,1000,3000").split(",")]
DIMENSION = int(sys.argv[3]) if len(sys.argv) > 3 else 20
SEEDS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
GENERAL = os.path.join(BUILD, "angle-outlier-rank-general")
SAMPLE = os.path.join(BUILD, "make-sample")

SETTINGS = [
    ("sketch, defaults (10 x 1600)", ["--method", "sketch"]),
    ("sketch, 10 x 160", ["--method", "sketch", "--copies", "160"]),
    ("pairs, t = 100", ["--method", "pairs", "--projections", "100"]),
    ("pairs, gaussian, t = 250", ["--method", "pairs", "--projections", "250",
                                  "--projection-kind", "gaussian"]),
    ("pairs, t = 250", ["--method", "pairs", "--projections", "250"]),
    ("pairs, t = 500", ["--method", "pairs", "--projections", "500"]),
    ("pairs, t = 1000", ["--method", "pairs", "--projections", "1000"]),
]


def run(args, path):
    start = time.monotonic()
    out = subprocess.run([GENERAL, "--quiet", *args, path], check=True, capture_output=True,
                         text=True).stdout
    elapsed = time.monotonic() - start
    scores = {}
    for line in out.splitlines():
        if line.startswith("#") or line.startswith("rank"):
            continue
        fields = line.split(",")
        scores[int(fields[1])] = (float(fields[2]), float(fields[4]))
    return scores, elapsed


def ranks(values):
    order = sorted(range(len(values)), key=lambda k: values[k])
    result = [0.0] * len(values)
    k = 0
    while k < len(order):
        m = k
        while m + 1 < len(order) and values[order[m + 1]] == values[order[k]]:
            m += 1
        for j in range(k, m + 1):
            result[order[j]] = (k + m) / 2.0
        k = m + 1
    return result


def spearman(a, b):
    ra, rb = ranks(a), ranks(b)
    ma, mb = sum(ra) / len(ra), sum(rb) / len(rb)
    cov = sum((x - ma) * (y - mb) for x, y in zip(ra, rb))
    va = sum((x - ma) ** 2 for x in ra)
    vb = sum((y - mb) ** 2 for y in rb)
    return cov / math.sqrt(va * vb)


def top_overlap(a, b):
    k = max(1, len(a) // 100)
    top = lambda v: set(sorted(range(len(v)), key=lambda i: v[i])[:k])
    return len(top(a) & top(b)) / k


def low_contrast(path, n, d):
    rng = random.Random(1000 + n)
    with open(path, "w") as f:
        for _ in range(n):
            f.write(" ".join(repr(rng.gauss(0.0, 1.0)) for _ in range(d)) + "\n")


def main():
    print(f"d = {DIMENSION}, {SEEDS} seeds per estimate (mean; worst in brackets), "
          f"{os.cpu_count()} processors, 4 threads")
    print()
    print("| data set | n | method | Spearman with exact variance | top 1 % overlap | wall time |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for name in ("sample", "low-contrast"):
            for n in SIZES:
                folder = os.path.join(work, f"{name}-{n}")
                os.mkdir(folder)
                path = os.path.join(folder, "Test.txt")
                if name == "sample":
                    subprocess.run([SAMPLE, folder, str(n), str(DIMENSION), str(max(1, n // 100))],
                                   check=True, capture_output=True)
                else:
                    low_contrast(path, n, DIMENSION)
                exact, exact_time = run(["--method", "exact"], path)
                points = sorted(exact)
                reference = [exact[p][0] for p in points]
                spread = (max(reference) - min(reference)) / (sum(exact[p][1] for p in points) / n)
                print(f"| {name} | {n} | exact (variance spread {100 * spread:.1f} % of M2) "
                      f"| 1 | 1 | {exact_time:.2f} s |")
                for label, args in SETTINGS:
                    rho, overlap, times = [], [], []
                    for seed in range(1, SEEDS + 1):
                        scores, elapsed = run([*args, "--seed", str(seed)], path)
                        estimate = [scores[p][0] for p in points]
                        rho.append(spearman(estimate, reference))
                        overlap.append(top_overlap(estimate, reference))
                        times.append(elapsed)
                    print(f"| {name} | {n} | {label} | {sum(rho) / len(rho):.3f} ({min(rho):.3f}) "
                          f"| {sum(overlap) / len(overlap):.2f} ({min(overlap):.2f}) "
                          f"| {sum(times) / len(times):.2f} s |", flush=True)


if __name__ == "__main__":
    main()
