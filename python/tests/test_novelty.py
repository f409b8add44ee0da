"""novelty=True: new points scored against the fitted set, by scikit-learn's conventions for
novelty detectors."""

import pickle

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank, _core
from conftest import clustered_points


@pytest.fixture(scope="module")
def split():
    """A clean reference of 150 points in 5 dimensions, and a batch of 40 new points whose
    first 4 lie far out."""
    reference = clustered_points(150, 5, outliers=0, seed=21)
    batch = clustered_points(40, 5, outliers=4, seed=22)
    return reference, batch


def test_the_fitted_set_as_new_points_gives_the_fitted_scores(split):
    reference, _ = split
    fitted = AngleOutlierRank(method="exact", contamination=0.1).fit(reference)
    novelty = AngleOutlierRank(method="exact", contamination=0.1, novelty=True).fit(reference)
    # Same bits: each point's own copy is the coincident reference point left out.
    np.testing.assert_array_equal(novelty.score_samples(reference).view(np.int64),
                                  fitted.scores_.view(np.int64))
    assert novelty.offset_ == fitted.offset_
    np.testing.assert_array_equal(novelty.predict(reference), fitted.fit_predict(reference))


def test_pairs_scores_the_fitted_set_as_new_points_as_it_fitted_it(split):
    reference, batch = split
    fitted = AngleOutlierRank(method="pairs", n_projections=30, random_state=5).fit(reference)
    novelty = AngleOutlierRank(method="pairs", n_projections=30, random_state=5, novelty=True,
                               n_threads=1).fit(reference)
    # Gaussian points: no two projected values are equal, so the identity holds to the bit.
    np.testing.assert_array_equal(novelty.score_samples(reference).view(np.int64),
                                  fitted.scores_.view(np.int64))
    many = AngleOutlierRank(method="pairs", n_projections=30, random_state=5, novelty=True,
                            n_threads=5).fit(reference)
    np.testing.assert_array_equal(many.score_samples(batch), novelty.score_samples(batch))


def test_new_points_are_scored_alone_and_the_far_ones_lowest(split):
    reference, batch = split
    detector = AngleOutlierRank(novelty=True).fit(reference)
    assert detector.method_ == "exact"
    scores = detector.score_samples(batch)
    assert set(np.argsort(scores)[:4]) == set(range(4))
    np.testing.assert_array_equal(detector.predict(batch)[:4], -1)
    # Each point alone: a single row, or the batch reversed, gives the same scores.
    np.testing.assert_array_equal(detector.score_samples(batch[5:6]), scores[5:6])
    np.testing.assert_array_equal(detector.score_samples(batch[::-1]), scores[::-1])
    np.testing.assert_array_equal(detector.decision_function(batch), scores - detector.offset_)


def test_fit_predict_is_available_only_without_novelty(split):
    reference, _ = split
    assert hasattr(AngleOutlierRank(), "fit_predict")
    assert not hasattr(AngleOutlierRank(novelty=True), "fit_predict")
    with pytest.raises(AttributeError):
        AngleOutlierRank(novelty=True).fit_predict(reference)


@pytest.mark.parametrize(
    "parameters",
    [dict(method="exact"), dict(method="pairs", n_projections=20, random_state=3),
     dict(method="weighted"), dict(method="weighted", n_neighbors=8)],
    ids=["exact", "pairs", "weighted", "weighted-neighbors"],
)
def test_the_reference_is_the_detectors_own_copy_and_pickles_to_the_same_scores(split,
                                                                                parameters):
    reference, batch = split
    mine = reference.copy()
    detector = AngleOutlierRank(novelty=True, **parameters).fit(mine)
    before = detector.score_samples(batch)
    mine[:] = 0.0
    np.testing.assert_array_equal(detector.score_samples(batch), before)
    restored = pickle.loads(pickle.dumps(detector))
    np.testing.assert_array_equal(restored.score_samples(batch).view(np.int64),
                                  before.view(np.int64))


@pytest.mark.parametrize(
    "parameters",
    [dict(method="pairs", n_projections=20, random_state=3), dict(method="weighted"),
     dict(method="weighted", n_neighbors=8)],
    ids=["pairs", "weighted", "weighted-neighbors"],
)
def test_the_model_is_fitted_once_and_scores_every_batch(split, parameters):
    """fit makes the model, whose run on the fitted set is the fitted mode's; later batches
    are scored by it, each as it is scored alone."""
    reference, batch = split
    before = _core.models_fitted()
    detector = AngleOutlierRank(novelty=True, **parameters).fit(reference)
    fitted = _core.models_fitted()
    assert fitted == before + 1
    np.testing.assert_array_equal(
        detector.scores_.view(np.int64),
        AngleOutlierRank(**parameters).fit(reference).scores_.view(np.int64))
    first = detector.score_samples(batch)
    second = detector.score_samples(batch[:5])
    detector.predict(batch[5:])
    assert _core.models_fitted() == fitted
    np.testing.assert_array_equal(second.view(np.int64), first[:5].view(np.int64))


def test_weighted_novelty_scores_a_copy_of_a_reference_point_as_that_point(split):
    """A new point equal to a fitted point is scored over the others: its fitted score. With
    n_neighbors, a point whose nearest others are all its copies still gets a score."""
    reference, _ = split
    copies = np.vstack([reference, np.repeat(reference[:1], 12, axis=0)])
    for n_neighbors in (None, 10):
        detector = AngleOutlierRank(novelty=True, method="weighted", n_neighbors=n_neighbors)
        with pytest.warns(UserWarning, match="coincide"):
            detector.fit(copies)
        scores = detector.score_samples(copies[[0, 3]])
        np.testing.assert_array_equal(scores.view(np.int64),
                                      detector.scores_[[0, 3]].view(np.int64))
        assert np.isfinite(scores).all()


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda r, b: AngleOutlierRank(novelty=True, method="sketch").fit(r),
         "method='exact', method='pairs' and method='weighted'"),
        (lambda r, b: AngleOutlierRank(novelty=True).fit(r).score_samples(b[:, :3]),
         "3 features"),
        (lambda r, b: AngleOutlierRank(novelty=True).fit(r).score_samples(
            np.where(np.arange(b.size).reshape(b.shape) == 7, np.nan, b)), "NaN"),
    ],
    ids=["sketch", "feature count", "not finite"],
)
def test_refusals(split, make, message):
    reference, batch = split
    with pytest.raises(ValueError, match=message):
        make(reference, batch)


@pytest.mark.parametrize("row", [row for row in _core.METHOD_TABLE if row[0] != "auto"],
                         ids=lambda row: row[0])
def test_each_methods_row_is_what_the_detector_does(split, row):
    """The core's method table: a method takes a seed only when it draws random numbers, and
    novelty=True is refused only for a method that cannot score new points."""
    name, draws_random_numbers, _, scores_new_points = row
    reference, batch = split
    fitted = AngleOutlierRank(method=name, random_state=4).fit(reference)
    assert (fitted.seed_ is not None) == draws_random_numbers
    assert name in _core.DEFAULTS
    novelty = AngleOutlierRank(method=name, random_state=4, novelty=True)
    if scores_new_points:
        assert novelty.fit(reference).score_samples(batch).shape == (batch.shape[0],)
    else:
        with pytest.raises(ValueError, match="scores only the points of its own set"):
            novelty.fit(reference)
