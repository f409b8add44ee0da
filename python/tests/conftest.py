import os

import numpy as np
import pytest


@pytest.fixture
def general_program():
    """The general front end's binary, from AOR_GENERAL_PROGRAM.

    Missing, the test is skipped on a developer's machine and fails in CI, where the C++ build
    runs first and the binary must be there."""
    path = os.environ.get("AOR_GENERAL_PROGRAM", "")
    if path and os.access(path, os.X_OK):
        return path
    message = f"the general front end is needed (AOR_GENERAL_PROGRAM={path!r})"
    if os.environ.get("CI") == "true":
        pytest.fail(message)
    pytest.skip(message)


def clustered_points(n, d, outliers, seed):
    """Gaussian points around two centres, with `outliers` points far out along random
    directions at the start."""
    rng = np.random.default_rng(seed)
    centres = rng.normal(0.0, 4.0, size=(2, d))
    X = centres[rng.integers(0, 2, size=n)] + rng.normal(size=(n, d))
    directions = rng.normal(size=(outliers, d))
    X[:outliers] = 40.0 * directions / np.linalg.norm(directions, axis=1, keepdims=True)
    return X
