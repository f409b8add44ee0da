"""The detector's scores against the general front end's, to the bit."""

import subprocess

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank
from conftest import clustered_points


def front_end_scores(program, path, seed, projections, copies, groups, threads):
    """Every point's score and moments from the front end's CSV, in point order."""
    command = [program, "--quiet", "--method", "sketch", "--seed", str(seed),
               "--projections", str(projections),
               "--copies", str(copies), "--groups", str(groups), "--threads", str(threads),
               str(path)]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    lines = output.splitlines()
    assert lines[0].startswith("# method sketch")
    lines = lines[1:]
    assert lines[0] == "rank,point,score,first_moment,second_moment"
    table = np.array([[float(v) for v in line.split(",")] for line in lines[1:]])
    order = np.argsort(table[:, 1])
    return table[order, 2], table[order, 3], table[order, 4]


def write_csv(path, X):
    # repr gives the shortest text that reads back to the same double.
    with open(path, "w") as out:
        for row in X:
            out.write(",".join(repr(float(v)) for v in row) + "\n")


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


# n, d, projections, copies, groups, threads (front end), threads (detector), seed
CASES = [
    (300, 4, 50, 40, 5, 4, 4, 7),
    (257, 9, 33, 17, 3, 1, 3, 4294967295),  # copies that fill no batch; the largest seed
    (3, 2, 2, 1, 1, 2, 1, 0),  # the smallest run: three points, two projections, one copy
    (1200, 1, 20, 16, 2, 3, 0, 12345),  # one coordinate; all cores in the detector
]


# In one dimension the planted outliers coincide (+40 or -40): their scores are arbitrary, but
# still the front end's.
@pytest.mark.filterwarnings("ignore:.*points coincide with another point")
@pytest.mark.parametrize("n,d,projections,copies,groups,threads,detector_threads,seed", CASES)
def test_scores_and_moments_equal_the_front_ends(
    tmp_path, general_program, n, d, projections, copies, groups, threads, detector_threads, seed
):
    X = clustered_points(n, d, outliers=min(3, n), seed=seed % 1000)
    path = tmp_path / "points.csv"
    write_csv(path, X)
    expected = front_end_scores(general_program, path, seed, projections, copies, groups, threads)

    detector = AngleOutlierRank(n_projections=projections, n_copies=copies, n_groups=groups,
                                n_threads=detector_threads, random_state=seed).fit(X)

    assert detector.seed_ == seed
    np.testing.assert_array_equal(bits(detector.scores_), bits(expected[0]))
    np.testing.assert_array_equal(bits(detector.first_moment_), bits(expected[1]))
    np.testing.assert_array_equal(bits(detector.second_moment_), bits(expected[2]))


def test_default_parameters_equal_the_front_ends(tmp_path, general_program):
    X = clustered_points(400, 6, outliers=4, seed=2)
    path = tmp_path / "points.csv"
    write_csv(path, X)
    expected, _, _ = front_end_scores(general_program, path, 99, 1000, 1600, 10, 4)
    detector = AngleOutlierRank(random_state=99).fit(X)
    np.testing.assert_array_equal(bits(detector.scores_), bits(expected))
