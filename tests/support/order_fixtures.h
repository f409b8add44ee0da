// Order tables of random permutations, for the tests and the benchmarks (which include this
// header from tests/): the one place such a table is made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>

#include "driver/work_arrays.h"

namespace aor {

// Rows of independent random permutations of 0 .. n-1. Row r is shuffled by an engine of its
// own, seeded from (seed, r), so the table is the same for the same seed whatever the number
// of threads that fill it (the benchmarks fill tables of 10^9 entries on several threads).
inline OrderTable randomOrderTable(int32_t rows, int32_t n, uint32_t seed, int32_t threads = 1) {
  OrderTable table(rows, n);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int32_t r = 0; r < rows; ++r) {
    std::seed_seq rowSeed{seed, static_cast<uint32_t>(r)};
    std::mt19937 engine(rowSeed);
    int32_t* row = table.row(r);
    std::iota(row, row + n, 0);
    std::shuffle(row, row + n, engine);
  }
  return table;
}

}  // namespace aor
