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

// The same constants for any 3 <= n < 2^31 and 1 <= t < 2^31, formed exactly in 128-bit
// integers and each rounded once to the nearest double, so that at the fixed program's sizes
// (where every one is below 2^53) they equal kSpecifiedScoreConstants exactly.
ScoreConstants scoreConstantsFor(int64_t pointCount, int64_t projectionCount);

// Replaces firstMoments[p] by M1 and secondMoments[p] (the estimate F2) by M2, and appends
// {p, M2 - M1 * M1} to `scores` for p in increasing order. The order of operations is
// part of the result.
void computeScores(FirstMomentSums& firstMoments, SketchSums& secondMoments, ScoreList& scores,
                   const ScoreConstants& constants);

}  // namespace aor
