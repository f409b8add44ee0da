#!/usr/bin/env bash
# The Python package's tests: a wheel built offline from a fresh copy of the repository, a
# fresh virtual environment under build/ on Debian's Python (with its packages: numpy,
# scikit-learn, pybind11, pytest, mypy) with that wheel installed, then pytest. The identity tests compare with the general front end
# of the release build (AOR_GENERAL_PROGRAM, by default build/release/angle-outlier-rank-general).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

python=/usr/bin/python3
venv=build/python-venv
export AOR_GENERAL_PROGRAM="${AOR_GENERAL_PROGRAM:-$root/build/release/angle-outlier-rank-general}"

# The wheel is built offline from a fresh copy of the tracked files (HEAD with the uncommitted
# changes of tracked files, through `git stash create`; an untracked file is not in it, as in a
# clone), so that a file missing from the repository or leftover build state shows here. It
# must hold the module, the type hints and the project's version; the tests run on it.
rm -rf "$venv" build/python-temp build/lib.*
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
snapshot=$(git stash create)
git archive --format=tar "${snapshot:-HEAD}" | tar -x -C "$scratch" --one-top-level=tree
(cd "$scratch/tree" && "$python" -m pip wheel --quiet --no-deps --no-build-isolation --no-index \
  -w "$scratch/wheel" .)
wheel=$(ls "$scratch"/wheel/angle_outlier_rank-*.whl)
"$python" - "$wheel" CMakeLists.txt <<'CHECK'
import re, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
version = re.search(r"project\(\s*angle_outlier_rank\s+VERSION\s+([0-9.]+)", open(sys.argv[2]).read())[1]
for wanted in (r"angle_outlier_rank/_core\..*\.so", r"angle_outlier_rank/py\.typed",
               r"angle_outlier_rank/_core\.pyi", r"angle_outlier_rank/__init__\.py",
               rf"angle_outlier_rank-{re.escape(version)}\.dist-info/METADATA"):
    if not any(re.fullmatch(wanted, name) for name in names):
        sys.exit(f"the wheel {sys.argv[1]} lacks {wanted}: {names}")
CHECK
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-deps "$wheel"

# Run from the tests' folder with the installed package, never the sources in python/.
cd python/tests
status=0
# Each test has 120 s (pytest-timeout), the whole run 900 s.
timeout 900 "$root/$venv/bin/python" -m pytest -p no:cacheprovider -q --timeout=120 \
  --import-mode=prepend . || status=$?
# 5: no tests were collected, which is a failure too.
if [ "$status" -ne 0 ]; then
  echo "python tests failed (pytest status $status)" >&2
  exit 1
fi
