"""scikit-learn's own checks of an estimator, on a detector with small sketches.

The checks that score a set other than the one fitted are declared in the detector's
_xfail_checks tag, each with the reason, and run as expected failures."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from angle_outlier_rank import AngleOutlierRank


@parametrize_with_checks([AngleOutlierRank(n_projections=30, n_copies=16, n_groups=3, n_threads=2)])
def test_scikit_learn_check(estimator, check):
    check(estimator)
