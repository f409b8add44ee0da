#include "estimation/scores.h"

namespace aor {

namespace {

using Exact = unsigned __int128;

// The one rounding of an exact integer: to the nearest double, ties to even, as every
// integer-to-double conversion rounds (exact below 2^53).
double rounded(Exact value) {
  return static_cast<double>(value);
}

}  // namespace

ScoreConstants scoreConstantsFor(int64_t pointCount, int64_t projectionCount) {
  // n, t < 2^31: t (t-1)(n-1)(n-2) < 2^124, so every product below is exact.
  const auto n = static_cast<Exact>(pointCount);
  const auto t = static_cast<Exact>(projectionCount);
  const Exact pairs = (n - 1) * (n - 2) / 2;
  const Exact secondDivisor = t * (t - 1) * (n - 1) * (n - 2);
  return ScoreConstants{kSpecifiedScoreConstants.pi,
                        kSpecifiedScoreConstants.twoPi,
                        rounded(t * pairs),
                        rounded(t),
                        rounded(pairs),
                        rounded(secondDivisor)};
}

void computeScores(FirstMomentSums& firstMoments, SketchSums& secondMoments, ScoreList& scores,
                   const ScoreConstants& constants) {
  const double twoPiSquared = constants.twoPi * constants.twoPi;
  const double pi = constants.pi;
  for (std::size_t p = 0; p < firstMoments.size(); ++p) {
    const double m1 = (firstMoments[p] * pi) / constants.firstMomentDivisor;
    firstMoments[p] = m1;
    const double q = ((constants.projectionCount * m1) * constants.pairCount) / pi;
    const double m2 = ((secondMoments[p] - q) * twoPiSquared) / constants.secondMomentDivisor;
    secondMoments[p] = m2;
    scores.push_back({static_cast<int32_t>(p), m2 - m1 * m1});
  }
}

}  // namespace aor
