#!/usr/bin/env bash
# A short, bounded fuzzing run of every fuzz target: builds the `fuzz` preset and runs
# loader_fuzz (seeds in fuzz/corpus/), data_set_fuzz (seeds in fuzz/data_set_corpus/) and
# gzip_input_fuzz (the same seeds, compressed by the target itself) for FUZZ_SECONDS seconds each (default 30). Any finding fails the script; the failing
# input is left in build/fuzz/artifacts/. New inputs go to scratch corpora under
# build/fuzz/, never into the seeds.
# Without clang++ (which brings libFuzzer) the script says so and succeeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${FUZZ_SECONDS:-30}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz_smoke: clang++ not found, skipping the fuzzing run"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 6 >/dev/null

work="$root/build/fuzz"
mkdir -p "$work/artifacts"
run_target() {
  local target="$1" seeds="$2"
  mkdir -p "$work/corpus-$target"
  echo "fuzz_smoke: $target for $seconds s"
  "$work/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$target-" "$work/corpus-$target" "$seeds"
}
run_target loader_fuzz "$root/fuzz/corpus"
run_target data_set_fuzz "$root/fuzz/data_set_corpus"
run_target gzip_input_fuzz "$root/fuzz/data_set_corpus"
