#!/usr/bin/env bash
# A short, bounded fuzzing run of the loader target: builds the `fuzz` preset and runs
# loader_fuzz from the seed corpus for FUZZ_SECONDS seconds (default 60). Any finding
# fails the script; the failing input is left in build/fuzz/artifacts/. New inputs go to a
# scratch corpus under build/fuzz/, never into the seeds in fuzz/corpus/.
# Without clang++ (which brings libFuzzer) the script says so and succeeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${FUZZ_SECONDS:-60}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz_smoke: clang++ not found, skipping the fuzzing run"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

work="$root/build/fuzz"
mkdir -p "$work/corpus" "$work/artifacts"
"$work/fuzz/loader_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/fuzz/corpus"
