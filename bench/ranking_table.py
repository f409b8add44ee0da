#!/usr/bin/python3
"""Ranking quality of the methods on real data sets, and the weighted method's time and memory.

Not a test: the times depend on the host. Run with Debian's Python (scikit-learn, NumPy).

usage: bench/ranking_table.py [--timing] [BUILD_DIR]
  BUILD_DIR  default build/release (its angle-outlier-rank-general is run).

Without --timing: ROC AUC and average precision (AP) of every method on six outlier sets made
from scikit-learn's bundled data sets, each z-scored and raw, beside scikit-learn's
LocalOutlierFactor (n_neighbors=20) and IsolationForest (random_state=0). Small scores mark
outliers for every method of the front end; a NaN score (fewer than two other points apart
from the point) ranks as the least outlying.

The outlier sets, by one rule: the inliers are every point of the inlier classes, the outliers
m = ceil(5 % of the inliers) points drawn without replacement (NumPy seed 0) from the other
classes, the inliers first, then the outliers:
  wine            inliers classes 0 and 1 (130), outliers from class 2, 13 coordinates
  breast-benign   inliers the benign (357), outliers from the malignant, 30 coordinates
  breast-malign   inliers the malignant (212), outliers from the benign, 30 coordinates
  iris            inliers setosa and versicolor (100), outliers from virginica, 4 coordinates
  digits-0        inliers the digit 0 (178), outliers from the digits 1 to 9, 64 coordinates
  diabetes        inliers the points whose target is at most its median (221), outliers from
                  those at or above its 90th percentile, 10 coordinates
z-scored: every coordinate less its mean over the set, over its standard deviation (a
constant coordinate is left at 0); raw: as loaded.

The pairs column is the mean over seeds 1, 2 and 3 of --method pairs at its default 250
projections along Gaussian directions (--projection-kind gaussian when the front end has the
option); "pairs orthogonal" the same with --projection-kind orthogonal, filled when the front
end has that option ("n/a" otherwise).

With --timing: wall time and peak memory (/usr/bin/time -v, maximum resident set size) of
--method weighted on 10^4 x 100 Gaussian points (all pairs) and 10^5 x 100 (--neighbors 20),
4 threads, beside LocalOutlierFactor(n_neighbors=20, n_jobs=4) on the same points, with the
load average before each run. The data files go to a temporary folder under /tmp and are
removed afterwards.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from sklearn import datasets
from sklearn.ensemble import IsolationForest
from sklearn.metrics import average_precision_score, roc_auc_score
from sklearn.neighbors import LocalOutlierFactor

ARGS = [a for a in sys.argv[1:] if a != "--timing"]
TIMING = "--timing" in sys.argv[1:]
BUILD = ARGS[0] if ARGS else "build/release"
GENERAL = os.path.join(BUILD, "angle-outlier-rank-general")


def outlier_set(X, inlier, outlier_pool):
    """The inliers, then ceil(5 %) of them drawn from the pool, with labels (1 = outlier)."""
    inliers = X[inlier]
    pool = X[outlier_pool]
    m = math.ceil(0.05 * len(inliers))
    chosen = np.random.default_rng(0).choice(len(pool), size=m, replace=False)
    points = np.vstack([inliers, pool[np.sort(chosen)]])
    labels = np.r_[np.zeros(len(inliers), dtype=int), np.ones(m, dtype=int)]
    return points, labels


def data_sets():
    wine = datasets.load_wine()
    cancer = datasets.load_breast_cancer()  # target 1 = benign
    iris = datasets.load_iris()
    digits = datasets.load_digits()
    diabetes = datasets.load_diabetes()
    target = diabetes.target
    return [
        ("wine", *outlier_set(wine.data, wine.target <= 1, wine.target == 2)),
        ("breast-benign", *outlier_set(cancer.data, cancer.target == 1, cancer.target == 0)),
        ("breast-malign", *outlier_set(cancer.data, cancer.target == 0, cancer.target == 1)),
        ("iris", *outlier_set(iris.data, iris.target <= 1, iris.target == 2)),
        ("digits-0", *outlier_set(digits.data, digits.target == 0, digits.target != 0)),
        ("diabetes", *outlier_set(diabetes.data, target <= np.median(target),
                                  target >= np.percentile(target, 90))),
    ]


def z_scored(X):
    spread = X.std(axis=0)
    spread[spread == 0] = 1.0
    return (X - X.mean(axis=0)) / spread


def write_points(path, X):
    with open(path, "w") as out:
        for row in X:
            out.write(",".join(repr(float(v)) for v in row) + "\n")


def front_end_scores(path, args, n):
    """Every point's score, in point order; NaN as +inf (the least outlying)."""
    out = subprocess.run([GENERAL, "--quiet", *args, path], check=True, capture_output=True,
                         text=True).stdout
    scores = np.full(n, np.nan)
    for line in out.splitlines():
        if line.startswith("#") or line.startswith("rank"):
            continue
        fields = line.split(",")
        scores[int(fields[1]) - 1] = float(fields[2])
    return np.where(np.isnan(scores), np.inf, scores)


def quality(labels, scores):
    """AUC and AP of a score where small is outlying."""
    outlying = -np.nan_to_num(scores, posinf=np.finfo(float).max)
    return roc_auc_score(labels, outlying), average_precision_score(labels, outlying)


def has_option(option):
    text = subprocess.run([GENERAL, "--help"], check=True, capture_output=True, text=True).stdout
    return option in text


def ranking_table():
    orthogonal = has_option("--projection-kind")
    # Gaussian directions: the only kind without the option, named when there is a choice.
    gaussian = ["--projection-kind", "gaussian"] if orthogonal else []
    methods = [
        ("exact", [["--method", "exact"]]),
        ("pairs", [["--method", "pairs", *gaussian, "--seed", str(s)] for s in (1, 2, 3)]),
        ("pairs orthogonal",
         [["--method", "pairs", "--projection-kind", "orthogonal", "--seed", str(s)]
          for s in (1, 2, 3)] if orthogonal else None),
        ("weighted", [["--method", "weighted"]]),
        ("weighted k=10", [["--method", "weighted", "--neighbors", "10"]]),
        ("weighted k=20", [["--method", "weighted", "--neighbors", "20"]]),
        ("weighted k=50", [["--method", "weighted", "--neighbors", "50"]]),
    ]
    header = ["set", "n x d", "scaling"] + [name for name, _ in methods] + ["LOF", "IsolationForest"]
    print("ROC AUC / average precision; small scores outlying; LOF n_neighbors=20, "
          "IsolationForest random_state=0")
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    means = {name: [] for name in header[3:]}
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        for name, X_raw, labels in data_sets():
            for scaling, X in (("z-scored", z_scored(X_raw)), ("raw", X_raw)):
                path = os.path.join(work, f"{name}-{scaling}.csv")
                write_points(path, X)
                n, d = X.shape
                cells = []
                for method, runs in methods:
                    if runs is None:
                        cells.append("n/a")
                        continue
                    results = [quality(labels, front_end_scores(path, args, n)) for args in runs]
                    auc = float(np.mean([r[0] for r in results]))
                    ap = float(np.mean([r[1] for r in results]))
                    means[method].append((auc, ap))
                    cells.append(f"{auc:.3f} / {ap:.3f}")
                lof = LocalOutlierFactor(n_neighbors=20).fit(X)
                forest = IsolationForest(random_state=0).fit(X)
                for method, score in (("LOF", lof.negative_outlier_factor_),
                                      ("IsolationForest", forest.score_samples(X))):
                    auc, ap = quality(labels, score)
                    means[method].append((auc, ap))
                    cells.append(f"{auc:.3f} / {ap:.3f}")
                print(f"| {name} | {n} x {d} | {scaling} | " + " | ".join(cells) + " |",
                      flush=True)
    cells = []
    for method in header[3:]:
        values = means[method]
        cells.append("n/a" if not values else
                     f"{np.mean([v[0] for v in values]):.3f} / {np.mean([v[1] for v in values]):.3f}")
    print("| mean | | | " + " | ".join(cells) + " |")


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def measured(command):
    """Wall seconds and peak resident set size (MiB) of a command, from /usr/bin/time -v."""
    done = subprocess.run(["/usr/bin/time", "-v", *command], check=True, capture_output=True,
                          text=True)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", done.stderr).group(1)
    parts = [float(p) for p in wall.split(":")]
    seconds = sum(p * 60 ** (len(parts) - 1 - k) for k, p in enumerate(parts))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak / 1024.0


LOF_SCRIPT = """
import sys
import numpy as np
from sklearn.neighbors import LocalOutlierFactor
X = np.load(sys.argv[1])
LocalOutlierFactor(n_neighbors=20, n_jobs=4).fit(X)
"""


def timing_table():
    print("| run | n x d | wall time | peak memory | load before |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        for n, args in ((10_000, []), (100_000, ["--neighbors", "20"])):
            X = np.random.default_rng(1).normal(size=(n, 100))
            path = os.path.join(work, f"gauss-{n}.npy")
            np.save(path, X)
            for label, command in (
                    ("weighted" + (", k = 20" if args else ", all pairs"),
                     [GENERAL, "--quiet", "--method", "weighted", *args, "--threads", "4",
                      "-o", os.path.join(work, "out.csv"), path]),
                    ("LocalOutlierFactor(n_neighbors=20, n_jobs=4)",
                     [sys.executable, "-c", LOF_SCRIPT, path])):
                load = load_average()
                seconds, peak = measured(command)
                print(f"| {label} | {n} x 100 | {seconds:.1f} s | {peak:.0f} MiB | {load} |",
                      flush=True)


if __name__ == "__main__":
    if TIMING:
        timing_table()
    else:
        ranking_table()
