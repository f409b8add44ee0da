"""Ctrl-C during a run: KeyboardInterrupt soon after, and the next run as if nothing happened."""

import _thread
import threading
import time

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank
from conftest import clustered_points


def interrupt_after(seconds):
    """Simulates SIGINT arriving for the main thread after `seconds`; returns a list that
    receives the moment it was sent."""
    sent = []

    def send():
        time.sleep(seconds)
        sent.append(time.monotonic())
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
    ended = time.monotonic()
    assert sent, "the run ended before the interrupt was sent"
    # A batch on one thread takes a few tens of milliseconds at this size: the run ends long
    # before the rest of its copies could have been computed.
    assert ended - sent[0] < 3.0
    assert not hasattr(detector, "scores_")

    # The lock is free, and the next run is the run it was before the interruption.
    after = AngleOutlierRank(**parameters).fit(small).scores_
    np.testing.assert_array_equal(after, before)
