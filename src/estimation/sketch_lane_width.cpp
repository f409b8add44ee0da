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

namespace {

// Whether `width` holds every value of rows of `pointCount` points.
bool exactFor(SketchLaneWidth width, int32_t pointCount) {
  switch (width) {
    case SketchLaneWidth::kInt16Sums:
      // |L|, |R| <= n - 1: 16-bit lanes hold them while n - 1 <= 32767.
      return int64_t{pointCount} - 1 <= std::numeric_limits<int16_t>::max();
    case SketchLaneWidth::kInt32Sums:
      return largestSketchProduct(pointCount) <= kInt32Max;
    case SketchLaneWidth::kInt16SumsChecked:
    case SketchLaneWidth::kInt64Products:
      return true;
    case SketchLaneWidth::kNarrowest:
      break;
  }
  return false;
}

}  // namespace

bool validSketchCheckedLimits(const SketchCheckedLimits& limits) {
  return limits.blockPositions >= 1 && limits.narrowLimit >= 1 &&
         limits.narrowLimit <= std::numeric_limits<int16_t>::max() &&
         int64_t{limits.narrowLimit} * limits.narrowLimit <= limits.partialLimit &&
         limits.partialLimit <= kInt32Max;
}

SketchLaneWidth narrowestSketchLaneWidth(int32_t pointCount) {
  // The unchecked 16-bit lanes where every value fits: no checks between blocks, and the
  // fixed program's kernel.
  return exactFor(SketchLaneWidth::kInt16Sums, pointCount) ? SketchLaneWidth::kInt16Sums
                                                           : SketchLaneWidth::kInt16SumsChecked;
}

SketchLaneWidth effectiveSketchLaneWidth(SketchLaneWidth requested, int32_t pointCount) {
  if (requested == SketchLaneWidth::kNarrowest) {
    return narrowestSketchLaneWidth(pointCount);
  }
  auto width = static_cast<int32_t>(requested);
  while (!exactFor(static_cast<SketchLaneWidth>(width), pointCount)) {
    ++width;  // ends at kInt64Products, exact for any n
  }
  return static_cast<SketchLaneWidth>(width);
}

int32_t sketchFlushInterval(SketchLaneWidth width, int32_t pointCount, int32_t rowCount) {
  const int32_t allRows = std::max(rowCount, 1);
  const int64_t largest = largestSketchProduct(pointCount);
  if (width == SketchLaneWidth::kInt64Products || width == SketchLaneWidth::kInt16SumsChecked ||
      largest == 0) {
    return allRows;
  }
  // interval * largest <= 2^31 - 1: no 32-bit partial sum can overflow between moves.
  return static_cast<int32_t>(
      std::min<int64_t>(allRows, std::max<int64_t>(kInt32Max / largest, 1)));
}

std::size_t sketchPartialSumBytes(SketchLaneWidth width) {
  return width == SketchLaneWidth::kInt64Products ? sizeof(int64_t) : sizeof(int32_t);
}

}  // namespace aor
