"""The detector's conventions: signs, thresholds, seeds and the stored moments."""

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank
from conftest import clustered_points

SMALL = dict(method="sketch", n_projections=100, n_copies=400, n_groups=5)


@pytest.fixture(scope="module")
def planted():
    """500 points in 8 dimensions whose first 5 lie far out."""
    X = clustered_points(500, 8, outliers=5, seed=11)
    X[:5] *= 10
    return X


def test_the_defaults_are_the_programs():
    params = AngleOutlierRank().get_params()
    assert params == dict(method="auto", n_projections=None, projection_kind=None,
                          n_copies=None, n_groups=None, n_threads=4, random_state=None,
                          contamination="auto", novelty=False, n_neighbors=None)


def test_planted_outliers_score_lowest_and_are_predicted(planted):
    detector = AngleOutlierRank(random_state=3).fit(planted)
    assert set(np.argsort(detector.scores_)[:5]) == set(range(5))
    # Lower score_samples is more abnormal; decision_function is negative for outliers.
    np.testing.assert_array_equal(detector.score_samples(planted), detector.scores_)
    np.testing.assert_array_equal(detector.decision_function(planted),
                                  detector.scores_ - detector.offset_)
    labels = detector.predict(planted)
    assert labels.dtype.kind == "i"
    np.testing.assert_array_equal(np.flatnonzero(labels == -1), np.arange(5))
    np.testing.assert_array_equal(AngleOutlierRank(random_state=3).fit_predict(planted), labels)


def test_the_score_is_the_variance_of_the_moments(planted):
    detector = AngleOutlierRank(random_state=3, **SMALL).fit(planted)
    np.testing.assert_array_equal(
        detector.scores_, detector.second_moment_ - detector.first_moment_ * detector.first_moment_)
    # The first moment is an angle between 0 and pi.
    assert np.all((detector.first_moment_ > 0) & (detector.first_moment_ < np.pi))


@pytest.mark.parametrize("contamination", [0.01, 0.1, 0.5])
def test_a_contamination_fraction_sets_the_share_predicted_outlying(planted, contamination):
    detector = AngleOutlierRank(random_state=4, contamination=contamination, **SMALL)
    labels = detector.fit_predict(planted)
    assert abs(np.sum(labels == -1) - contamination * len(planted)) <= 1


def test_auto_contamination_with_scores_at_or_below_zero_keeps_a_finite_threshold(planted):
    # Eight copies in one group: the estimates scatter and many fall to or below 0, whose
    # logarithms count as the smallest positive double's, not as NaN.
    detector = AngleOutlierRank(random_state=3, method="sketch", n_projections=100, n_copies=8,
                                n_groups=1).fit(planted)
    scores = detector.scores_
    assert np.sum(scores <= 0) > 0
    assert np.isfinite(detector.offset_) and detector.offset_ > 0
    labels = detector.predict(planted)
    np.testing.assert_array_equal(np.flatnonzero(labels == -1),
                                  np.flatnonzero(scores < detector.offset_))
    # Every score at or below 0 is below the threshold, and it flags some positive ones too.
    assert np.all(labels[scores <= 0] == -1)
    assert np.sum(labels == -1) > np.sum(scores <= 0)


def test_a_point_scored_exactly_at_the_threshold_is_an_inlier_for_predict_and_fit_predict():
    # 101 distinct scores: the 10th percentile is the 11th smallest score itself, so that
    # point's decision is exactly 0; the 10 below it are the outliers.
    X = np.random.default_rng(3).normal(size=(101, 4))
    detector = AngleOutlierRank(method="exact", contamination=0.1)
    fitted = detector.fit_predict(X)
    order = np.argsort(detector.scores_)
    assert len(np.unique(detector.scores_)) == 101
    assert detector.offset_ == detector.scores_[order[10]]
    assert detector.decision_function(X)[order[10]] == 0.0
    expected = np.sort(order[:10])
    np.testing.assert_array_equal(np.flatnonzero(detector.predict(X) == -1), expected)
    np.testing.assert_array_equal(np.flatnonzero(fitted == -1), expected)


def test_without_a_seed_one_is_taken_and_stored_so_the_run_repeats(planted):
    first = AngleOutlierRank(**SMALL).fit(planted)
    second = AngleOutlierRank(**SMALL).fit(planted)
    assert 0 <= first.seed_ <= 4294967295
    assert first.seed_ != second.seed_
    assert not np.array_equal(first.scores_, second.scores_)
    again = AngleOutlierRank(random_state=first.seed_, **SMALL).fit(planted)
    np.testing.assert_array_equal(again.scores_, first.scores_)
    assert first.get_params()["random_state"] is None


def test_the_scores_do_not_depend_on_the_thread_count(planted):
    scores = [AngleOutlierRank(random_state=9, n_threads=t, **SMALL).fit(planted).scores_
              for t in (1, 2, 7, 0)]
    for other in scores[1:]:
        np.testing.assert_array_equal(other, scores[0])


def test_runs_from_several_threads_take_turns(planted):
    # rand() is process-global: interleaved runs would draw each other's numbers.
    from concurrent.futures import ThreadPoolExecutor

    seeds = [1, 2, 3, 4, 1, 2, 3, 4]
    alone = {s: AngleOutlierRank(random_state=s, **SMALL).fit(planted).scores_ for s in set(seeds)}
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(
            lambda s: AngleOutlierRank(random_state=s, **SMALL).fit(planted).scores_, seeds))
    for seed, scores in zip(seeds, together):
        np.testing.assert_array_equal(scores, alone[seed])


def test_a_random_state_instance_draws_the_seed(planted):
    a = AngleOutlierRank(random_state=np.random.RandomState(0), **SMALL).fit(planted)
    b = AngleOutlierRank(random_state=np.random.RandomState(0), **SMALL).fit(planted)
    assert a.seed_ == b.seed_
    np.testing.assert_array_equal(a.scores_, b.scores_)


def test_unfitted_methods_are_refused(planted):
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError):
        AngleOutlierRank().score_samples(planted)


def test_coincident_points_are_scored_with_a_warning_naming_them():
    X = np.random.default_rng(6).normal(size=(40, 3))
    X[17] = X[4]
    X[30] = [0.0, -0.0, 1.0]
    X[9] = [-0.0, 0.0, 1.0]  # equal as numbers to row 30
    with pytest.warns(UserWarning, match=r"^4 points coincide with another point "
                      r"\(rows 4, 9, 17, 30\); their angles are undefined"):
        detector = AngleOutlierRank(random_state=1, **SMALL).fit(X)
    assert detector.scores_.shape == (40,)


def test_distinct_points_give_no_warning(planted):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        AngleOutlierRank(random_state=1, **SMALL).fit(planted)
