"""Time and ROC AUC of the detector against scikit-learn's LocalOutlierFactor and
IsolationForest on one data set with known outliers.

    python python_compare.py DIR [REPEATS]

DIR holds Test.txt and labels.txt as make-sample writes them. Each detector is fitted and its
training scores taken REPEATS times (default 3); the table shows the fastest wall time.
"""

import sys
import time

import numpy as np
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score
from sklearn.neighbors import LocalOutlierFactor

from angle_outlier_rank import AngleOutlierRank


def scores_of(name, X):
    """Training scores where lower is more abnormal, as score_samples orders them."""
    if name == "LocalOutlierFactor()":
        return LocalOutlierFactor().fit(X).negative_outlier_factor_
    if name == "IsolationForest(random_state=0)":
        return IsolationForest(random_state=0).fit(X).score_samples(X)
    return AngleOutlierRank(method="sketch", random_state=7).fit(X).scores_


def main(directory, repeats="3"):
    first_line = open(f"{directory}/Test.txt").readline().split()
    X = np.loadtxt(f"{directory}/Test.txt").reshape(-1, len(first_line))
    labelled = np.zeros(len(X), dtype=bool)
    labelled[np.loadtxt(f"{directory}/labels.txt", dtype=np.int64) - 1] = True
    print(f"{len(X)} points, {X.shape[1]} coordinates, {labelled.sum()} labelled outliers")
    print("| detector | wall time | ROC AUC |")
    print("|---|---|---|")
    for name in ['AngleOutlierRank(method="sketch", random_state=7)', "LocalOutlierFactor()",
                 "IsolationForest(random_state=0)"]:
        times = []
        for _ in range(int(repeats)):
            start = time.perf_counter()
            scores = scores_of(name, X)
            times.append(time.perf_counter() - start)
        auc = roc_auc_score(labelled, -scores)
        print(f"| `{name}` | {min(times):.2f} s | {auc:.6f} |")


if __name__ == "__main__":
    main(*sys.argv[1:])
