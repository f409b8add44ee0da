"""scikit-learn's own checks of an estimator, on the detector with its defaults and with
novelty=True.

With its defaults, the checks that score a set other than the one fitted are declared in the
detector's _xfail_checks tag, each with the reason, and run as expected failures. With
novelty=True every check runs and none is declared, also for the weighted factor's new points.
Weighted takes contamination=0.1: the checks' blobs spread its scores (units of 1 / length^4)
so widely on a log scale that contamination="auto" marks no training point an outlier, which
check_outliers_train requires."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from angle_outlier_rank import AngleOutlierRank


@parametrize_with_checks([AngleOutlierRank(), AngleOutlierRank(novelty=True),
                          AngleOutlierRank(novelty=True, method="weighted", contamination=0.1)])
def test_scikit_learn_check(estimator, check):
    check(estimator)


def test_only_the_fitted_mode_declares_expected_failures():
    assert set(AngleOutlierRank()._get_tags()["_xfail_checks"]) == {
        "check_methods_subset_invariance",
        "check_methods_sample_order_invariance",
        "check_fit_idempotent",
    }
    assert not AngleOutlierRank(novelty=True)._get_tags()["_xfail_checks"]
