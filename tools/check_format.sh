#!/usr/bin/env bash
# Checks that the tracked C++ sources are laid out as .clang-format says: clang-format
# --dry-run --Werror over every tracked .cpp and .h file, which prints each place that differs
# and fails if there is one. With --fix the files are rewritten in place instead.
#   tools/check_format.sh [--fix]
# CLANG_FORMAT names another clang-format (default clang-format; Debian 12 has version 14).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
clang_format=${CLANG_FORMAT:-clang-format}
# The layer check's planted fixture tree keeps its lines as its test expects them.
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:tests/tools/layer_fixture/**')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check_format: no tracked C++ sources found (run from a git checkout)" >&2
  exit 1
fi
if [ "${1:-}" = "--fix" ]; then
  "$clang_format" -i "${files[@]}"
else
  "$clang_format" --dry-run --Werror "${files[@]}"
fi
