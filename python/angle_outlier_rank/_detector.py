"""The detector class: parameters, validation and the scikit-learn methods around the core."""

import hashlib
import numbers
import time
import warnings

import numpy as np
from sklearn.base import BaseEstimator, OutlierMixin
from sklearn.utils.validation import check_is_fitted

from . import _core

_UINT32_MAX = 4294967295
_INT32_MAX = 2147483647


def _seed_from_clock():
    # Nanoseconds folded to the 32 bits that srand takes, as the general front end does.
    ticks = time.time_ns() & 0xFFFFFFFFFFFFFFFF
    return (ticks ^ (ticks >> 32)) & _UINT32_MAX


def _fingerprint(X):
    """A digest of the points' shape and bytes: equal only for the same set in the same order."""
    digest = hashlib.blake2b(digest_size=32)
    digest.update(np.asarray(X.shape, dtype=np.int64).tobytes())
    digest.update(memoryview(X).cast("B"))
    return digest.hexdigest()


def _warn_about_coincident_points(X):
    """Points equal to another point in every coordinate (as numbers: -0 equals 0) have
    undefined angles; the run goes on, as in the general front end, but the user is told."""
    # Adding 0.0 turns -0.0 into 0.0, so that rows equal as numbers are equal as bytes.
    _, inverse, counts = np.unique(X + 0.0, axis=0, return_inverse=True, return_counts=True)
    coincident = np.flatnonzero(counts[inverse.reshape(-1)] > 1)
    if coincident.size == 0:
        return
    shown = ", ".join(str(p) for p in coincident[:5]) + (", ..." if coincident.size > 5 else "")
    warnings.warn(
        f"{coincident.size} points coincide with another point (rows {shown}); their angles "
        "are undefined and their scores arbitrary",
        UserWarning,
        stacklevel=3,
    )


def _check_int(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an integer, got {value!r}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be between {low} and {high}, got {value}")
    return int(value)


class AngleOutlierRank(OutlierMixin, BaseEstimator):
    """Outlier detector by the variance of the angles each point forms with pairs of others.

    A point far outside the data sees all the other points inside a narrow cone, so the angles
    it forms with pairs of them vary little: a small variance marks an outlier. The variance is
    estimated without visiting the point triples: the first moment from the points' positions
    in their orderings along random projections, the second from randomized sketches over the
    same orderings, reduced by a median of group means. For the same data, parameters and seed
    the scores are those of ``angle-outlier-rank-general --seed`` to the bit, for any number of
    threads.

    The detector scores the set it is fitted on: ``score_samples``, ``decision_function`` and
    ``predict`` accept only that same set (the same values in the same order, checked by a
    digest of the array) and raise ``ValueError`` for any other; ``fit_predict`` scores a new
    set at once. A run holds a process-wide lock (the C library's ``rand()`` is seeded and
    drawn from), so runs from several Python threads take turns.

    Parameters
    ----------
    n_projections : int, default=1000
        Random projections, at least 2.
    n_copies : int, default=1600
        Sketch copies per group.
    n_groups : int, default=10
        Groups of copies; the median of the group means is the estimate.
    n_threads : int, default=4
        Worker threads, 0 for one per processor; the scores do not depend on it.
    random_state : int, RandomState instance or None, default=None
        The ``srand`` seed, 0 to 4294967295, as ``--seed`` takes it. None takes a seed from
        the clock; a RandomState instance draws one. The seed used is stored in ``seed_``, so
        that the run can be repeated.
    contamination : "auto" or float in (0, 0.5], default="auto"
        The share of outliers, which sets the threshold of ``predict``. With "auto" a point is
        an outlier when the logarithm of its score lies more than three scaled median absolute
        deviations (1.4826 MAD) below the median logarithm (a robust z-score below -3): its
        angle variance is a small fraction of the typical one. This needs scores estimated
        well, as they are with the default copies; with few copies the estimates scatter, some
        fall to or below 0, and "auto" flags inliers too: use a fraction then.

    Attributes
    ----------
    scores_ : ndarray of shape (n_samples,)
        The estimated angle variance of every training point (radians squared; may be
        negative); small means outlying.
    first_moment_ : ndarray of shape (n_samples,)
        The estimated mean angle of every training point.
    second_moment_ : ndarray of shape (n_samples,)
        The estimated mean squared angle of every training point.
    offset_ : float
        The threshold: ``decision_function = score_samples - offset_``.
    seed_ : int
        The seed of the run.
    n_features_in_ : int
        Coordinates per point.
    """

    def __init__(
        self,
        n_projections=1000,
        n_copies=1600,
        n_groups=10,
        n_threads=4,
        random_state=None,
        contamination="auto",
    ):
        self.n_projections = n_projections
        self.n_copies = n_copies
        self.n_groups = n_groups
        self.n_threads = n_threads
        self.random_state = random_state
        self.contamination = contamination

    def _seed(self):
        state = self.random_state
        if state is None:
            return _seed_from_clock()
        if isinstance(state, np.random.RandomState):
            return int(state.randint(0, _UINT32_MAX + 1, dtype=np.int64))
        return _check_int("random_state", state, 0, _UINT32_MAX)

    def _check_contamination(self):
        if isinstance(self.contamination, str):
            if self.contamination != "auto":
                raise ValueError(
                    f'contamination must be "auto" or a float in (0, 0.5], '
                    f"got {self.contamination!r}"
                )
            return
        if not isinstance(self.contamination, numbers.Real) or not 0.0 < self.contamination <= 0.5:
            raise ValueError(
                f'contamination must be "auto" or a float in (0, 0.5], got {self.contamination!r}'
            )

    def _offset(self, scores):
        if self.contamination == "auto":
            # A robust z-score of the logarithm: an outlier's angle variance is a small
            # fraction of the typical one, whatever the typical one is, and the median and the
            # scaled median absolute deviation do not move with the outliers themselves.
            # Scores at or below 0 count as the smallest positive double.
            logs = np.log(np.maximum(scores, np.finfo(np.float64).tiny))
            median = np.median(logs)
            spread = 1.4826 * np.median(np.abs(logs - median))
            return float(np.exp(median - 3.0 * spread))
        return float(np.percentile(scores, 100.0 * self.contamination))

    def _validate_points(self, X, reset):
        # float64 in row-major order is kept as it is (no copy); anything else is converted
        # once. For a fit, finiteness, the number of points and the run's limits are checked
        # by the core, which names the first bad coordinate; a set to be scored with NaN or
        # infinities is refused as such, before it is compared with the fitted one.
        return self._validate_data(
            X,
            reset=reset,
            dtype=np.float64,
            order="C",
            force_all_finite=not reset,
            ensure_min_samples=3,
        )

    def fit(self, X, y=None):
        """Scores the points of X (n_samples x n_features) and keeps the scores.

        Raises ValueError for NaN or infinite coordinates (naming the first), fewer than three
        points, and shapes beyond the exactness or memory limits. Ctrl-C stops the run
        (KeyboardInterrupt) during the sketch stage, the longest; the ordering stage before it
        runs to its end.
        """
        projections = _check_int("n_projections", self.n_projections, 2, _INT32_MAX)
        copies = _check_int("n_copies", self.n_copies, 1, _INT32_MAX)
        groups = _check_int("n_groups", self.n_groups, 1, _INT32_MAX)
        threads = _check_int("n_threads", self.n_threads, 0, 1024)
        self._check_contamination()
        X = self._validate_points(X, reset=True)
        seed = self._seed()
        scores, first, second = _core.estimate(X, projections, copies, groups, threads, seed)
        _warn_about_coincident_points(X)
        self.scores_ = scores
        self.first_moment_ = first
        self.second_moment_ = second
        self.seed_ = seed
        self.offset_ = self._offset(scores)
        self._fitted_points = _fingerprint(X)
        return self

    def _fitted_scores(self, X):
        check_is_fitted(self)
        X = self._validate_points(X, reset=False)
        if _fingerprint(X) != self._fitted_points:
            raise ValueError(
                "AngleOutlierRank scores only the set it was fitted on: X is not that set "
                "(the same points in the same order); fit it, or use fit_predict"
            )
        return self.scores_

    def score_samples(self, X):
        """The angle variance of every point of the fitted set X: lower is more abnormal."""
        return self._fitted_scores(X).copy()

    def decision_function(self, X):
        """score_samples(X) - offset_: negative for outliers, positive for inliers."""
        return self._fitted_scores(X) - self.offset_

    def predict(self, X):
        """-1 for the outliers of the fitted set X, +1 for the inliers."""
        decision = self.decision_function(X)
        labels = np.ones(decision.shape[0], dtype=int)
        labels[decision < 0] = -1
        return labels

    def fit_predict(self, X, y=None):
        """fit(X), then -1 for outliers and +1 for inliers."""
        self.fit(X)
        labels = np.ones(self.scores_.shape[0], dtype=int)
        labels[self.scores_ - self.offset_ < 0] = -1
        return labels

    def _more_tags(self):
        not_the_fitted_set = (
            "scores only the set it is fitted on, and this check scores {}: refused by design"
        )
        return {
            "_xfail_checks": {
                "check_methods_subset_invariance": not_the_fitted_set.format(
                    "subsets of that set (each point's angles involve all the others)"
                ),
                "check_methods_sample_order_invariance": not_the_fitted_set.format(
                    "the set in another order"
                ),
                "check_fit_idempotent": not_the_fitted_set.format("a separate test set"),
            }
        }
