#!/usr/bin/env bash
# The MPI program's scaling on one machine: R ranks x T threads against one process of the
# general front end with R*T threads, same data, method and seed, fastest of REPEATS runs
# (wall time), with the ratio and a check that every output is the one process's to the byte.
#
#   bench/mpi_scaling.sh DATA "METHOD OPTIONS" "RANKSxTHREADS ..." [REPEATS [BUILD_DIR]]
#   bench/mpi_scaling.sh sample/Test.txt "--method pairs" "1x8 2x4 4x2 8x1" 3
set -euo pipefail
data=$1
method=$2
layouts=$3
repeats=${4:-3}
build=${5:-build/release}
general=$build/angle-outlier-rank-general
program=$build/angle-outlier-rank-mpi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mpirun_args=(--allow-run-as-root --oversubscribe --bind-to none)

# Fastest wall time of $repeats runs of "$@", in seconds.
fastest() {
  local best=""
  for _ in $(seq "$repeats"); do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$scratch/err" || { cat "$scratch/err" >&2; exit 1; }
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
  done
  printf '%.2f' "$best"
}

# shellcheck disable=SC2086
echo "data $data, $method, fastest of $repeats"
printf '%-12s %-28s %8s %8s %s\n' layout run wall ratio output
for layout in $layouts; do
  ranks=${layout%x*}
  threads=${layout#*x}
  cores=$((ranks * threads))
  # shellcheck disable=SC2086
  one=$(fastest "$general" $method --seed 7 --quiet --threads "$cores" -o "$scratch/one.csv" "$data")
  # shellcheck disable=SC2086
  job=$(fastest mpirun "${mpirun_args[@]}" -np "$ranks" "$program" $method --seed 7 --quiet \
    --threads "$threads" -o "$scratch/job.csv" "$data")
  same=$(cmp -s "$scratch/one.csv" "$scratch/job.csv" && echo same || echo DIFFERENT)
  ratio=$(echo "$job / $one" | bc -l)
  printf '%-12s %-28s %7ss\n' "$layout" "one process, $cores threads" "$one"
  printf '%-12s %-28s %7ss %8.2f %s\n' "$layout" "$ranks ranks x $threads threads" "$job" \
    "$ratio" "$same"
done
