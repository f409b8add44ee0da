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

// Finds the points of `points` that coincide with another one, every coordinate compared
// as a number (so -0.0 equals 0.0). Sorts the row indices lexicographically: O(n log n d).
CoincidentPoints findCoincidentPoints(const PointRows& points,
                                      std::size_t listLimit = kListedCoincidentPoints);

// "N points coincide with another point (points 3, 8, ...); their angles are undefined and
// their scores arbitrary", the points 1-based, "..." when not all are listed.
std::string describeCoincidentPoints(const CoincidentPoints& coincident);

}  // namespace aor
