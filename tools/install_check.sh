#!/usr/bin/env bash
# Installs the release build into a temporary prefix and uses it as a user would: builds the
# consumer program of tools/install_consumer against the installed CMake package, checks its
# ranking against the installed general front end's on the same points, and reads the man
# pages from the prefix. The release build must be built first (cmake --build --preset release).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install build/release --prefix "$prefix" >/dev/null
for program in angle-outlier-rank angle-outlier-rank-general; do
  test -x "$prefix/bin/$program" || { echo "install_check: no $program in bin" >&2; exit 1; }
done

cmake -S tools/install_consumer -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="${CXX:-g++}" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer" "$scratch/points.txt" >"$scratch/library.txt"

# The front end's CSV in point order, as point,score.
"$prefix/bin/angle-outlier-rank-general" --quiet --method pairs --projections 20 --seed 7 \
  "$scratch/points.txt" | tail -n +2 | cut -d, -f2,3 | sort -t, -k1,1n >"$scratch/program.txt"
if ! cmp -s "$scratch/library.txt" "$scratch/program.txt"; then
  echo "install_check: the installed library and the general front end rank differently" >&2
  diff "$scratch/library.txt" "$scratch/program.txt" | head >&2
  exit 1
fi
test "$(wc -l <"$scratch/library.txt")" -eq 40

# man finds the pages in the prefix and formats them without a warning.
pages=(angle-outlier-rank angle-outlier-rank-general)
if [ -x build/release/angle-outlier-rank-mpi ]; then
  pages+=(angle-outlier-rank-mpi)
fi
for page in "${pages[@]}"; do
  warnings=$(MANWIDTH=80 man --warnings -M "$prefix/share/man" "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ] || ! MANWIDTH=80 man -M "$prefix/share/man" "$page" | grep -q "^NAME"; then
    echo "install_check: man $page from the prefix: ${warnings:-no page}" >&2
    exit 1
  fi
done
echo "install_check: installed, consumed and the same ranking as the general front end"
