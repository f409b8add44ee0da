#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the compilation database of the release
# build, in parallel with run-clang-tidy, and fails if it reports anything.
#   tools/run_tidy.sh [--changed [BASE]]
# Without arguments every source of the database is checked (our libraries, programs,
# tests, benches and tools; headers under src/ through the files that include them). With
# --changed only the sources that differ from BASE (default HEAD, so the uncommitted
# changes) are, and a changed header under src/ brings in every source. The release build
# must be configured first (cmake --preset release). JOBS sets the parallel runs (default:
# the processors), CLANG_TIDY another clang-tidy.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
database=build/release
if [ ! -f "$database/compile_commands.json" ]; then
  echo "run_tidy: $database/compile_commands.json is missing; run cmake --preset release" >&2
  exit 1
fi
jobs=${JOBS:-$(nproc)}
clang_tidy=${CLANG_TIDY:-clang-tidy}
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$runner" ]; then
  echo "run_tidy: run-clang-tidy not found (Debian: clang-tidy)" >&2
  exit 1
fi

# run-clang-tidy takes regular expressions on the database's paths (and checks each file of
# the database once, though the layer checks compile tools/layer_check.cpp once per layer).
filters=()
if [ "${1:-}" = "--changed" ]; then
  base=${2:-HEAD}
  mapfile -t changed < <(git diff --name-only "$base" -- '*.cpp' '*.h')
  header_changed=false
  for file in "${changed[@]}"; do
    case "$file" in
      src/*.h) header_changed=true ;;
      *.cpp) filters+=("$(python3 -c 'import re, sys; print(re.escape(sys.argv[1]) + "$")' "$PWD/$file")") ;;
    esac
  done
  if [ "$header_changed" = true ]; then
    filters=()
  elif [ "${#filters[@]}" -eq 0 ]; then
    echo "run_tidy: no C++ source differs from $base"
    exit 0
  fi
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$runner" -p "$database" -clang-tidy-binary "$(command -v "$clang_tidy")" -quiet -j "$jobs" \
  "${filters[@]}" >"$output" 2>&1 || status=$?
sed -i 's/\x1b\[[0-9;]*m//g' "$output"
# run-clang-tidy prints the command lines and clang-tidy's counts of suppressed warnings;
# only the findings and errors are of interest.
if grep -qE '(warning|error): ' "$output" || [ "$status" -ne 0 ]; then
  grep -vE '^(clang-tidy|Suppressed|Use -header-filter|[0-9]+ warnings? generated)' "$output" >&2
  echo "run_tidy: clang-tidy reported findings (exit status $status)" >&2
  exit 1
fi
echo "run_tidy: clean"
