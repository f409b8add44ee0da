"""The general front end's default CSV, read by ordinary readers with no options, and its run
metadata read as JSON."""

import csv
import json
import subprocess

import numpy as np
import pandas

from conftest import clustered_points

COLUMNS = ["rank", "point", "score", "first_moment", "second_moment"]


def test_the_default_csv_reads_as_it_is(tmp_path, general_program):
    X = clustered_points(60, 3, outliers=2, seed=4)
    points = tmp_path / "points.csv"
    np.savetxt(points, X, delimiter=",")
    out = tmp_path / "out.csv"
    metadata = tmp_path / "out.json"
    subprocess.run([general_program, "--quiet", "--method", "pairs", "--seed", "7", "-o", str(out),
                    "--metadata", str(metadata), str(points)], check=True, timeout=60)

    frame = pandas.read_csv(out)
    assert list(frame.columns) == COLUMNS
    assert len(frame) == 60
    assert frame["rank"].tolist() == list(range(1, 61))
    assert sorted(frame["point"]) == list(range(1, 61))
    assert frame["score"].is_monotonic_increasing

    table = np.genfromtxt(out, delimiter=",", names=True)
    assert list(table.dtype.names) == COLUMNS
    assert table.shape == (60,)
    # pandas' default parser may miss the last bit (float_precision="round_trip" reads exactly).
    np.testing.assert_allclose(table["score"], frame["score"].to_numpy(), rtol=1e-14, atol=0)
    np.testing.assert_allclose(table["second_moment"] - table["first_moment"] ** 2,
                               table["score"], rtol=0, atol=1e-12)

    with open(out, newline="") as text:
        rows = list(csv.DictReader(text))
    assert len(rows) == 60
    assert list(rows[0]) == COLUMNS
    assert [int(row["point"]) for row in rows] == frame["point"].tolist()
    # The same numbers to the bit: the CSV holds the shortest text that reads back exactly.
    np.testing.assert_array_equal([float(row["score"]) for row in rows], table["score"])
    exact = pandas.read_csv(out, float_precision="round_trip")
    np.testing.assert_array_equal(exact["score"].to_numpy(), table["score"])

    with open(metadata, encoding="utf-8") as document:
        run = json.load(document)
    assert run["program"] == "angle-outlier-rank-general"
    assert (run["method"], run["parameters"], run["seed"]) == (
        "pairs", {"projections": 250, "projection_kind": "orthogonal"}, 7)
    assert (run["points"], run["coordinates"], run["format"]) == (60, 3, "csv")
    assert run["output"] == str(out)
