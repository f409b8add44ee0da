"""The README's worked example: load a CSV, fit, print the top ten, plot the sorted scores.

    python worked_example.py POINTS.csv [LABELS.txt [PLOT.png]]

POINTS.csv holds one point per line, numbers separated by commas, no header. LABELS.txt, if
given, lists the known outliers' 1-based point numbers, one per line (as make-sample writes
them); they are marked in the plot and judged by ROC AUC.
"""

import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from sklearn.metrics import roc_auc_score

from angle_outlier_rank import AngleOutlierRank


def main(points_path, labels_path=None, plot_path="scores.png"):
    # One conversion into row-major float64; from there on the detector reads the array in place.
    X = np.ascontiguousarray(pd.read_csv(points_path, header=None).to_numpy(dtype=np.float64))
    labelled = np.zeros(len(X), dtype=bool)
    if labels_path:
        labelled[np.loadtxt(labels_path, dtype=np.int64, ndmin=1) - 1] = True

    detector = AngleOutlierRank(method="sketch", random_state=7).fit(X)
    order = np.argsort(detector.scores_, kind="stable")  # most outlying first

    print(f"{len(X)} points, {X.shape[1]} coordinates, seed {detector.seed_}")
    print("rank  point  score       labelled")
    for rank, p in enumerate(order[:10], start=1):
        print(f"{rank:4d}  {p + 1:5d}  {detector.scores_[p]:.6f}  {'yes' if labelled[p] else ''}")
    flagged = detector.predict(X) == -1
    print(f"predicted outliers: {flagged.sum()}")
    if labelled.any():
        print(f"ROC AUC: {roc_auc_score(labelled, -detector.scores_):.6f}")

    ranks = np.arange(1, len(X) + 1)
    sorted_scores = detector.scores_[order]
    figure, axes = plt.subplots(figsize=(7, 4))
    axes.plot(ranks, sorted_scores, color="tab:blue", linewidth=1, label="all points")
    marked = labelled[order]
    axes.scatter(ranks[marked], sorted_scores[marked], color="tab:red", zorder=3, s=18,
                 label="labelled outliers")
    axes.axhline(detector.offset_, color="gray", linestyle="--", linewidth=1,
                 label='threshold (contamination="auto")')
    axes.set_xscale("log")
    axes.set_xlabel("rank (most outlying first)")
    axes.set_ylabel("angle variance (rad²)")
    axes.set_title("Scores in ascending order")
    axes.legend(loc="lower right")
    figure.tight_layout()
    figure.savefig(plot_path, dpi=110)
    print(f"plot written to {plot_path}")


if __name__ == "__main__":
    main(*sys.argv[1:])
