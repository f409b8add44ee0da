#!/usr/bin/env bash
# The cost around the estimate: runs with negligible estimation (--method pairs
# --projections 2) of two builds of the general front end on one data set, interleaved, with
# a fresh-process numpy.load of the same file beside them when it is a .npy. Prints every
# run's wall time and peak resident memory (/usr/bin/time) and the median of each; the
# machine's load average before and after. The outputs of the two builds are compared.
#
#   bench/overhead_compare.sh BEFORE_PROGRAM AFTER_PROGRAM DATA_FILE [ROUNDS] [THREADS]
set -euo pipefail
before="$1" after="$2" data="$3" rounds="${4:-5}" threads="${5:-4}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
run() {  # NAME PROGRAM
  /usr/bin/time -f "%e %M" -o "$work/time" "$2" --method pairs --projections 2 --seed 1 \
    --threads "$threads" --quiet -o "$work/$1.csv" "$data"
  read -r seconds kb <"$work/time"
  echo "$1 $seconds $kb" >>"$work/runs"
}
numpy_load() {
  /usr/bin/python3 -c "
import sys, time, numpy
t = time.perf_counter(); numpy.load(sys.argv[1]); print('numpy.load', round(time.perf_counter() - t, 3), 0)
" "$data" >>"$work/runs"
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$after" --method pairs --projections 2 --seed 1 --quiet -o /dev/null "$data"  # warms the cache
for _ in $(seq "$rounds"); do
  [[ "$data" == *.npy ]] && numpy_load
  run before "$before"
  run after "$after"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
cmp -s "$work/before.csv" "$work/after.csv" && echo "outputs: the same bytes" || echo "outputs DIFFER"
cat "$work/runs"
bytes="$(stat -c %s "$data")"
for name in numpy.load before after; do
  { grep "^$name " "$work/runs" || true; } | sort -k2 -n | awk -v name="$name" -v bytes="$bytes" '
    { t[NR] = $2; m[NR] = $3 }
    END { if (NR) printf "%s: median %.3f s, %.0f MB/s, peak %.0f MB\n", name, t[int((NR + 1) / 2)],
          bytes / 1e6 / t[int((NR + 1) / 2)], m[int((NR + 1) / 2)] / 1024 }'
done
