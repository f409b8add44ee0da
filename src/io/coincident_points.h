// Points that coincide with another point: their angles with it are undefined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/work_arrays.h"

namespace aor {

inline constexpr std::size_t kListedCoincidentPoints = 5;

struct CoincidentPoints {
  int64_t count = 0;            // points whose coordinates all equal another point's
  std::vector<int32_t> listed;  // the first of them (0-based, ascending), at most the limit
};

// A hash of a row's coordinates as numbers: rows that are equal coordinate by coordinate
// (-0.0 equal to 0.0) hash alike.
using RowHash = uint64_t (*)(const double* row, int32_t cols);
uint64_t coordinateHash(const double* row, int32_t cols);

// Finds the points of `points` that coincide with another one, every coordinate compared
// as a number (so -0.0 equals 0.0). The rows are hashed on `threads` threads (one pass over
// the coordinates) and sorted by hash; only rows of one hash are compared, coordinate by
// coordinate, so a shared hash never makes a pair. The same result for any `hash` and any
// thread count: findCoincidentPointsPlain's.
CoincidentPoints findCoincidentPoints(const PointRows& points,
                                      std::size_t listLimit = kListedCoincidentPoints,
                                      int32_t threads = 1, RowHash hash = coordinateHash);

// The reference form: the row indices sorted lexicographically, O(n log n d) on one thread.
CoincidentPoints findCoincidentPointsPlain(const PointRows& points,
                                           std::size_t listLimit = kListedCoincidentPoints);

// "N points coincide with another point (points 3, 8, ...); their angles are undefined and
// their scores arbitrary", the points 1-based, "..." when not all are listed.
std::string describeCoincidentPoints(const CoincidentPoints& coincident);

}  // namespace aor
