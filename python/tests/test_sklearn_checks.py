"""scikit-learn's own checks of an estimator, on the detector with its defaults.

The checks that score a set other than the one fitted are declared in the detector's
_xfail_checks tag, each with the reason, and run as expected failures."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from angle_outlier_rank import AngleOutlierRank


@parametrize_with_checks([AngleOutlierRank()])
def test_scikit_learn_check(estimator, check):
    check(estimator)
