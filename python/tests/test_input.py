"""How the points reach the core: read in place when they can be, converted once otherwise."""

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank, _core
from conftest import clustered_points

PARAMETERS = dict(method="sketch", n_projections=20, n_copies=8, n_groups=3, random_state=5)


@pytest.fixture(scope="module")
def reference():
    """Row-major float64 points and their scores."""
    X = clustered_points(120, 5, outliers=3, seed=8)
    return X, AngleOutlierRank(**PARAMETERS).fit(X).scores_


def address(X):
    return X.__array_interface__["data"][0]


def test_row_major_doubles_are_read_in_place(reference):
    X, _ = reference
    AngleOutlierRank(**PARAMETERS).fit(X)
    assert _core.last_points_address() == address(X)


def test_read_only_row_major_doubles_are_read_in_place(reference):
    X = reference[0].copy()
    X.setflags(write=False)
    AngleOutlierRank(**PARAMETERS).fit(X)
    assert _core.last_points_address() == address(X)


def test_a_row_major_view_into_a_larger_buffer_is_read_in_place(reference):
    X, scores = reference
    padded = np.vstack([X, np.zeros((10, X.shape[1]))])
    view = padded[:-10]
    np.testing.assert_array_equal(AngleOutlierRank(**PARAMETERS).fit(view).scores_, scores)
    assert _core.last_points_address() == address(padded)


# Layouts and dtypes that are converted: the core reads a copy and scores the same values.
CONVERSIONS = {
    "column-major": lambda X: np.asfortranarray(X),
    "strided-rows": lambda X: np.repeat(X, 2, axis=0)[::2],
    "big-endian": lambda X: X.astype(">f8"),
    "list": lambda X: X.tolist(),
}


@pytest.mark.parametrize("convert", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_other_layouts_are_converted_to_the_same_values(reference, convert):
    X, scores = reference
    given = convert(X)
    result = AngleOutlierRank(**PARAMETERS).fit(given).scores_
    np.testing.assert_array_equal(result.view(np.uint64), scores.view(np.uint64))
    if isinstance(given, np.ndarray):
        assert _core.last_points_address() != address(given)


@pytest.mark.parametrize("dtype", [np.float32, np.int64, np.int32, np.uint8])
def test_other_dtypes_are_scored_as_their_float64_values(dtype):
    X = np.random.default_rng(2).integers(-50, 50, size=(60, 3)).astype(dtype)
    if dtype == np.uint8:
        X = X.astype(np.int64).clip(0).astype(np.uint8)
    expected = AngleOutlierRank(**PARAMETERS).fit(X.astype(np.float64)).scores_
    result = AngleOutlierRank(**PARAMETERS).fit(X).scores_
    np.testing.assert_array_equal(result, expected)
