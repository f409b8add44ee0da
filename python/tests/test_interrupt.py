"""Ctrl-C during a run: KeyboardInterrupt soon after, and the next run as if nothing happened.

"Soon" is counted in the processor time of the whole process (every thread) after the
interrupt, the run's own work, so that a machine busy with other jobs does not stretch it."""

import _thread
import threading
import time

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank
from conftest import clustered_points


def interrupt_after(seconds):
    """Simulates SIGINT arriving for the main thread after `seconds`; returns a list that
    receives the process's processor time when it was sent."""
    sent = []

    def send():
        time.sleep(seconds)
        sent.append(time.process_time())
        _thread.interrupt_main()

    threading.Thread(target=send, daemon=True).start()
    return sent


def test_an_interrupted_run_ends_promptly_and_the_next_run_is_unaffected():
    # 20000 points with the default 16000 copies: a run of many seconds, nearly all of it in
    # the sketch stage, where the run looks for signals every 50 ms.
    X = clustered_points(20000, 10, outliers=10, seed=1)
    small = X[:600]
    parameters = dict(method="sketch", n_projections=50, n_copies=40, n_groups=3, random_state=4)
    before = AngleOutlierRank(**parameters).fit(small).scores_
    detector = AngleOutlierRank(method="sketch", random_state=1, n_threads=4)
    sent = interrupt_after(1.0)
    with pytest.raises(KeyboardInterrupt):
        detector.fit(X)
    ended = time.process_time()
    assert sent, "the run ended before the interrupt was sent"
    # A batch on one thread takes a few tens of milliseconds at this size: the run ends long
    # before the rest of its copies could have been computed (minutes of processor time).
    assert ended - sent[0] < 3.0
    assert not hasattr(detector, "scores_")

    # The lock is free, and the next run is the run it was before the interruption.
    after = AngleOutlierRank(**parameters).fit(small).scores_
    np.testing.assert_array_equal(after, before)


@pytest.mark.parametrize(
    "parameters",
    [
        # 2000 points of 8 coordinates: 4 * 10^9 angles, a run of far more than ten seconds.
        dict(method="exact"),
        # 8 * 10^6 pairs of projections over 2000 points: likewise.
        dict(method="pairs", n_projections=4000, random_state=2),
    ],
    ids=["exact", "pairs"],
)
def test_the_long_stages_of_exact_and_pairs_stop_promptly(parameters):
    X = clustered_points(2000, 8, outliers=5, seed=3)
    detector = AngleOutlierRank(n_threads=4, **parameters)
    sent = interrupt_after(1.0)
    with pytest.raises(KeyboardInterrupt):
        detector.fit(X)
    ended = time.process_time()
    assert sent, "the run ended before the interrupt was sent"
    # The run looks for signals every 50 ms, and the threads finish at most one point's block
    # of angles or one block of rows after that.
    assert ended - sent[0] < 2.0
    assert not hasattr(detector, "scores_")


@pytest.mark.parametrize(
    "parameters, dimension, queries",
    [
        # 20000 new points against 600 of 8 coordinates: 3.6 * 10^9 angles.
        (dict(method="exact"), 8, 20000),
        # 20000 new points against 600 with 1000 projections: 6 * 10^4 units of the query
        # sweep over 20600 points each.
        (dict(method="pairs", n_projections=1000, random_state=2), 3, 20000),
    ],
    ids=["exact", "pairs"],
)
def test_scoring_many_new_points_stops_promptly(parameters, dimension, queries):
    detector = AngleOutlierRank(novelty=True, n_threads=4, **parameters)
    detector.fit(clustered_points(600, dimension, outliers=5, seed=3))
    X = clustered_points(queries, dimension, outliers=5, seed=4)
    sent = interrupt_after(1.0)
    with pytest.raises(KeyboardInterrupt):
        detector.score_samples(X)
    ended = time.process_time()
    assert sent, "the scoring ended before the interrupt was sent"
    # The run looks for signals before each new point (exact) or unit of the sweep (pairs).
    assert ended - sent[0] < 2.0
