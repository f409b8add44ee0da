#!/usr/bin/env bash
# The Python package's tests: a fresh virtual environment under build/ on Debian's Python (with
# its packages: numpy, scikit-learn, pybind11, pytest), the package installed from the
# repository root offline, then pytest. The identity tests compare with the general front end
# of the release build (AOR_GENERAL_PROGRAM, by default build/release/angle-outlier-rank-general).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

python=/usr/bin/python3
venv=build/python-venv
export AOR_GENERAL_PROGRAM="${AOR_GENERAL_PROGRAM:-$root/build/release/angle-outlier-rank-general}"

# The module is built here as from a fresh clone: setup.py's CMake folder (build/python-temp)
# and setuptools' staging folders are removed first, so configuring from nothing is tested too.
rm -rf "$venv" build/python-temp build/lib.*
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$root"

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
