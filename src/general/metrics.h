// How well a ranking puts the known outliers first.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/work_arrays.h"

namespace aor::general {

struct RankingMetrics {
  double rocAuc = 0.0;
  double averagePrecision = 0.0;
  double precisionAtN = 0.0;  // N = the number of known outliers
  int64_t outlierCount = 0;
};

// Metrics of the ranking by ascending score (the smaller the score, the more outlying;
// NaN after every number). `scores` may be in any order; `isOutlier` is indexed by the
// records' point index and must hold both kinds of points.
//
// Points with equal scores form one tie group, and no order inside a group is preferred:
// - ROC AUC: the probability that an outlier scores below a non-outlier, a tie counting
//   one half (the Mann-Whitney statistic).
// - Average precision: the mean over the outliers of the precision at each distinct score,
//   taken after the whole tie group that holds the outlier.
// - Precision at N: the share of outliers among the first N points; a tie group that the
//   cut at N splits adds its outliers in proportion to its places before the cut (the mean
//   over all orders inside the group).
RankingMetrics evaluateRanking(const ScoreList& scores, const std::vector<bool>& isOutlier);

}  // namespace aor::general
