// Fixed problem sizes of the ranking program and the record shared by its stages.
#pragma once

#include <cstdint>

namespace aor {

// Every size of the specified program is fixed when it is built; nothing is read
// from a file, the command line or the environment.
inline constexpr int32_t kPointCount = 10000;
inline constexpr int32_t kDimension = 100;
inline constexpr int32_t kProjectionCount = 1000;
inline constexpr int32_t kCopiesPerGroup = 1600;
inline constexpr int32_t kGroupCount = 10;
inline constexpr int32_t kThreadCount = 4;

// (kPointCount - 1)(kPointCount - 2) / 2: unordered pairs of other points with which
// one point forms angles.
inline constexpr double kPairCount = 49985001.0;

// The shape of one run. The specified program always uses kSpecifiedShape; kernels and
// tests take a shape so that they can run on small fixtures.
struct RunShape {
  int32_t pointCount = kPointCount;
  int32_t dimension = kDimension;
  int32_t projectionCount = kProjectionCount;
  int32_t copiesPerGroup = kCopiesPerGroup;
  int32_t groupCount = kGroupCount;
  int32_t threadCount = kThreadCount;
};

inline constexpr RunShape kSpecifiedShape{};

// A point index with the value attached to it (a projected value or a score).
struct IndexedValue {
  int32_t index;
  double value;
};

// a before b exactly when a.value < b.value; NaN and equal values compare false both ways.
inline bool lessByValue(IndexedValue a, IndexedValue b) {
  return a.value < b.value;
}

}  // namespace aor
