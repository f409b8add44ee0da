#include "estimation/scores.h"

namespace aor {

ScoreConstants scoreConstantsFor(int64_t pointCount, int64_t projectionCount) {
  const int64_t pairs = (pointCount - 1) * (pointCount - 2) / 2;
  const int64_t secondDivisor =
      projectionCount * (projectionCount - 1) * (pointCount - 1) * (pointCount - 2);
  return ScoreConstants{kSpecifiedScoreConstants.pi,
                        kSpecifiedScoreConstants.twoPi,
                        static_cast<double>(projectionCount * pairs),
                        static_cast<double>(projectionCount),
                        static_cast<double>(pairs),
                        static_cast<double>(secondDivisor)};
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
