#include "io/coincident_points.h"

#include <algorithm>
#include <numeric>

namespace aor {

namespace {

bool samePoint(const PointRows& points, int32_t a, int32_t b) {
  return std::equal(points.row(a), points.row(a) + points.cols, points.row(b));
}

}  // namespace

CoincidentPoints findCoincidentPoints(const PointRows& points, std::size_t listLimit) {
  CoincidentPoints result;
  std::vector<int32_t> order(static_cast<std::size_t>(points.rows));
  std::iota(order.begin(), order.end(), 0);
  // The loaders admit no NaN, so `<` on the coordinates is a strict weak ordering.
  std::sort(order.begin(), order.end(), [&points](int32_t a, int32_t b) {
    return std::lexicographical_compare(points.row(a), points.row(a) + points.cols, points.row(b),
                                        points.row(b) + points.cols);
  });
  std::vector<bool> coincides(order.size(), false);
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (samePoint(points, order[k - 1], order[k])) {
      coincides[static_cast<std::size_t>(order[k - 1])] = true;
      coincides[static_cast<std::size_t>(order[k])] = true;
    }
  }
  for (std::size_t p = 0; p < coincides.size(); ++p) {
    if (coincides[p]) {
      ++result.count;
      if (result.listed.size() < listLimit) {
        result.listed.push_back(static_cast<int32_t>(p));
      }
    }
  }
  return result;
}

std::string describeCoincidentPoints(const CoincidentPoints& coincident) {
  std::string message = std::to_string(coincident.count) + " points coincide with another point (";
  message += coincident.listed.size() == 1 ? "point " : "points ";
  for (std::size_t k = 0; k < coincident.listed.size(); ++k) {
    message +=
        (k == 0 ? "" : ", ") + std::to_string(static_cast<int64_t>(coincident.listed[k]) + 1);
  }
  if (static_cast<int64_t>(coincident.listed.size()) < coincident.count) {
    message += ", ...";
  }
  message += "); their angles are undefined and their scores arbitrary";
  return message;
}

}  // namespace aor
