"""The detector class: parameters, validation and the scikit-learn methods around the core."""

import hashlib
import numbers
import warnings
from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt
from sklearn.base import BaseEstimator, OutlierMixin
from sklearn.utils.metaestimators import available_if
from sklearn.utils.validation import check_is_fitted

from . import _core

# The core's method table: (name, draws random numbers, auto may choose it, scores new points).
_METHODS = tuple(row[0] for row in _core.METHOD_TABLE)
# The methods that draw no random numbers and so take no seed.
_SEEDLESS = tuple(row[0] for row in _core.METHOD_TABLE if not row[1])

# The parameters each method uses with their defaults, and every parameter's bounds: the
# core's, which the general front end's options have as well.
_METHOD_DEFAULTS = _core.DEFAULTS
_BOUNDS = _core.BOUNDS
# The parameters that some method does not use (all those of sketch, and weighted's
# neighbours).
_METHOD_PARAMETERS = tuple(_METHOD_DEFAULTS["sketch"]) + ("n_neighbors",)
# The pairs method's projection kinds; None takes its default.
_PROJECTION_KINDS = _core.PROJECTION_KINDS


def _fingerprint(X):
    """A digest of the points' shape and bytes: equal only for the same set in the same order."""
    digest = hashlib.blake2b(digest_size=32)
    digest.update(np.asarray(X.shape, dtype=np.int64).tobytes())
    digest.update(memoryview(X).cast("B"))
    return digest.hexdigest()


def _two_dimensional_shape(X, min_samples=3):
    """(n, d) of an array-like that has a two-dimensional shape of at least `min_samples`
    points and 1 coordinate, without converting it; None for anything else (a list, too few
    points or coordinates), which validation converts or refuses in scikit-learn's words
    first."""
    shape = getattr(X, "shape", None)
    if not isinstance(shape, tuple) or len(shape) != 2:
        return None
    if not all(isinstance(size, numbers.Integral) for size in shape):
        return None
    n, d = (int(size) for size in shape)
    if n < min_samples or d < 1:
        return None
    return n, d


def _conversion_bytes(X, shape):
    """The bytes of the float64 row-major copy that validation makes of X: none for an
    aligned, C-contiguous float64 ndarray, which is read where it lies."""
    if (
        isinstance(X, np.ndarray)
        and X.dtype == np.float64
        and X.flags.c_contiguous
        and X.flags.aligned
    ):
        return 0
    # The core counts bytes in 64 bits and saturates there, as it does for the run's arrays.
    return min(shape[0] * shape[1] * np.dtype(np.float64).itemsize, np.iinfo(np.uint64).max)


def _warn_about_coincident_points(X):
    """Points equal to another point in every coordinate (as numbers: -0 equals 0) have
    undefined angles; the run goes on, as in the general front end, but the user is told."""
    # The programs' own search (the first five, 0-based and ascending).
    count, listed = _core.coincident_points(X)
    if count == 0:
        return
    shown = ", ".join(str(p) for p in listed) + (", ..." if count > len(listed) else "")
    warnings.warn(
        f"{count} points coincide with another point (rows {shown}); their angles "
        "are undefined and their scores arbitrary",
        UserWarning,
        stacklevel=3,
    )


def _refuse(refusal):
    """A refusal of the core's, as a ValueError with its words."""
    if refusal is not None:
        raise ValueError(refusal)


def _check_int(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an integer, got {value!r}")
    _refuse(_core.bound_refusal(name, int(value)))
    return int(value)


# What the methods take as points (anything NumPy turns into a 2-D float array) and give back.
ArrayLike = npt.ArrayLike
FloatArray = npt.NDArray[np.float64]
IntArray = npt.NDArray[np.int_]


class AngleOutlierRank(OutlierMixin, BaseEstimator):
    """Outlier detector by the variance of the angles each point forms with pairs of others.

    A point far outside the data sees all the other points inside a narrow cone, so the angles
    it forms with pairs of them vary little: a small variance marks an outlier. The methods are
    those of the general front end's ``--method``: ``exact`` computes every point's variance
    over all pairs of other points (O(n^3 d)); ``pairs`` takes the first moment from the
    points' positions in their orderings along random projections and counts the second
    exactly over pairs of projections; ``sketch`` takes the second from randomized sketches
    over the same orderings, reduced by a median of group means; ``auto`` takes exact for small
    sets and pairs otherwise, by the front end's own rule. ``weighted`` is another criterion,
    the distance-weighted angle factor: the variance of <a, b> / (|a|^2 |b|^2) over pairs of
    other points weighted by 1 / (|a| |b|) (a = q - p, b = r - p), O(n^2 d min(n, d)); auto
    never chooses it. With ``n_neighbors=k`` it takes the pairs of each point's k nearest
    other points instead (Euclidean, ties to the lower index). For the same data, method,
    parameters and seed the scores are those of ``angle-outlier-rank-general --method M
    --seed S`` to the bit, for any number of threads.

    With ``novelty=False`` (the default) the detector scores the set it is fitted on:
    ``score_samples``, ``decision_function`` and ``predict`` accept only that same set (the
    same values in the same order, checked by a digest of the array) and raise ``ValueError``
    for any other; ``fit_predict`` scores a new set at once. With ``novelty=True`` the fitted
    set is the reference: ``score_samples``, ``decision_function`` and ``predict`` take any
    points with the fitted number of features and score each alone, over the pairs of
    reference points (those that coincide with it left out), by the method that ran at the
    fit; ``fit_predict`` is not available, as for scikit-learn's novelty detectors. Scoring
    the fitted set as new points gives its fitted scores (to the bit under exact). A run holds a process-wide lock (the C library's ``rand()`` is seeded and
    drawn from), so runs from several Python threads take turns.

    Parameters
    ----------
    method : {"auto", "exact", "pairs", "sketch", "weighted"}, default="auto"
        The estimator. "auto" takes "exact" while n^3 d / 2 is at most 4e9 (about a second on
        four threads: n <= 430 at d = 100, n <= 930 at d = 10), else "pairs"; the method that
        ran is stored in ``method_``.
    n_projections : int or None, default=None
        Random projections, at least 2, for pairs and sketch; None takes the method's default
        (pairs 250, sketch 1000). Refused by exact and weighted, and by auto when it chooses
        exact.
    n_copies : int or None, default=None
        Sketch copies per group (sketch only; None: 1600).
    n_groups : int or None, default=None
        Groups of copies, whose median of group means is the estimate (sketch only; None: 10).
    n_neighbors : int or None, default=None
        Weighted only: the factor over the pairs of each point's n_neighbors nearest other
        points that do not coincide with it (Euclidean; at equal distances the lower index
        first), 1 to n_samples - 1, as
        ``--neighbors`` takes it. None takes all pairs of other points. Refused by the other
        methods.
    n_threads : int, default=4
        Worker threads, 0 for one per processor; the scores do not depend on it. In a process
        forked after the package was imported, runs take one thread (GNU OpenMP's threads do
        not survive fork) and ``fit`` warns with a RuntimeWarning when more were asked for.
    random_state : int, RandomState instance or None, default=None
        The ``srand`` seed, 0 to 4294967295, as ``--seed`` takes it. None takes a seed from
        the clock; a RandomState instance draws one. The seed used is stored in ``seed_``, so
        that the run can be repeated. Exact and weighted draw no random numbers: they take no
        seed (nor draw one from a RandomState) and ``seed_`` is None.
    novelty : bool, default=False
        Score new points against the fitted set (True) instead of the fitted set itself.
        Methods exact, pairs and weighted (with or without n_neighbors); sketch is refused.
        The fitted set is copied once (float64) and kept in the detector, also when it is
        pickled, with the model fitted on it at ``fit`` (pairs: its directions and orderings;
        weighted: its neighbour index), so that scoring a batch fits nothing again; a pickled
        detector fits its model again on loading, to the same scores.
    contamination : "auto" or float in (0, 0.5], default="auto"
        The share of outliers, which sets the threshold of ``predict``. With "auto" a point is
        an outlier when the logarithm of its score lies more than three scaled median absolute
        deviations (1.4826 MAD) below the median logarithm (a robust z-score below -3): its
        angle variance is a small fraction of the typical one. This needs scores estimated
        well, as they are with the default copies; with few copies the estimates scatter, some
        fall to or below 0, and "auto" flags inliers too: use a fraction then.
    projection_kind : {"orthogonal", "gaussian"} or None, default=None
        The directions of pairs, as ``--projection-kind`` takes them: "orthogonal", blocks of
        orthonormal vectors (the default, which None takes), or "gaussian", independent
        Gaussian vectors (the pairs method's directions before orthogonal ones, and the
        sketch's). Pairs only: refused by exact and sketch, and by auto when it chooses exact.

    Attributes
    ----------
    scores_ : ndarray of shape (n_samples,)
        The estimated angle variance of every training point (radians squared; may be
        negative); small means outlying.
        Under exact and weighted, a point with fewer than two other points apart from it has
        NaN. Under weighted the score is the weighted variance of the distance-weighted
        factor (units of 1 / length^4), the moments those of the factor.
    first_moment_ : ndarray of shape (n_samples,)
        The estimated mean angle of every training point.
    second_moment_ : ndarray of shape (n_samples,)
        The estimated mean squared angle of every training point.
    offset_ : float
        The threshold: ``decision_function = score_samples - offset_``.
    method_ : str
        The method that ran: "exact", "pairs", "sketch" or "weighted" (auto's choice).
    n_projections_, n_copies_, n_groups_ : int or None
        The parameters the run used (given or the method's defaults); None where the method
        has no such parameter.
    projection_kind_ : str or None
        The directions of a pairs run, "orthogonal" or "gaussian"; None for exact and sketch.
    n_neighbors_ : int or None
        Weighted's neighbour count; None for all pairs and for the other methods.
    seed_ : int or None
        The seed of the run; None for exact and weighted, which have none.
    n_features_in_ : int
        Coordinates per point.
    """

    # The fitted attributes, set by fit.
    scores_: FloatArray
    first_moment_: FloatArray
    second_moment_: FloatArray
    offset_: float
    method_: str
    n_projections_: Optional[int]
    n_copies_: Optional[int]
    n_groups_: Optional[int]
    seed_: Optional[int]
    n_features_in_: int

    def __init__(
        self,
        method: str = "auto",
        n_projections: Optional[int] = None,
        n_copies: Optional[int] = None,
        n_groups: Optional[int] = None,
        n_threads: int = _core.DEFAULT_THREADS,
        random_state: Union[None, int, np.random.RandomState] = None,
        contamination: Union[str, float] = "auto",
        novelty: bool = False,
        projection_kind: Optional[str] = None,
        n_neighbors: Optional[int] = None,
    ) -> None:
        self.method = method
        self.n_projections = n_projections
        self.n_copies = n_copies
        self.n_groups = n_groups
        self.n_threads = n_threads
        self.random_state = random_state
        self.contamination = contamination
        self.novelty = novelty
        self.projection_kind = projection_kind
        self.n_neighbors = n_neighbors

    def _check_method(self):
        if not isinstance(self.method, str) or self.method not in _METHODS:
            raise ValueError(
                f'method must be "auto", "exact", "pairs", "sketch" or "weighted", got {self.method!r}'
            )

    def _check_projection_kind(self):
        kind = self.projection_kind
        if kind is not None and (not isinstance(kind, str) or kind not in _PROJECTION_KINDS):
            raise ValueError(
                f'projection_kind must be "orthogonal", "gaussian" or None, got {kind!r}'
            )

    def _given(self):
        """The names of the method parameters that were given (not None)."""
        names = [name for name in _METHOD_PARAMETERS if getattr(self, name) is not None]
        if self.projection_kind is not None:
            names.append("projection_kind")
        return names

    def _run_parameters(self, method):
        """The used parameters, checked, with the method's defaults for those not given."""
        used = {}
        for name, default in _METHOD_DEFAULTS[method].items():
            value = getattr(self, name)
            used[name] = default if value is None else _check_int(name, value)
        return used

    def _plan(self, shape, threads, conversion_bytes):
        """The method that runs on points of that shape and the parameters it uses, after the
        refusals the shape alone decides: counts beyond 32 bits, auto's choice of exact with
        projections given, sums that cannot be exact, arrays (with a conversion's copy of
        conversion_bytes) that do not fit in memory."""
        n, d = shape
        _refuse(_core.shape_refusal(n, d))
        method, refusal = _core.choose_method(self.method, n, d, self._given())
        _refuse(refusal)
        used = self._run_parameters(method)
        _refuse(
            _core.fit_refusal(
                method,
                n,
                d,
                used.get("n_projections"),
                used.get("n_copies"),
                used.get("n_groups"),
                threads,
                conversion_bytes,
                used.get("n_neighbors"),
            )
        )
        return method, used

    def _seed(self):
        state = self.random_state
        if state is None:
            return _core.seed_from_clock()
        if isinstance(state, np.random.RandomState):
            low, high = _BOUNDS["random_state"]
            return int(state.randint(low, high + 1, dtype=np.int64))
        return _check_int("random_state", state)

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
        # New points may be as few as one; a fitted set needs three.
        min_samples = 1 if (self.novelty and not reset) else 3
        # float64 in row-major order is kept as it is (no copy); anything else is converted
        # once. For a fit, finiteness is checked by the core, which names the first bad
        # coordinate, and the run's limits on the shape before this (_plan) where X has a
        # shape; a set to be scored with NaN or infinities is refused as such, before it is
        # compared with the fitted one.
        return self._validate_data(
            X,
            reset=reset,
            dtype=np.float64,
            order="C",
            force_all_finite=not reset,
            ensure_min_samples=min_samples,
        )

    def fit(self, X: ArrayLike, y: Any = None) -> "AngleOutlierRank":
        """Score the points of X and keep the scores.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The points, at least three; converted once to float64 in row-major order (such an
            array is read without a copy).
        y : ignored
            Not used, present for the scikit-learn interface.

        Returns
        -------
        self : AngleOutlierRank
            The fitted detector, its scores in ``scores_``.

        Raises
        ------
        ValueError
            For NaN or infinite coordinates (naming the first), fewer than three points,
            shapes beyond the exactness or memory limits, and a parameter the method does not
            use.
        KeyboardInterrupt
            On Ctrl-C: during the sketch stage, the longest, and between the stages of pairs;
            each pairs stage, the ordering stage before the sketch and the whole exact run go
            to their end first.
        """
        self._check_method()
        self._check_projection_kind()
        if self.novelty:
            # Sketch cannot score new points: refused before any work.
            _refuse(_core.novelty_refusal(self.method))
        # The general front end's refusals: a parameter given that the method does not use;
        # under auto, projections only once it has chosen exact.
        _refuse(_core.unused_parameter(self.method, self._given()))
        threads = _check_int("n_threads", self.n_threads)
        self._check_contamination()
        # The shape's refusals come before the conversion, which for an array of another
        # dtype, layout or strides (a broadcast one takes no memory) is a full float64 copy.
        shape = _two_dimensional_shape(X)
        if shape is not None:
            method, used = self._plan(shape, threads, _conversion_bytes(X, shape))
        X = self._validate_points(X, reset=True)
        if shape is None:
            method, used = self._plan(X.shape, threads, 0)
        if threads != 1 and _core.forked():
            warnings.warn(
                f"this process was forked after angle_outlier_rank was loaded, and GNU "
                f"OpenMP's threads do not survive fork: the run takes one thread instead of "
                f"n_threads={threads} (the scores are the same); start processes with "
                f"multiprocessing's 'spawn' or 'forkserver' method to use threads in them",
                RuntimeWarning,
                stacklevel=2,
            )
        seed = None
        if method not in _SEEDLESS:
            seed = self._seed()
        elif not isinstance(self.random_state, (type(None), np.random.RandomState)):
            # Unused, but checked as the front end checks --seed with exact and weighted.
            _check_int("random_state", self.random_state)
        projection_kind = None
        if method == "pairs":
            projection_kind = self.projection_kind or _core.DEFAULT_PROJECTION_KIND
        if self.novelty:
            # The reference set of every later call: one copy, owned by the detector, so that
            # a caller changing its array afterwards changes no score. Its model is fitted
            # once and scores the set itself as the fitted run does, to the bit.
            reference = np.array(X, dtype=np.float64, order="C", copy=True)
            model = _core.NoveltyModel(reference, method, used.get("n_projections"), threads,
                                       0 if seed is None else seed, projection_kind,
                                       used.get("n_neighbors"))
            scores, first, second = model.fitted_scores(threads)
        else:
            scores, first, second = _core.estimate(
                X,
                method,
                used.get("n_projections"),
                used.get("n_copies"),
                used.get("n_groups"),
                threads,
                0 if seed is None else seed,
                self.projection_kind,
                used.get("n_neighbors"),
            )
        _warn_about_coincident_points(X)
        self.scores_ = scores
        self.first_moment_ = first
        self.second_moment_ = second
        self.method_ = method
        self.n_projections_ = used.get("n_projections")
        self.n_copies_ = used.get("n_copies")
        self.n_groups_ = used.get("n_groups")
        self.projection_kind_ = projection_kind
        self.n_neighbors_ = used.get("n_neighbors")
        self.seed_ = seed
        self.offset_ = self._offset(scores)
        if self.novelty:
            self._reference = reference
            self._model = model
        else:
            self._fitted_points = _fingerprint(X)
        return self

    def _novelty_model(self):
        """The model of the reference set, fitted once by the method and parameters that ran
        at the fit (pairs: its directions and the reference's orderings; weighted: its
        neighbour index)."""
        return _core.NoveltyModel(
            self._reference,
            self.method_,
            self.n_projections_,
            _check_int("n_threads", self.n_threads),
            0 if self.seed_ is None else self.seed_,
            self.projection_kind_,
            self.n_neighbors_,
        )

    def _new_point_scores(self, X):
        check_is_fitted(self)
        threads = _check_int("n_threads", self.n_threads)
        # As for a fit, X's shape is checked before X is converted (a broadcast array takes no
        # memory, its float64 copy may take more than there is): another number of features,
        # in scikit-learn's words, then the run's limits on the shape.
        shape = _two_dimensional_shape(X, min_samples=1)
        if shape is not None:
            if shape[1] != self.n_features_in_:
                raise ValueError(
                    f"X has {shape[1]} features, but {type(self).__name__} is expecting "
                    f"{self.n_features_in_} features as input."
                )
            _refuse(
                _core.new_points_refusal(
                    self.method_,
                    self._reference.shape[0],
                    shape[0],
                    shape[1],
                    self.n_projections_,
                    threads,
                    _conversion_bytes(X, shape),
                )
            )
        X = self._validate_points(X, reset=False)
        scores, _, _ = self._model.score(X, threads)
        return scores

    def __getstate__(self):
        # The model is not pickled: the reference set and the fitted parameters are, and the
        # model is fitted again from them on loading, to the same scores.
        state = dict(super().__getstate__())
        state.pop("_model", None)
        return state

    def __setstate__(self, state):
        super().__setstate__(state)
        if "_reference" in state:
            self._model = self._novelty_model()

    def _fitted_scores(self, X):
        if self.novelty:
            return self._new_point_scores(X)
        check_is_fitted(self)
        not_the_fitted_set = ValueError(
            "AngleOutlierRank scores only the set it was fitted on: X is not that set "
            "(the same points in the same order); fit it, or use fit_predict; to score other "
            "points against the fitted set, fit AngleOutlierRank(novelty=True)"
        )
        # Another number of points is another set, told before X is converted; another number
        # of coordinates is left to validation, which refuses it in scikit-learn's words.
        shape = _two_dimensional_shape(X)
        if shape is not None and shape[1] == self.n_features_in_:
            if shape[0] != self.scores_.shape[0]:
                raise not_the_fitted_set
        X = self._validate_points(X, reset=False)
        if _fingerprint(X) != self._fitted_points:
            raise not_the_fitted_set
        return self.scores_

    def score_samples(self, X: ArrayLike) -> FloatArray:
        """The angle variance of every point of the fitted set: lower is more abnormal.

        With ``novelty=True``: the angle variance of every point of X against the fitted set.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The set the detector was fitted on (the same values in the same order), or with
            ``novelty=True`` any points with the fitted number of features.

        Returns
        -------
        scores : ndarray of shape (n_samples,)
            A copy of ``scores_``.

        Raises
        ------
        ValueError
            When X is not the fitted set (with ``novelty=True``: when its number of features
            differs).
        """
        return self._fitted_scores(X).copy()

    def decision_function(self, X: ArrayLike) -> FloatArray:
        """The scores less the threshold: negative for outliers, positive for inliers.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The set the detector was fitted on.

        Returns
        -------
        decision : ndarray of shape (n_samples,)
            ``score_samples(X) - offset_``.

        Raises
        ------
        ValueError
            When X is not the fitted set.
        """
        return self._fitted_scores(X) - self.offset_

    def predict(self, X: ArrayLike) -> IntArray:
        """Label the points of the fitted set as outliers or inliers.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The set the detector was fitted on.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            -1 for an outlier (``decision_function`` below 0), +1 for an inlier.

        Raises
        ------
        ValueError
            When X is not the fitted set.
        """
        decision = self.decision_function(X)
        labels = np.ones(decision.shape[0], dtype=int)
        labels[decision < 0] = -1
        return labels

    @available_if(lambda self: not self.novelty)
    def fit_predict(self, X: ArrayLike, y: Any = None) -> IntArray:
        """Fit on X and label its points as outliers or inliers.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The points, as for ``fit``.
        y : ignored
            Not used, present for the scikit-learn interface.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            -1 for an outlier, +1 for an inlier.

        Raises
        ------
        ValueError
            As ``fit`` does.
        """
        self.fit(X)
        labels = np.ones(self.scores_.shape[0], dtype=int)
        labels[self.scores_ - self.offset_ < 0] = -1
        return labels

    def _more_tags(self):
        if self.novelty:
            return {}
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
