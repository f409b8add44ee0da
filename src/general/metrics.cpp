/*
 * Measures how well a ranking puts labelled outliers first. evaluateRanking sorts a copy of the
 * scores, folds equal ones into TieGroups and walks the groups once, so the order within a tie
 * cannot change a result.
 */
#include "general/metrics.h"

#include <algorithm>

namespace aor::general {

namespace {

// Uses the sort's own ordering, so a group is exactly a run whose order the sort leaves open.
bool sameScore(const IndexedValue& a, const IndexedValue& b) {
  return !lessByValueNanLast(a, b) && !lessByValueNanLast(b, a);
}

struct TieGroup {
  int64_t size = 0;
  int64_t outliers = 0;
};

}  // namespace

RankingMetrics evaluateRanking(const ScoreList& scores, const std::vector<bool>& isOutlier) {
  ScoreList ranked = scores;
  std::sort(ranked.begin(), ranked.end(), lessByValueNanLast);
  std::vector<TieGroup> groups;
  for (std::size_t j = 0; j < ranked.size(); ++j) {
    if (j == 0 || !sameScore(ranked[j - 1], ranked[j])) {
      groups.push_back(TieGroup{});
    }
    ++groups.back().size;
    // Labels are looked up by the point's index, not its rank.
    groups.back().outliers += isOutlier[static_cast<std::size_t>(ranked[j].index)] ? 1 : 0;
  }

  RankingMetrics metrics;
  int64_t outliers = 0;
  for (const TieGroup& group : groups) {
    outliers += group.outliers;
  }
  const auto total = static_cast<int64_t>(ranked.size());
  const int64_t inliers = total - outliers;
  metrics.outlierCount = outliers;

  // Twice the Mann-Whitney count, so that the half for a tie stays an integer: at most
  // 2 * outliers * inliers < 2^62 for any 32-bit point count.
  int64_t twiceConcordant = 0;
  int64_t inliersAfter = inliers;
  int64_t pointsSoFar = 0;
  int64_t outliersSoFar = 0;
  double precisionSum = 0.0;
  double outliersAtN = 0.0;
  for (const TieGroup& group : groups) {
    const int64_t groupInliers = group.size - group.outliers;
    inliersAfter -= groupInliers;
    // An outlier earns 2 per inlier in later groups and 1 per tied inlier, so inliersAfter must
    // already exclude this group. One outlier tied with 2 inliers, 4 following: 2 * 4 + 2 = 10.
    twiceConcordant += group.outliers * (2 * inliersAfter + groupInliers);

    // A group across the cut counts in proportion: with 5 outliers, 3 points passed and a group of
    // 4 holding 2 outliers, 2 places remain and add 2 * 2 / 4 = 1.
    const int64_t placesBeforeCut = std::clamp<int64_t>(outliers - pointsSoFar, 0, group.size);
    outliersAtN += static_cast<double>(group.outliers) * static_cast<double>(placesBeforeCut) /
                   static_cast<double>(group.size);

    pointsSoFar += group.size;
    outliersSoFar += group.outliers;
    if (group.outliers > 0) {
      // Tied outliers share the precision at their group's end, hence the totals are updated
      // first.
      precisionSum += static_cast<double>(group.outliers) *
                      (static_cast<double>(outliersSoFar) / static_cast<double>(pointsSoFar));
    }
  }
  const double pairs = static_cast<double>(outliers) * static_cast<double>(inliers);
  // The divisions need at least one outlier and one inlier.
  metrics.rocAuc = static_cast<double>(twiceConcordant) / (2.0 * pairs);
  metrics.averagePrecision = precisionSum / static_cast<double>(outliers);
  metrics.precisionAtN = outliersAtN / static_cast<double>(outliers);
  return metrics;
}

}  // namespace aor::general
