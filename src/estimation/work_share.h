// A contiguous share of a stage's units of work, for runs divided among processes: the
// sketch's groups, the pairs method's rows i, the exact method's points.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace aor {

// Units first .. end - 1. The default is every unit, whatever their number.
struct WorkRange {
  int32_t first = 0;
  int32_t end = std::numeric_limits<int32_t>::max();

  // The range within units 0 .. count - 1 (empty when it lies beyond them).
  WorkRange within(int32_t count) const {
    const int32_t last = std::clamp(end, 0, count);
    return {std::clamp(first, 0, last), last};
  }
  int32_t size() const { return end - first; }
};

// Share `part` of `parts` of `count` units of equal cost: contiguous, in part order, their
// sizes differing by at most one (parts beyond the count get none).
inline WorkRange evenShare(int32_t count, int32_t parts, int32_t part) {
  const auto boundary = [count, parts](int32_t k) {
    return static_cast<int32_t>(int64_t{count} * k / parts);
  };
  return {boundary(part), boundary(part + 1)};
}

}  // namespace aor
