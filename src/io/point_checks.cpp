/*
 * Tests coordinates one by one and stops at the first that is not finite.
 */
#include "io/point_checks.h"

#include <cmath>

namespace aor {

std::optional<NonFiniteCoordinate> findNonFinite(const PointRows& points) {
  for (int32_t r = 0; r < points.rows; ++r) {
    const double* row = points.row(r);
    for (int32_t c = 0; c < points.cols; ++c) {
      if (!std::isfinite(row[c])) {
        return NonFiniteCoordinate{r, c, row[c]};
      }
    }
  }
  // Zero rows or columns also end here, with nothing tested.
  return std::nullopt;
}

}  // namespace aor
