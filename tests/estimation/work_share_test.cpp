// The stages divided into shares of their work, as the ranks of an MPI run divide them: the
// shares cover the work once, and the results of the shares put together are the whole
// run's to the bit (the sketch's groups, the pairs method's rows, the exact method's points).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation/methods.h"
#include "estimation/projection_pairs.h"
#include "estimation/sketch.h"
#include "estimation/sketch_batch.h"
#include "estimation/work_share.h"
#include "order_fixtures.h"

namespace aor {
namespace {

PointMatrix randomPoints(int32_t n, int32_t d, uint32_t seed) {
  PointMatrix points(n, d);
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal;
  for (double& x : points.values) {
    x = normal(engine);
  }
  return points;
}

// The shares of `parts` follow one another from 0 to `count` with no gap or overlap.
void expectContiguousCover(const std::vector<WorkRange>& shares, int32_t count) {
  int32_t next = 0;
  for (const WorkRange& share : shares) {
    EXPECT_EQ(share.first, next);
    EXPECT_LE(share.first, share.end);
    next = share.end;
  }
  EXPECT_EQ(next, count);
}

struct ShareCount {
  int32_t units;
  int32_t parts;
};

class EvenShares : public ::testing::TestWithParam<ShareCount> {};

TEST_P(EvenShares, CoverTheUnitsInOrderWithSizesWithinOne) {
  const auto [units, parts] = GetParam();
  std::vector<WorkRange> shares;
  shares.reserve(static_cast<std::size_t>(parts));
  for (int32_t k = 0; k < parts; ++k) {
    shares.push_back(evenShare(units, parts, k));
  }
  expectContiguousCover(shares, units);
  const auto [smallest, largest] = std::minmax_element(
      shares.begin(), shares.end(),
      [](const WorkRange& a, const WorkRange& b) { return a.size() < b.size(); });
  EXPECT_LE(largest->size() - smallest->size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, EvenShares,
                         ::testing::Values(ShareCount{10, 1}, ShareCount{10, 3}, ShareCount{11, 10},
                                           ShareCount{3, 10}, ShareCount{203, 7}));

// Row i holds t - 1 - i pairs (i, j > i).
int64_t pairsIn(const WorkRange& rows, int32_t t) {
  int64_t pairs = 0;
  for (int32_t i = rows.first; i < rows.end; ++i) {
    pairs += t - 1 - i;
  }
  return pairs;
}

class PairRowShares : public ::testing::TestWithParam<ShareCount> {};

// Every pair of rows is counted by one share, each share holds its part of the pairs to
// within one row's pairs, and the integer sums of the shares add up to the whole sums.
TEST_P(PairRowShares, AreBalancedByPairsAndAddUpToTheWholeSums) {
  const auto [rows, parts] = GetParam();
  constexpr int32_t kPoints = 29;
  const OrderTable table = randomOrderTable(rows, kPoints, 3);
  PairSums whole;
  countSeparatedPairs(whole, table, 2);

  std::vector<WorkRange> shares;
  PairSums added(static_cast<std::size_t>(kPoints), 0);
  const int64_t total = int64_t{rows} * (rows - 1) / 2;
  for (int32_t k = 0; k < parts; ++k) {
    const WorkRange share = pairRowShare(rows, parts, k);
    shares.push_back(share);
    const double due = static_cast<double>(total) / parts;
    EXPECT_LE(std::abs(static_cast<double>(pairsIn(share, rows)) - due), rows - 1)
        << "share " << k << " of rows " << share.first << " .. " << share.end;
    PairSums part;
    countSeparatedPairs(part, table, 3, share);
    for (std::size_t p = 0; p < added.size(); ++p) {
      added[p] += part[p];
    }
  }
  expectContiguousCover(shares, rows);
  EXPECT_TRUE(added == whole);
}

INSTANTIATE_TEST_SUITE_P(Rows, PairRowShares,
                         ::testing::Values(ShareCount{37, 1}, ShareCount{37, 2}, ShareCount{37, 3},
                                           ShareCount{37, 10}, ShareCount{5, 10},
                                           ShareCount{2, 3}));

struct GroupShareCase {
  int32_t groups;
  int32_t copiesPerGroup;
  int32_t parts;
};

class SketchGroupShares : public ::testing::TestWithParam<GroupShareCase> {};

// Each share draws every copy's rand() values and folds only its groups' copies, in batches
// that start at its first copy (no multiple of the batch size when the groups' copies are
// not); its gather sees its own rows and zeros elsewhere. Put together, the group means and
// the median are the whole run's to the bit, and rand() is left where the whole run leaves it.
TEST_P(SketchGroupShares, PutTogetherGiveTheWholeRunsMeansAndMedian) {
  const GroupShareCase c = GetParam();
  RunShape shape;
  shape.pointCount = 37;
  shape.projectionCount = 9;
  shape.groupCount = c.groups;
  shape.copiesPerGroup = c.copiesPerGroup;
  shape.threadCount = 3;
  const OrderTable table = randomOrderTable(shape.projectionCount, shape.pointCount, 5);
  const auto n = static_cast<std::size_t>(shape.pointCount);

  std::srand(11);
  SketchSums whole(n);
  GroupMeans wholeMeans(shape.groupCount, shape.pointCount);
  SignVectors signs(shape.pointCount);
  estimateSecondMomentsBatched(whole, wholeMeans, signs, table, shape);
  const int afterWhole = std::rand();

  GroupMeans collected(shape.groupCount, shape.pointCount);
  SketchSums last(n);
  for (int32_t k = 0; k < c.parts; ++k) {
    SketchGroupShare share;
    share.groups = evenShare(shape.groupCount, c.parts, k);
    const bool isLast = k == c.parts - 1;
    share.gather = [&](GroupMeans& means) {
      for (int32_t g = 0; g < shape.groupCount; ++g) {
        const bool own = g >= share.groups.first && g < share.groups.end;
        for (int32_t p = 0; p < shape.pointCount; ++p) {
          if (own) {
            collected.at(g, p) = means.at(g, p);
          } else {
            ASSERT_EQ(means.at(g, p), 0.0) << "group " << g << " is not in share " << k;
          }
        }
      }
      if (isLast) {
        means = collected;
      }
    };
    int64_t lastDone = -1;
    int64_t lastTotal = -1;
    const SketchProgress progress = [&](int64_t done, int64_t total) {
      lastDone = done;
      lastTotal = total;
    };
    std::srand(11);
    GroupMeans means(shape.groupCount, shape.pointCount);
    estimateSecondMomentsBatched(last, means, signs, table, shape, {}, progress, share);
    EXPECT_EQ(std::rand(), afterWhole) << "share " << k;
    const int64_t shareCopies = int64_t{share.groups.size()} * shape.copiesPerGroup;
    EXPECT_EQ(lastTotal, shareCopies);
    EXPECT_EQ(lastDone, shareCopies);
  }
  EXPECT_TRUE(collected.values == wholeMeans.values);
  EXPECT_TRUE(last == whole);
}

INSTANTIATE_TEST_SUITE_P(Groups, SketchGroupShares,
                         ::testing::Values(GroupShareCase{5, 24, 1}, GroupShareCase{5, 24, 2},
                                           GroupShareCase{5, 24, 3}, GroupShareCase{5, 24, 5},
                                           GroupShareCase{7, 10, 3}, GroupShareCase{4, 16, 2}),
                         [](const ::testing::TestParamInfo<GroupShareCase>& item) {
                           return std::to_string(item.param.groups) + "x" +
                                  std::to_string(item.param.copiesPerGroup) + "_in_" +
                                  std::to_string(item.param.parts);
                         });

class ExactPointShares : public ::testing::TestWithParam<int32_t> {};

// Each share computes its own points (the others are 0), and the shares' values put
// together are the whole run's.
TEST_P(ExactPointShares, PutTogetherGiveTheWholeRunsMoments) {
  const int32_t parts = GetParam();
  const PointMatrix points = randomPoints(23, 4, 9);
  const MethodResult whole = computeExactMoments(points, 2);
  MethodResult collected = whole;
  std::fill(collected.firstMoments.begin(), collected.firstMoments.end(), -1.0);
  for (int32_t k = 0; k < parts; ++k) {
    const WorkRange share = evenShare(points.rows, parts, k);
    ExactShare exactShare;
    exactShare.points = share;
    const MethodResult part = computeExactMoments(points, 3, exactShare);
    ASSERT_EQ(part.scores.size(), whole.scores.size());
    for (int32_t p = 0; p < points.rows; ++p) {
      const auto at = static_cast<std::size_t>(p);
      EXPECT_EQ(part.scores[at].index, p);
      if (p >= share.first && p < share.end) {
        collected.firstMoments[at] = part.firstMoments[at];
        collected.secondMoments[at] = part.secondMoments[at];
        collected.scores[at] = part.scores[at];
      } else {
        EXPECT_EQ(part.firstMoments[at], 0.0);
        EXPECT_EQ(part.secondMoments[at], 0.0);
        EXPECT_EQ(part.scores[at].value, 0.0);
      }
    }
  }
  EXPECT_TRUE(collected.firstMoments == whole.firstMoments);
  EXPECT_TRUE(collected.secondMoments == whole.secondMoments);
  for (std::size_t p = 0; p < whole.scores.size(); ++p) {
    EXPECT_EQ(collected.scores[p].value, whole.scores[p].value) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, ExactPointShares, ::testing::Values(1, 2, 3, 7, 30));

}  // namespace
}  // namespace aor
