// Checks of the points themselves before a run.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/work_arrays.h"

namespace aor {

// A coordinate that is NaN or infinite, 0-based, with its value.
struct NonFiniteCoordinate {
  int32_t row = 0;
  int32_t column = 0;
  double value = 0.0;
};

// The first coordinate in row-major order that is NaN or infinite; nothing when every
// coordinate is finite. The angles of a point with such a coordinate are undefined, and it
// would make the others' orderings depend on how the sort treats it.
std::optional<NonFiniteCoordinate> findNonFinite(const PointRows& points);

}  // namespace aor
