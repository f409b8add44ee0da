"""The detector's scores against the general front end's, to the bit, for every method."""

import json
import subprocess

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank
from conftest import clustered_points


def front_end_run(program, path, arguments):
    """The summary line of the front end's run metadata and every point's score and moments,
    in point order."""
    metadata = path.parent / "run.json"
    command = [program, "--quiet", *arguments, "--metadata", str(metadata), str(path)]
    lines = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    assert lines[0] == "rank,point,score,first_moment,second_moment"
    table = np.array([[float(v) for v in line.split(",")] for line in lines[1:]])
    order = np.argsort(table[:, 1])
    with open(metadata, encoding="utf-8") as document:
        summary = json.load(document)["summary"]
    return summary, (table[order, 2], table[order, 3], table[order, 4])


def write_csv(path, X):
    # repr gives the shortest text that reads back to the same double.
    with open(path, "w") as out:
        for row in X:
            out.write(",".join(repr(float(v)) for v in row) + "\n")


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def assert_same_run(detector, expected):
    np.testing.assert_array_equal(bits(detector.scores_), bits(expected[0]))
    np.testing.assert_array_equal(bits(detector.first_moment_), bits(expected[1]))
    np.testing.assert_array_equal(bits(detector.second_moment_), bits(expected[2]))


# id, n, d, seed, the front end's options, the detector's parameters (threads differ on
# purpose: neither result depends on them)
CASES = [
    ("sketch", 300, 4, 7, "--method sketch --projections 50 --copies 40 --groups 5 --threads 4",
     dict(method="sketch", n_projections=50, n_copies=40, n_groups=5, n_threads=4)),
    # copies that fill no batch; the largest seed
    ("sketch-odd-copies", 257, 9, 4294967295,
     "--method sketch --projections 33 --copies 17 --groups 3 --threads 1",
     dict(method="sketch", n_projections=33, n_copies=17, n_groups=3, n_threads=3)),
    # the smallest run: three points, two projections, one copy
    ("sketch-smallest", 3, 2, 0, "--method sketch --projections 2 --copies 1 --groups 1",
     dict(method="sketch", n_projections=2, n_copies=1, n_groups=1, n_threads=1)),
    # one coordinate; all cores in the detector
    ("sketch-one-coordinate", 1200, 1, 12345,
     "--method sketch --projections 20 --copies 16 --groups 2 --threads 3",
     dict(method="sketch", n_projections=20, n_copies=16, n_groups=2, n_threads=0)),
    ("pairs", 700, 5, 31, "--method pairs --projections 40 --projection-kind gaussian --threads 2",
     dict(method="pairs", n_projections=40, projection_kind="gaussian", n_threads=5)),
    # the default kind, orthogonal, given and not: blocks of 7 and a partial one of 5; the
    # defaults (one partial block of 250 in 300 coordinates would need d >= 250: 3 here)
    ("pairs-orthogonal", 500, 7, 12, "--method pairs --projections 40 --threads 3",
     dict(method="pairs", n_projections=40, projection_kind="orthogonal", n_threads=2)),
    ("pairs-default-projections", 300, 3, 8, "--method pairs", dict(method="pairs")),
    ("pairs-gaussian-defaults", 300, 3, 8, "--method pairs --projection-kind gaussian",
     dict(method="pairs", projection_kind="gaussian")),
    ("exact", 150, 6, 2, "--method exact --threads 1", dict(method="exact", n_threads=4)),
    ("sketch-defaults", 400, 6, 99, "--method sketch", dict(method="sketch")),
]


# In one dimension the planted outliers coincide (+40 or -40): their scores are arbitrary, but
# still the front end's.
@pytest.mark.filterwarnings("ignore:.*points coincide with another point")
@pytest.mark.parametrize("n,d,seed,options,parameters", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_scores_and_moments_equal_the_front_ends(tmp_path, general_program, n, d, seed, options,
                                                 parameters):
    X = clustered_points(n, d, outliers=min(3, n), seed=seed % 1000)
    path = tmp_path / "points.csv"
    write_csv(path, X)
    method_line, expected = front_end_run(general_program, path,
                                          [*options.split(), "--seed", str(seed)])

    detector = AngleOutlierRank(random_state=seed, **parameters).fit(X)

    assert method_line.startswith(f"method {detector.method_}")
    if detector.method_ == "pairs":
        assert f" {detector.projection_kind_} projections" in method_line
    assert detector.seed_ == (None if detector.method_ == "exact" else seed)
    assert_same_run(detector, expected)


def test_a_coincident_point_under_exact_has_the_front_ends_scores(tmp_path, general_program):
    # Pairs holding a point that coincides with p are left out of p's moments.
    X = clustered_points(40, 3, outliers=2, seed=5)
    X[9] = X[20]
    path = tmp_path / "points.csv"
    write_csv(path, X)
    _, expected = front_end_run(general_program, path, ["--method", "exact"])
    with pytest.warns(UserWarning, match="coincide"):
        detector = AngleOutlierRank(method="exact").fit(X)
    assert_same_run(detector, expected)


# n, d: auto's choice on each side of its budget (n^3 d / 2 against 4e9), as the front end
# makes it; the detector's projections are pairs' default when auto picks pairs.
@pytest.mark.parametrize("n,d,method", [(400, 10, "exact"), (1300, 4, "pairs")])
def test_auto_chooses_as_the_front_end_does(tmp_path, general_program, n, d, method):
    X = clustered_points(n, d, outliers=4, seed=3)
    path = tmp_path / "points.csv"
    write_csv(path, X)
    method_line, expected = front_end_run(general_program, path, ["--seed", "21"])
    detector = AngleOutlierRank(random_state=21).fit(X)
    assert detector.method_ == method
    suffix = ", seed 21" if method == "pairs" else ""
    projections = (f", {detector.n_projections_} orthogonal projections" if method == "pairs"
                   else "")
    assert method_line == f"method {method}{projections}{suffix}"
    assert_same_run(detector, expected)


@pytest.mark.filterwarnings("ignore:.*points coincide with another point")
def test_weighted_equals_the_front_ends(tmp_path, general_program):
    # 150 points: more than the heavy set, so every part of the fast form runs; one coincident.
    X = clustered_points(150, 6, outliers=3, seed=2)
    X[9] = X[20]
    path = tmp_path / "points.csv"
    write_csv(path, X)
    method_line, expected = front_end_run(general_program, path,
                                          ["--method", "weighted", "--threads", "1"])
    detector = AngleOutlierRank(method="weighted", n_threads=4, random_state=7).fit(X)
    assert method_line.startswith("method weighted")
    assert detector.method_ == "weighted" and detector.seed_ is None
    assert_same_run(detector, expected)


@pytest.mark.parametrize(
    "arguments, parameters",
    [("--method exact --threads 1", dict(method="exact", n_threads=3)),
     ("--method pairs --projections 30 --seed 77 --threads 3",
      dict(method="pairs", n_projections=30, random_state=77, n_threads=1)),
     ("--method weighted --threads 2", dict(method="weighted", n_threads=3)),
     ("--method weighted --neighbors 20 --threads 1",
      dict(method="weighted", n_neighbors=20, n_threads=4))],
    ids=["exact", "pairs", "weighted", "weighted-neighbors"],
)
def test_new_points_are_the_front_ends_reference_run(general_program, tmp_path, arguments,
                                                     parameters):
    """novelty=True's scores of a batch are --reference's, to the bit."""
    reference = clustered_points(120, 4, outliers=3, seed=40)
    batch = clustered_points(45, 4, outliers=5, seed=41)
    write_csv(tmp_path / "reference.csv", reference)
    write_csv(tmp_path / "batch.csv", batch)
    _, expected = front_end_run(
        general_program, tmp_path / "batch.csv",
        [*arguments.split(), "--reference", str(tmp_path / "reference.csv")])
    detector = AngleOutlierRank(novelty=True, **parameters).fit(reference)
    np.testing.assert_array_equal(bits(detector.score_samples(batch)), bits(expected[0]))


@pytest.mark.filterwarnings("ignore:.*points coincide with another point")
@pytest.mark.parametrize("d", [3, 40])  # the tree's search and the brute force
def test_weighted_neighbors_equal_the_front_ends(tmp_path, general_program, d):
    X = clustered_points(120, d, outliers=3, seed=5)
    X[7] = X[30]
    path = tmp_path / "points.csv"
    write_csv(path, X)
    method_line, expected = front_end_run(general_program, path,
                                          ["--method", "weighted", "--neighbors", "15"])
    detector = AngleOutlierRank(method="weighted", n_neighbors=15, n_threads=3).fit(X)
    assert method_line == "method weighted, 15 neighbors"
    assert detector.n_neighbors_ == 15
    assert_same_run(detector, expected)
