#!/usr/bin/env bash
# Times one full run of the program on the synthetic sample data set: wall-clock time and
# peak resident memory from /usr/bin/time -v, and the report's checksum (the same for every
# run with the same rand() seed; the program seeds it from the calendar time).
#
#   bench/time_program.sh [BUILD_DIR]     (default: build/release, built if missing)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build/release}"
cd "$root"
if [[ ! -x "$build/angle-outlier-rank" || ! -x "$build/make-sample" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target angle-outlier-rank make-sample -j "$(nproc)" >/dev/null
fi
program="$(cd "$build" && pwd)/angle-outlier-rank"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/make-sample" "$work" >/dev/null
(cd "$work" && /usr/bin/time -v "$program" </dev/null >"$work/console.txt" 2>"$work/time.txt")
grep -E 'Elapsed \(wall clock\)|Maximum resident set size|User time|System time' "$work/time.txt"
grep 'Parallel Time' "$work/console.txt"
md5sum "$work/_aPARALLEL.txt" | cut -d' ' -f1 | sed 's/^/report md5: /'
