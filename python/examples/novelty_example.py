"""Novelty detection: fit on clean data, score a new batch with planted outliers.

    python novelty_example.py [far|box] [N_TRAIN] [N_TEST] [DIMENSION]

The training set is clean: Gaussian points around three centres. The new batch has points from
the same centres and 5% planted outliers: "far" (the default) puts them outside the data, at
1.5 to 3 times the largest distance of a training point from the training mean, in random
directions; "box" draws them uniformly from the box around the data widened by 2, so that
some fall between the clusters. Each detector is fitted on the training set and scores the
batch; the table gives the ROC AUC of its batch scores against the planted labels and the
wall times of the fit and of the scoring.
"""

import sys
import time

import numpy as np
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score
from sklearn.neighbors import LocalOutlierFactor

from angle_outlier_rank import AngleOutlierRank


def clean_points(rng, centres, count):
    return centres[rng.integers(0, len(centres), size=count)] + rng.normal(size=(count, centres.shape[1]))


def main(kind="far", n_train="1000", n_test="500", dimension="20"):
    n_train, n_test, d = int(n_train), int(n_test), int(dimension)
    rng = np.random.default_rng(2024)
    centres = rng.normal(0.0, 5.0, size=(3, d))
    X_train = clean_points(rng, centres, n_train)
    X_test = clean_points(rng, centres, n_test)
    planted = rng.choice(n_test, size=n_test // 20, replace=False)
    if kind == "far":
        mean = X_train.mean(axis=0)
        radius = np.linalg.norm(X_train - mean, axis=1).max()
        directions = rng.normal(size=(len(planted), d))
        directions /= np.linalg.norm(directions, axis=1, keepdims=True)
        X_test[planted] = mean + directions * rng.uniform(1.5, 3.0, size=(len(planted), 1)) * radius
    else:
        low, high = X_train.min(axis=0), X_train.max(axis=0)
        X_test[planted] = rng.uniform(low - 2.0, high + 2.0, size=(len(planted), d))
    is_outlier = np.zeros(n_test, dtype=bool)
    is_outlier[planted] = True

    detectors = {
        'AngleOutlierRank(novelty=True, method="exact")':
            AngleOutlierRank(novelty=True, method="exact"),
        'AngleOutlierRank(novelty=True, method="pairs", random_state=7)':
            AngleOutlierRank(novelty=True, method="pairs", random_state=7),
        "LocalOutlierFactor(novelty=True)": LocalOutlierFactor(novelty=True),
        "IsolationForest(random_state=0)": IsolationForest(random_state=0),
    }
    print(f"{kind} outliers: train {n_train} clean points, test {n_test} points ({len(planted)} planted "
          f"outliers), {d} coordinates")
    print("| detector | ROC AUC | fit | score |")
    print("|---|---|---|---|")
    for name, detector in detectors.items():
        start = time.perf_counter()
        detector.fit(X_train)
        fitted = time.perf_counter()
        scores = detector.score_samples(X_test)
        scored = time.perf_counter()
        # Lower score_samples is more abnormal for every one of them.
        auc = roc_auc_score(is_outlier, -scores)
        print(f"| `{name}` | {auc:.4f} | {fitted - start:.2f} s | {scored - fitted:.2f} s |")


if __name__ == "__main__":
    main(*sys.argv[1:])
