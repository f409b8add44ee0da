"""Shapes beyond the run's limits are refused from X's shape, before X is converted: a
broadcast array that takes no memory is refused at once, never copied to float64 first."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

# The address space of the process that is handed the arrays: numpy, scikit-learn and the
# module fit in it, a float64 copy of any of the shapes below does not (so converting before
# refusing fails with MemoryError instead of using the memory).
ADDRESS_SPACE = 4 << 30
CHILD_TIMEOUT = 60

PREAMBLE = """
import json, resource, time
import numpy as np
resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
from angle_outlier_rank import AngleOutlierRank

def broadcast(n, d):
    return np.broadcast_to(np.zeros(1), (n, d))

started = time.process_time()
try:
{body}
    outcome = ["returned", ""]
except BaseException as error:
    outcome = [type(error).__name__, str(error)]
print(json.dumps(outcome + [time.process_time() - started]))
"""


def outcome_of(body):
    """(the exception's type name, its text, seconds of processor time) of `body` in a fresh
    interpreter under ADDRESS_SPACE; ("returned", "", seconds) when it raised nothing."""
    body = textwrap.indent(textwrap.dedent(body), "    ")
    script = PREAMBLE.format(limit=ADDRESS_SPACE, body=body)
    # One OpenBLAS thread: its per-thread buffers would take address space for nothing.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=CHILD_TIMEOUT, env=env, check=False)
    assert done.returncode == 0, done.stderr
    return tuple(json.loads(done.stdout.strip().splitlines()[-1]))


def available_memory():
    """MemAvailable of /proc/meminfo in bytes, as the core reads it; None where unknown."""
    try:
        with open("/proc/meminfo", encoding="ascii") as meminfo:
            for line in meminfo:
                key, value, *_ = line.split()
                if key == "MemAvailable:":
                    return int(value) * 1024
    except OSError:
        pass
    return None


# id, the fit (of a broadcast array), the refusal's words (a prefix of its text)
REFUSED_SHAPES = [
    ("points-beyond-32-bits", "AngleOutlierRank().fit(broadcast(2**31, 1))",
     "the number of points must be between 0 and 2147483647, got 2147483648"),
    ("coordinates-beyond-32-bits", "AngleOutlierRank().fit(broadcast(3, 2**31))",
     "the number of coordinates must be between 0 and 2147483647, got 2147483648"),
    # 64 GiB of float64: auto takes pairs, whose sums at 2^30 points cannot be exact.
    ("inexact", "AngleOutlierRank().fit(broadcast(2**30, 8))",
     "the run cannot be exact: with 250 projections and 1073741824 points"),
    # 8 TiB of float64, and the run's own arrays as large (with 16 projections the ordering
    # regroups the points; with few it reads them where they lie).
    ("memory", "AngleOutlierRank(method='pairs', n_projections=16).fit(broadcast(2**20, 2**20))",
     "the run does not fit in memory: the run needs 8.0 TiB beyond the loaded points"),
    # Another number of points than the fitted set's is another set, also told at once.
    ("score-another-count",
     """
     X = np.random.default_rng(0).normal(size=(10, 3))
     AngleOutlierRank(method='exact').fit(X).score_samples(broadcast(2**31, 3))
     """,
     "AngleOutlierRank scores only the set it was fitted on"),
    # New points (novelty=True) are checked by their shape as a fitted set is: the feature
    # count in scikit-learn's words, then the run's limits.
    ("novelty-another-feature-count",
     """
     X = np.random.default_rng(0).normal(size=(10, 5))
     AngleOutlierRank(novelty=True, method='exact').fit(X).score_samples(broadcast(2**31, 4))
     """,
     "X has 4 features, but AngleOutlierRank is expecting 5 features as input."),
    ("novelty-points-beyond-32-bits",
     """
     X = np.random.default_rng(0).normal(size=(10, 5))
     AngleOutlierRank(novelty=True, method='exact').fit(X).score_samples(broadcast(2**31, 5))
     """,
     "the number of points must be between 0 and 2147483647, got 2147483648"),
    # The float64 copy of 2^31 - 1 points of 5 coordinates (80 GiB) and the scores of as many
    # new points (48 GiB) together exceed the memory of any machine these tests run on.
    ("novelty-memory",
     """
     X = np.random.default_rng(0).normal(size=(10, 5))
     AngleOutlierRank(novelty=True, method='exact').fit(X).score_samples(
         broadcast(2**31 - 1, 5))
     """,
     "the run does not fit in memory"),
]


@pytest.mark.timeout(CHILD_TIMEOUT + 30)
@pytest.mark.parametrize("body,words", [c[1:] for c in REFUSED_SHAPES],
                         ids=[c[0] for c in REFUSED_SHAPES])
def test_a_refused_shape_is_refused_before_conversion(body, words):
    kind, text, seconds = outcome_of(body)
    assert (kind, text[:len(words)]) == ("ValueError", words), text
    assert seconds < 5.0


@pytest.mark.timeout(CHILD_TIMEOUT + 30)
def test_the_conversions_copy_counts_with_the_runs_arrays():
    # A shape whose run alone fits in the available memory but not together with the float64
    # copy that the conversion of a broadcast array makes: under exact on one thread the run
    # holds about as much as the points, so a copy of 0.7 of the available memory leaves the
    # run 0.3 of it.
    available = available_memory()
    if available is None:
        pytest.skip("the available memory is not known here")
    copy = int(0.7 * available)
    n = max(3, -(-copy // (8 * (2**31 - 1))))
    d = copy // (8 * n)
    kind, text, _ = outcome_of(
        f"AngleOutlierRank(method='exact', n_threads=1).fit(broadcast({n}, {d}))")
    assert kind == "ValueError", text
    assert text.startswith(
        "the run does not fit in memory: X converted to float64 in row-major order takes "), text
    assert "pass a C-contiguous float64 array" in text
