#!/usr/bin/python3
"""Ranking quality of new points: every method fitted on a clean half, scoring the rest.

Not a test. Run with Debian's Python (scikit-learn, NumPy).

usage: bench/novelty_table.py [BUILD_DIR]
  BUILD_DIR  default build/release (its angle-outlier-rank-general is run with --reference).

The six outlier sets of bench/ranking_table.py. For each of three splits (NumPy seeds 0, 1,
2), half of the inliers (drawn without replacement) are the reference; the other inliers and
every outlier are the new points. Both are z-scored by the reference's mean and standard
deviation (a constant coordinate is left as it is, less its mean). Each method scores the new
points against the reference: the front end's --reference runs, beside scikit-learn's
LocalOutlierFactor(n_neighbors=20, novelty=True) and IsolationForest(random_state=0) fitted on
the reference. The table gives the ROC AUC of each method on each set, the mean over the three
splits, and the mean over the sets; small scores mark outliers for the front end's methods.
"""
import os
import sys
import tempfile

import numpy as np
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score
from sklearn.neighbors import LocalOutlierFactor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ranking_table  # noqa: E402  (the outlier sets and the front end's runs)

ARGS = sys.argv[1:]
ranking_table.GENERAL = os.path.join(ARGS[0] if ARGS else "build/release",
                                     "angle-outlier-rank-general")

METHODS = [
    ("exact", ["--method", "exact"]),
    ("pairs", ["--method", "pairs", "--seed", "1"]),
    ("weighted", ["--method", "weighted"]),
    ("weighted, k = 10", ["--method", "weighted", "--neighbors", "10"]),
    ("weighted, k = 20", ["--method", "weighted", "--neighbors", "20"]),
]


def split(X, labels, seed):
    inliers = np.flatnonzero(labels == 0)
    chosen = np.random.default_rng(seed).permutation(inliers)[: len(inliers) // 2]
    reference = np.zeros(len(X), dtype=bool)
    reference[chosen] = True
    R, Q, y = X[reference], X[~reference], labels[~reference]
    mean = R.mean(axis=0)
    spread = R.std(axis=0)
    spread[spread == 0] = 1.0
    return (R - mean) / spread, (Q - mean) / spread, y


def main():
    names = [name for name, _ in METHODS] + ["LOF novelty", "IsolationForest"]
    rows = []
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        for set_name, X, labels in ranking_table.data_sets():
            aucs = {name: [] for name in names}
            for seed in (0, 1, 2):
                R, Q, y = split(X, labels, seed)
                ref_path = os.path.join(work, "reference.csv")
                query_path = os.path.join(work, "queries.csv")
                ranking_table.write_points(ref_path, R)
                ranking_table.write_points(query_path, Q)
                for name, args in METHODS:
                    scores = ranking_table.front_end_scores(
                        query_path, [*args, "--reference", ref_path], len(Q))
                    outlying = -np.nan_to_num(scores, posinf=np.finfo(float).max)
                    aucs[name].append(roc_auc_score(y, outlying))
                lof = LocalOutlierFactor(n_neighbors=20, novelty=True).fit(R)
                aucs["LOF novelty"].append(roc_auc_score(y, -lof.score_samples(Q)))
                forest = IsolationForest(random_state=0).fit(R)
                aucs["IsolationForest"].append(roc_auc_score(y, -forest.score_samples(Q)))
            rows.append((set_name, [float(np.mean(aucs[name])) for name in names]))
    print("| set | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for set_name, values in rows:
        print(f"| {set_name} | " + " | ".join(f"{v:.3f}" for v in values) + " |")
    means = np.mean([values for _, values in rows], axis=0)
    print("| **mean** | " + " | ".join(f"**{v:.3f}**" for v in means) + " |")


if __name__ == "__main__":
    main()
