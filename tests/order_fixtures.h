// Order tables for the estimation tests: rows that are independent random permutations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>

#include "driver/work_arrays.h"

namespace aor {

// Rows of independent random permutations of 0 .. n-1, the same for the same seed.
inline OrderTable randomOrderTable(int32_t rows, int32_t n, uint32_t seed) {
  OrderTable table(rows, n);
  std::mt19937 engine(seed);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t* row = table.row(r);
    std::iota(row, row + n, 0);
    std::shuffle(row, row + n, engine);
  }
  return table;
}

}  // namespace aor
