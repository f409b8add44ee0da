#include "estimation/sketch_lane_width.h"

#include <algorithm>
#include <limits>

namespace aor {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

}  // namespace

int64_t largestSketchProduct(int32_t pointCount) {
  const int64_t span = std::max<int64_t>(int64_t{pointCount} - 1, 0);
  return (span / 2) * ((span + 1) / 2);
}

SketchLaneWidth narrowestSketchLaneWidth(int32_t pointCount) {
  // |L|, |R| <= n - 1: 16-bit lanes hold them while n - 1 <= 32767.
  if (int64_t{pointCount} - 1 <= std::numeric_limits<int16_t>::max()) {
    return SketchLaneWidth::kInt16Sums;
  }
  if (largestSketchProduct(pointCount) <= kInt32Max) {
    return SketchLaneWidth::kInt32Sums;
  }
  return SketchLaneWidth::kInt64Products;
}

SketchLaneWidth effectiveSketchLaneWidth(SketchLaneWidth requested, int32_t pointCount) {
  const SketchLaneWidth narrowest = narrowestSketchLaneWidth(pointCount);
  return static_cast<int32_t>(requested) > static_cast<int32_t>(narrowest) ? requested : narrowest;
}

int32_t sketchFlushInterval(SketchLaneWidth width, int32_t pointCount, int32_t rowCount) {
  const int32_t allRows = std::max(rowCount, 1);
  const int64_t largest = largestSketchProduct(pointCount);
  if (width == SketchLaneWidth::kInt64Products || largest == 0) {
    return allRows;
  }
  // interval * largest <= 2^31 - 1: no 32-bit partial sum can overflow between moves.
  return static_cast<int32_t>(
      std::min<int64_t>(allRows, std::max<int64_t>(kInt32Max / largest, 1)));
}

std::size_t sketchPartialSumBytes(SketchLaneWidth width) {
  return width == SketchLaneWidth::kInt64Products ? sizeof(int64_t) : sizeof(int32_t);
}

sketch_kernel::LaneWidth kernelLaneWidth(SketchLaneWidth width) {
  switch (width) {
    case SketchLaneWidth::kInt16Sums:
      return sketch_kernel::kInt16SumsInt32Products;
    case SketchLaneWidth::kInt32Sums:
      return sketch_kernel::kInt32SumsInt32Products;
    default:
      return sketch_kernel::kInt32SumsInt64Products;
  }
}

}  // namespace aor
