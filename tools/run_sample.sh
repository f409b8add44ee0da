#!/usr/bin/env bash
# Builds the program, writes the synthetic sample data set into sample-run, ranks it there
# and shows the top of the ranking and how many planted outliers came first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset release >/dev/null
cmake --build --preset release --target angle-outlier-rank make-sample -j "$(nproc)" >/dev/null

sample="$root/sample-run"
mkdir -p "$sample"
build/release/make-sample "$sample"
(cd "$sample" && "$root/build/release/angle-outlier-rank" </dev/null)

planted=$(wc -l <"$sample/labels.txt")
echo
echo "Top of the ranking in sample-run/_aPARALLEL.txt (point number, score):"
head -n 10 "$sample/_aPARALLEL.txt"
found=$(head -n "$planted" "$sample/_aPARALLEL.txt" | cut -d' ' -f1 | grep -cxF -f "$sample/labels.txt" || true)
echo "Planted outliers among the first $planted points: $found of $planted"
