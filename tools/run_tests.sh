#!/usr/bin/env bash
# Builds and runs every test, in order, stopping at the first failure: the format check, the
# optimised build with all its tests (cmake --workflow --preset release), an installation of
# it with a program built against it, clang-tidy, the AddressSanitizer + UBSan and the
# ThreadSanitizer builds with their tests (without the full-size runs), a short fuzzing run
# of the parsers when clang is installed, and the Python package's tests. README.md and
# .ci/run both run this script.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/check_format.sh
cmake --workflow --preset release
bash tools/install_check.sh
bash tools/run_tidy.sh
cmake --workflow --preset asan
cmake --workflow --preset tsan
bash tools/fuzz_smoke.sh
bash tools/python_tests.sh
