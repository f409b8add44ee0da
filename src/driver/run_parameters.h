// Fixed problem sizes of the ranking program and the record shared by its stages.
#pragma once

#include <cmath>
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
  // The weighted method's neighbour form: the pairs of each point's this many nearest other
  // points; 0 takes all pairs of other points. No other method reads it.
  int32_t neighborCount = 0;
};

inline constexpr RunShape kSpecifiedShape{};

// Byte counts of a run's arrays, formed in 128 bits and saturated at the largest uint64_t
// instead of wrapping.
using ByteCount = unsigned __int128;
inline uint64_t saturatedBytes(ByteCount bytes) {
  constexpr auto kMax = ~uint64_t{0};
  return bytes > kMax ? kMax : static_cast<uint64_t>(bytes);
}

// A point index with the value attached to it (a projected value or a score).
struct IndexedValue {
  int32_t index;
  double value;
};

// a before b exactly when a.value < b.value; NaN and equal values compare false both ways.
inline bool lessByValue(IndexedValue a, IndexedValue b) {
  return a.value < b.value;
}

// The order the ordering stage and the rankings sort by: lessByValue for numbers, with NaN
// after every number and all NaNs equivalent, so that a sort always sees a strict weak
// ordering. On data without NaN it is exactly lessByValue.
inline bool lessByValueNanLast(IndexedValue a, IndexedValue b) {
  if (std::isnan(a.value)) {
    return false;
  }
  return std::isnan(b.value) || lessByValue(a, b);
}

}  // namespace aor
