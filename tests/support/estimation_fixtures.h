// Small deterministic fixtures for the estimation stages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "driver/work_arrays.h"
#include "estimation/projection_ordering.h"
#include "random/projections.h"

namespace aor::testing {

// `pointCount` points of `dimension` coordinates, uniform in [-1, 1), from a fixed seed.
inline PointMatrix randomPoints(int32_t pointCount, int32_t dimension, uint32_t seed) {
  PointMatrix points(pointCount, dimension);
  std::mt19937 engine(seed);
  for (double& x : points.values) {
    x = static_cast<double>(engine()) / 2147483648.0 - 1.0;
  }
  return points;
}

// True when row[0 .. n-1] holds every index 0 .. n-1 once.
inline bool isPermutation(const int32_t* row, int32_t n) {
  std::vector<int32_t> sorted(row, row + n);
  std::sort(sorted.begin(), sorted.end());
  for (int32_t k = 0; k < n; ++k) {
    if (sorted[static_cast<std::size_t>(k)] != k) {
      return false;
    }
  }
  return true;
}

inline OrderTable orderTableFor(const PointMatrix& points, int32_t projectionCount, uint32_t seed,
                                int32_t threads = 2) {
  ProjectionMatrix projections(projectionCount, points.cols);
  fillProjectionsFromSeed(projections, seed);
  OrderTable table(projectionCount, points.rows);
  orderProjections(table, points, projections, threads);
  return table;
}

}  // namespace aor::testing
