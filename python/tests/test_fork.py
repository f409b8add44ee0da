"""Fits in a child of fork after multi-threaded fits in the parent: GNU OpenMP's worker threads
do not survive fork, so the child's run takes one thread, with a warning, and never hangs."""

import multiprocessing
import os
import pickle
import select
import signal
import threading
import time
import warnings

import numpy as np
import pytest

from angle_outlier_rank import AngleOutlierRank
from conftest import clustered_points

# Long enough for a child that waits for the parent's OpenMP workers to be told from one that
# ends (a one-thread fit of the small set takes milliseconds).
CHILD_TIMEOUT = 60.0

POINTS = clustered_points(300, 5, outliers=3, seed=21)
# Each method's parallel regions: a fork after any of them leaves the pool behind.
METHODS = {
    "exact": dict(method="exact"),
    "pairs": dict(method="pairs", n_projections=30, random_state=6),
    "sketch": dict(method="sketch", n_projections=30, n_copies=16, n_groups=2, random_state=6),
}


def fit_with_warnings(parameters, n_threads):
    """The scores of a fit of POINTS and the texts of the RuntimeWarnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        scores = AngleOutlierRank(n_threads=n_threads, **parameters).fit(POINTS).scores_
    return scores, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def child_fit(parameters):
    """The fit of a child: four threads asked for."""
    return fit_with_warnings(parameters, 4)


def in_os_fork(function, argument):
    """function(argument) in a child made by os.fork: what it returned, or the failure's text
    when it raised or did not end within CHILD_TIMEOUT (then the child is killed)."""
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(reading)
            try:
                payload = pickle.dumps(("returned", function(argument)))
            except BaseException as error:  # noqa: BLE001 - everything goes to the parent
                payload = pickle.dumps(("raised", repr(error)))
            with os.fdopen(writing, "wb") as pipe:
                pipe.write(payload)
        finally:
            os._exit(0)
    os.close(writing)
    deadline = time.monotonic() + CHILD_TIMEOUT
    chunks = []
    with os.fdopen(reading, "rb") as pipe:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return ("hung", f"the child did not end within {CHILD_TIMEOUT} s")
            chunk = os.read(pipe.fileno(), 1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    os.waitpid(pid, 0)
    return pickle.loads(b"".join(chunks))


def in_multiprocessing_fork(function, argument):
    """function(argument) in a worker of multiprocessing's 'fork' start method."""
    with multiprocessing.get_context("fork").Pool(1) as pool:
        pending = pool.apply_async(function, (argument,))
        try:
            return ("returned", pending.get(CHILD_TIMEOUT))
        except multiprocessing.TimeoutError:
            # Leaving the block terminates the worker.
            return ("hung", f"the worker did not end within {CHILD_TIMEOUT} s")


FORKS = {"os.fork": in_os_fork, "multiprocessing-fork": in_multiprocessing_fork}


@pytest.mark.timeout(2 * CHILD_TIMEOUT + 60)
@pytest.mark.parametrize("method", METHODS.values(), ids=METHODS.keys())
@pytest.mark.parametrize("fork", FORKS.values(), ids=FORKS.keys())
def test_a_child_after_a_multi_threaded_fit_runs_on_one_thread(fork, method):
    # The parent's pool of workers exists once a fit has run on four threads.
    AngleOutlierRank(n_threads=4, **method).fit(POINTS)
    one_thread, _ = fit_with_warnings(method, 1)

    outcome, result = fork(child_fit, method)
    assert outcome == "returned", result
    scores, texts = result
    np.testing.assert_array_equal(scores.view(np.uint64), one_thread.view(np.uint64))
    assert len(texts) == 1, texts
    assert "forked" in texts[0]
    assert "one thread instead of n_threads=4" in texts[0]
    assert "'spawn' or 'forkserver'" in texts[0]

    # The parent is no child of a fork: its fits keep their threads and give no warning.
    scores, texts = fit_with_warnings(method, 4)
    np.testing.assert_array_equal(scores.view(np.uint64), one_thread.view(np.uint64))
    assert texts == []


@pytest.mark.timeout(CHILD_TIMEOUT + 60)
def test_a_child_that_asks_for_one_thread_is_not_warned():
    AngleOutlierRank(n_threads=4, **METHODS["pairs"]).fit(POINTS)
    outcome, result = in_os_fork(lambda parameters: fit_with_warnings(parameters, 1),
                                 METHODS["pairs"])
    assert outcome == "returned", result
    assert result[1] == []


@pytest.mark.timeout(CHILD_TIMEOUT + 90)
def test_a_fork_during_another_threads_run_leaves_the_child_a_free_lock():
    # A run of several seconds on another thread holds the run lock while the main thread
    # forks; that thread does not exist in the child, whose own fit must still get the lock.
    X = clustered_points(20000, 10, outliers=10, seed=2)
    long_run = threading.Thread(
        target=AngleOutlierRank(method="sketch", n_copies=400, random_state=1, n_threads=4).fit,
        args=(X,),
    )
    one_thread, _ = fit_with_warnings(METHODS["sketch"], 1)
    long_run.start()
    try:
        time.sleep(1.0)
        assert long_run.is_alive(), "the parent's run ended before the fork"
        outcome, result = in_os_fork(child_fit, METHODS["sketch"])
    finally:
        long_run.join()
    assert outcome == "returned", result
    np.testing.assert_array_equal(result[0].view(np.uint64), one_thread.view(np.uint64))
