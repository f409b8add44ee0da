"""Inputs and parameters the detector refuses, each with a ValueError that names the reason."""

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank


def points_with(value, row, column, n=20, d=4):
    X = np.random.default_rng(1).normal(size=(n, d))
    X[row, column] = value
    return X


def long_column(n):
    return np.arange(n, dtype=np.float64).reshape(n, 1)


# id, X, parameters, the message (a regular expression)
REFUSALS = [
    ("nan", points_with(np.nan, 7, 2), {}, r"X contains NaN at row 7, column 2"),
    ("inf", points_with(np.inf, 0, 3), {}, r"X contains inf at row 0, column 3"),
    ("-inf", points_with(-np.inf, 19, 0), {}, r"X contains -inf at row 19, column 0"),
    # The first bad coordinate in row-major order is named, not a later one.
    ("first-of-several", np.where(np.eye(5, 3) == 1, np.nan, 1.0)[::-1].copy(), {},
     r"NaN at row 2, column 2"),
    ("two-points", np.ones((2, 3)), {}, r"2 sample\(s\).*minimum of 3"),
    ("no-points", np.ones((0, 3)), {}, r"0 sample\(s\)"),
    ("no-columns", np.ones((5, 0)), {}, r"0 feature\(s\)"),
    ("one-dimensional", np.arange(5.0), {}, r"Expected 2D array"),
    ("complex", np.ones((5, 2), dtype=complex), {}, r"[Cc]omplex"),
    ("inexact", long_column(100000), {"n_projections": 4_000_000},
     r"cannot be exact: .*2\^53"),
    # Two billion group means per point: terabytes.
    ("memory", long_column(100), {"n_groups": 2_000_000_000},
     r"does not fit in memory: the run needs .* TiB beyond the loaded points"),
    ("one-projection", np.ones((5, 2)), {"n_projections": 1}, r"n_projections must be between 2"),
    ("no-copies", np.ones((5, 2)), {"n_copies": 0}, r"n_copies must be between 1"),
    ("no-groups", np.ones((5, 2)), {"n_groups": 0}, r"n_groups must be between 1"),
    ("negative-threads", np.ones((5, 2)), {"n_threads": -1}, r"n_threads must be between 0"),
    ("too-many-threads", np.ones((5, 2)), {"n_threads": 1025}, r"n_threads .* 1024"),
    ("float-projections", np.ones((5, 2)), {"n_projections": 10.5}, r"must be an integer"),
    ("negative-seed", np.ones((5, 2)), {"random_state": -1}, r"random_state must be between 0"),
    ("seed-beyond-32-bits", np.ones((5, 2)), {"random_state": 2**32},
     r"random_state must be between 0 and 4294967295"),
    ("contamination-word", np.ones((5, 2)), {"contamination": "some"}, r"contamination must be"),
    ("contamination-large", np.ones((5, 2)), {"contamination": 0.6}, r"contamination must be"),
    ("contamination-zero", np.ones((5, 2)), {"contamination": 0.0}, r"contamination must be"),
]


@pytest.mark.parametrize("X,parameters,message", [c[1:] for c in REFUSALS],
                         ids=[c[0] for c in REFUSALS])
def test_refused_with_the_reason(X, parameters, message):
    detector = AngleOutlierRank(**{"method": "sketch", "n_projections": 10, "n_copies": 4,
                                   **parameters})
    with pytest.raises(ValueError, match=message):
        detector.fit(X)
    assert not hasattr(detector, "scores_")


def test_scoring_another_set_is_refused():
    X = np.random.default_rng(3).normal(size=(30, 3))
    detector = AngleOutlierRank(method="sketch", n_projections=10, n_copies=4,
                                random_state=1).fit(X)
    others = [X[::-1], X[:-1], X + 1e-12, np.vstack([X, X[:1]])]
    for other in others:
        for method in (detector.score_samples, detector.decision_function, detector.predict):
            with pytest.raises(ValueError, match="scores only the set it was fitted on") as refused:
                method(other)
            # The refusal points at the way to score other points.
            assert str(refused.value).endswith(
                "to score other points against the fitted set, fit "
                "AngleOutlierRank(novelty=True)"), refused.value
    # The same values in another dtype or layout are the same set.
    np.testing.assert_array_equal(detector.score_samples(np.asfortranarray(X)), detector.scores_)


# id, parameters, points, the message: a parameter the method does not use, as the general
# front end refuses it; under auto, projections only once auto has chosen exact.
SMALL_SET = np.random.default_rng(4).normal(size=(30, 3))  # auto takes exact
LARGE_SET = np.random.default_rng(4).normal(size=(1300, 4))  # auto takes pairs
UNUSED = [
    ("exact-projections", dict(method="exact", n_projections=50), SMALL_SET,
     r"^n_projections is not used by method='exact' \(exact uses no projections\)$"),
    ("exact-copies", dict(method="exact", n_copies=5), SMALL_SET,
     r"^n_copies is not used by method='exact' \(only sketch has copies\)$"),
    ("pairs-copies", dict(method="pairs", n_copies=5), SMALL_SET,
     r"^n_copies is not used by method='pairs' \(only sketch has copies\)$"),
    ("pairs-groups", dict(method="pairs", n_groups=5), SMALL_SET,
     r"^n_groups is not used by method='pairs' \(only sketch has groups\)$"),
    ("auto-groups", dict(n_groups=5), LARGE_SET,
     r"^n_groups is not used by method='auto' \(only sketch has groups\)$"),
    ("auto-chose-exact-projections", dict(n_projections=50), SMALL_SET,
     r"^n_projections is not used by the exact method, which method='auto' chose for 30 "
     r"points; pass method='pairs' to use projections$"),
    ("sketch-projection-kind", dict(method="sketch", projection_kind="gaussian"), SMALL_SET,
     r"^projection_kind is not used by method='sketch' \(only pairs has a projection kind\)$"),
    ("exact-projection-kind", dict(method="exact", projection_kind="orthogonal"), SMALL_SET,
     r"^projection_kind is not used by method='exact' \(only pairs has a projection kind\)$"),
    ("auto-chose-exact-projection-kind", dict(projection_kind="gaussian"), SMALL_SET,
     r"^projection_kind is not used by the exact method, which method='auto' chose for 30 "
     r"points; pass method='pairs' to use projections$"),
    ("unknown-projection-kind", dict(method="pairs", projection_kind="Gaussian"), SMALL_SET,
     r'^projection_kind must be "orthogonal", "gaussian" or None, got \'Gaussian\'$'),
    ("unknown-method", dict(method="Exact"), SMALL_SET,
     r'^method must be "auto", "exact", "pairs", "sketch" or "weighted", got \'Exact\'$'),
    ("pairs-one-projection", dict(method="pairs", n_projections=1), SMALL_SET,
     r"n_projections must be between 2"),
    ("pairs-neighbors", dict(method="pairs", n_neighbors=5), SMALL_SET,
     r"^n_neighbors is not used by method='pairs' \(only weighted takes neighbours\)$"),
    ("auto-neighbors", dict(n_neighbors=5), SMALL_SET,
     r"^n_neighbors is not used by method='auto' \(only weighted takes neighbours\)$"),
    ("weighted-too-many-neighbors", dict(method="weighted", n_neighbors=30), SMALL_SET,
     r"^n_neighbors must be at most 29, the other points of 30, got 30$"),
    ("weighted-no-neighbors", dict(method="weighted", n_neighbors=0), SMALL_SET,
     r"^n_neighbors must be between 1 and 2147483647, got 0$"),
    # exact has no seed, but a malformed one is still an error
    ("exact-negative-seed", dict(method="exact", random_state=-1), SMALL_SET,
     r"random_state must be between 0 and 4294967295"),
]


@pytest.mark.parametrize("parameters,X,message", [c[1:] for c in UNUSED],
                         ids=[c[0] for c in UNUSED])
def test_a_parameter_the_method_does_not_use_is_refused(parameters, X, message):
    detector = AngleOutlierRank(**{"random_state": 1, **parameters})
    with pytest.raises(ValueError, match=message):
        detector.fit(X)
    assert not hasattr(detector, "scores_")


def test_auto_takes_projections_when_it_chooses_pairs():
    detector = AngleOutlierRank(n_projections=12, random_state=1).fit(LARGE_SET)
    assert (detector.method_, detector.n_projections_, detector.n_copies_) == ("pairs", 12, None)
    assert detector.projection_kind_ == "orthogonal"
    # A kind is taken too, stored as given, and the fitted attribute names what ran.
    detector = AngleOutlierRank(n_projections=12, projection_kind="gaussian", random_state=1)
    assert detector.fit(LARGE_SET).projection_kind_ == "gaussian"
    assert detector.get_params()["projection_kind"] == "gaussian"
    assert AngleOutlierRank(method="sketch", n_projections=10, n_copies=4,
                            random_state=1).fit(SMALL_SET).projection_kind_ is None
