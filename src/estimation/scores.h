// The angle-variance score: first moment, second moment and their variance per point.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"

namespace aor {

struct ScoreConstants {
  double pi;
  double twoPi;
  // projections * pairs of other points: t (n-1)(n-2) / 2.
  double firstMomentDivisor;
  double projectionCount;
  // pairs of other points: (n-1)(n-2) / 2.
  double pairCount;
  // t (t-1) (n-1)(n-2).
  double secondMomentDivisor;
};

// The fixed constants of the specified program (n = 10000, t = 1000).
inline constexpr ScoreConstants kSpecifiedScoreConstants{
    3.141592653589793, 6.283185307179586, 49985001000.0, 1000.0, kPairCount, 99870031998000.0};

// The same constants for any n >= 3 and t >= 1, formed in 64-bit integers and converted
// once, so that at the specified sizes they equal kSpecifiedScoreConstants exactly.
ScoreConstants scoreConstantsFor(int64_t pointCount, int64_t projectionCount);

// Replaces firstMoments[p] by M1 and secondMoments[p] (the estimate F2) by M2, and appends
// {p, M2 - M1 * M1} to `scores` for p in increasing order. The order of operations is
// part of the result.
void computeScores(FirstMomentSums& firstMoments, SketchSums& secondMoments, ScoreList& scores,
                   const ScoreConstants& constants);

}  // namespace aor
