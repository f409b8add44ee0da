// The pairs method for new points: its counts against a brute force over the reference's
// pairs, and the fitted set scored as new points giving the fitted pairs run to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "estimation/methods.h"
#include "estimation/pairs_queries.h"
#include "estimation/projection_ordering.h"
#include "estimation/query_methods.h"
#include "estimation_fixtures.h"
#include "random/projections.h"

namespace aor {
namespace {

using testing::randomPoints;

PointMatrix fromRows(const std::vector<std::vector<double>>& rows) {
  PointMatrix points(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::copy(rows[r].begin(), rows[r].end(), points.row(static_cast<int32_t>(r)));
  }
  return points;
}

// Every pair {r, s} of reference points that do not coincide with the query, counted where
// both projections i < j put r and s on opposite sides of it ("before" = a value below the
// query's; an equal value is after it). In the last case the first direction is (1, 0): the
// query (1, 2) shares its value there with (1, 5), ordered before it, and with its own copy,
// which the search for coincident points must still reach.
TEST(PairQueries, CountsMatchBruteForceOverTheReferencePairs) {
  PointMatrix reference = randomPoints(9, 3, 7);
  std::copy(reference.row(2), reference.row(3), reference.row(6));  // a coincident pair
  PointMatrix queries(5, 3);
  std::copy(reference.row(2), reference.row(3), queries.row(0));  // equal to two of them
  std::copy(reference.row(4), reference.row(5), queries.row(1));  // equal to one
  const PointMatrix others = randomPoints(3, 3, 8);
  std::copy(others.values.begin(), others.values.end(), queries.row(2));
  // A one-coordinate case: every projection is a scaling, so ties with the query are exact.
  const PointMatrix line = fromRows({{0}, {1}, {2.5}, {-3}, {7.25}, {1}});
  const PointMatrix lineQueries = fromRows({{1}, {0.5}, {-10}});
  const PointMatrix plane = fromRows({{1, 5}, {1, 2}, {3, 0}, {0, 0}});
  const PointMatrix planeQueries = fromRows({{1, 2}});
  const std::vector<double> firstAlongX = {1, 0};
  struct Case {
    const PointMatrix* reference;
    const PointMatrix* queries;
    const std::vector<double>* firstDirection;  // none: all drawn
  };
  for (const Case& c : {Case{&reference, &queries, nullptr}, Case{&line, &lineQueries, nullptr},
                        Case{&plane, &planeQueries, &firstAlongX}}) {
    const int32_t t = 6;
    ProjectionMatrix projections(t, c.reference->cols);
    fillProjectionsFromSeed(projections, 3);
    if (c.firstDirection != nullptr) {
      std::copy(c.firstDirection->begin(), c.firstDirection->end(), projections.row(0));
    }
    OrderTable order(t, c.reference->rows);
    orderProjections(order, *c.reference, projections, 2);
    const QueryPairCounts counts = countQueryPairs(*c.reference, *c.queries, projections, order, 3);
    const QueryPairCounts plain =
        countQueryPairsPlain(*c.reference, *c.queries, projections, order);
    EXPECT_TRUE(plain.sums == counts.sums);
    for (int32_t q = 0; q < c.queries->rows; ++q) {
      const double* point = c.queries->row(q);
      const int32_t d = c.reference->cols;
      std::vector<std::vector<bool>> before;  // [reference point][projection]
      for (int32_t r = 0; r < c.reference->rows; ++r) {
        if (std::equal(point, point + d, c.reference->row(r))) {
          continue;
        }
        std::vector<bool> sides;
        sides.reserve(static_cast<std::size_t>(t));
        for (int32_t i = 0; i < t; ++i) {
          sides.push_back(dotProduct(projections.row(i), c.reference->row(r), d) <
                          dotProduct(projections.row(i), point, d));
        }
        before.push_back(sides);
      }
      const auto n = static_cast<int64_t>(before.size());
      double products = 0.0;
      for (int32_t i = 0; i < t; ++i) {
        int64_t b = 0;
        for (const auto& sides : before) {
          b += sides[static_cast<std::size_t>(i)] ? 1 : 0;
        }
        products += static_cast<double>(b * (n - b));
      }
      uint64_t sum = 0;
      for (std::size_t r = 0; r < before.size(); ++r) {
        for (std::size_t s = r + 1; s < before.size(); ++s) {
          for (std::size_t i = 0; i < static_cast<std::size_t>(t); ++i) {
            for (std::size_t j = i + 1; j < static_cast<std::size_t>(t); ++j) {
              sum += (before[r][i] != before[s][i] && before[r][j] != before[s][j]) ? 1U : 0U;
            }
          }
        }
      }
      const auto at = static_cast<std::size_t>(q);
      EXPECT_EQ(counts.otherCounts[at], n) << q;
      EXPECT_EQ(counts.positionProducts[at], products) << q;
      EXPECT_TRUE(counts.sums[at] == sum)
          << q << ": " << static_cast<uint64_t>(counts.sums[at]) << " vs " << sum;
    }
  }
}

// The fast sweep (buckets, eight rows j per walk, a team) against the plain one, on points of
// a coarse grid (many ties in every projection, coincident queries and reference points) and
// with a projection count that leaves the last block of rows j partly empty; and with 600
// queries, whose 601 buckets reach the counts' third level (every 256 buckets).
TEST(PairQueries, FastSweepIsThePlainOneWithTiesAndAnyTeam) {
  struct SweepCase {
    const char* name;
    int32_t referencePoints;
    int32_t queryCount;
    int32_t projectionCount;
    // The reference's and the queries' coordinates rounded to multiples of 1 / scale; 0: as
    // drawn.
    double referenceScale;
    double queryScale;
  };
  const SweepCase cases[] = {
      {"coarse grid", 70, 23, 19, 3.0, 4.0},
      {"600 queries", 90, 600, 11, 0.0, 0.0},
      {"600 queries on a grid", 90, 600, 9, 2.0, 2.0},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    PointMatrix reference = randomPoints(c.referencePoints, 2, 4);
    PointMatrix queries = randomPoints(c.queryCount, 2, 5);
    for (const auto& [points, scale] :
         {std::pair{&reference, c.referenceScale}, std::pair{&queries, c.queryScale}}) {
      if (scale > 0.0) {
        for (double& x : points->values) {
          x = std::round(x * scale);
        }
      }
    }
    const int32_t t = c.projectionCount;
    ProjectionMatrix projections(t, 2);
    fillProjectionsFromSeed(projections, 6);
    OrderTable order(t, reference.rows);
    orderProjections(order, reference, projections, 2);
    const QueryPairCounts plain = countQueryPairsPlain(reference, queries, projections, order);
    for (const int32_t threads : {1, 3, 8}) {
      const QueryPairCounts fast = countQueryPairs(reference, queries, projections, order, threads);
      EXPECT_TRUE(fast.sums == plain.sums) << threads;
      EXPECT_EQ(fast.positionProducts, plain.positionProducts);
      EXPECT_EQ(fast.otherCounts, plain.otherCounts);
    }
  }
}

// The sweep with more queries than one group of 256 buckets: every level of the bucket
// counts, whole and partial groups, against the plain sweep.
TEST(PairQueries, FastSweepIsThePlainOneOverManyBuckets) {
  const PointMatrix reference = randomPoints(40, 3, 12);
  PointMatrix queries = randomPoints(700, 3, 13);
  std::copy(reference.row(2), reference.row(3), queries.row(300));
  const int32_t t = 5;
  ProjectionMatrix projections(t, 3);
  fillProjectionsFromSeed(projections, 14);
  OrderTable order(t, reference.rows);
  orderProjections(order, reference, projections, 2);
  const QueryPairCounts plain = countQueryPairsPlain(reference, queries, projections, order);
  const QueryPairCounts fast = countQueryPairs(reference, queries, projections, order, 3);
  EXPECT_TRUE(fast.sums == plain.sums);
  EXPECT_EQ(fast.positionProducts, plain.positionProducts);
}

// The rows of any division of the pairs add up to the sums over all of them, and the position
// products and other counts do not depend on the share.
TEST(PairQueries, SharesOfTheRowsAddUpToTheWholeCount) {
  const PointMatrix reference = randomPoints(60, 4, 2);
  const PointMatrix queries = randomPoints(17, 4, 3);
  const int32_t t = 13;
  ProjectionMatrix projections(t, 4);
  fillProjectionsFromSeed(projections, 9);
  OrderTable order(t, reference.rows);
  orderProjections(order, reference, projections, 2);
  const QueryPairCounts whole = countQueryPairs(reference, queries, projections, order, 2);
  PairSums added(static_cast<std::size_t>(queries.rows), 0);
  for (const WorkRange rows : {WorkRange{0, 1}, WorkRange{1, 7}, WorkRange{7, 13}}) {
    const QueryPairCounts part = countQueryPairs(reference, queries, projections, order, 3, rows);
    EXPECT_EQ(part.positionProducts, whole.positionProducts);
    EXPECT_EQ(part.otherCounts, whole.otherCounts);
    for (std::size_t q = 0; q < added.size(); ++q) {
      added[q] += part.sums[q];
    }
  }
  EXPECT_TRUE(added == whole.sums);
}

// The count of few queries by bits against the plain sweep: ties on a coarse grid, coincident
// queries, a reference of more than one word of bits and less than two, any team and any
// share of the rows.
TEST(PairQueries, BitCountIsThePlainOneWithTiesSharesAndAnyTeam) {
  PointMatrix reference = randomPoints(100, 3, 31);
  for (double& x : reference.values) {
    x = std::round(x * 3.0);
  }
  PointMatrix queries = randomPoints(9, 3, 32);
  for (double& x : queries.values) {
    x = std::round(x * 3.0);
  }
  std::copy(reference.row(5), reference.row(6), queries.row(0));
  const int32_t t = 11;
  ProjectionMatrix projections(t, 3);
  fillProjectionsFromSeed(projections, 7);
  OrderTable order(t, reference.rows);
  orderProjections(order, reference, projections, 2);
  for (const WorkRange rows : {WorkRange{}, WorkRange{0, 1}, WorkRange{4, 11}}) {
    const QueryPairCounts plain =
        countQueryPairsPlain(reference, queries, projections, order, rows);
    for (const int32_t threads : {1, 3}) {
      const QueryPairCounts bits =
          countQueryPairsByBits(reference, queries, projections, order, threads, rows);
      EXPECT_TRUE(bits.sums == plain.sums) << threads << " threads, rows " << rows.first;
      EXPECT_EQ(bits.positionProducts, plain.positionProducts);
      EXPECT_EQ(bits.otherCounts, plain.otherCounts);
    }
  }
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// On points in general position (no two equal projected values), every point scored as a
// new point against its own set sees its fitted positions and the n - 1 others: the fitted
// pairs run's moments and scores to the bit, for any team size and either kind of directions.
TEST(PairQueries, FittedSetAsNewPointsGivesTheFittedPairsRunToTheBit) {
  const PointMatrix points = randomPoints(150, 7, 19);
  RunShape shape;
  shape.pointCount = points.rows;
  shape.dimension = points.cols;
  shape.projectionCount = 24;
  shape.threadCount = 2;
  for (const ProjectionKind kind : {ProjectionKind::kOrthogonal, ProjectionKind::kGaussian}) {
    shape.threadCount = 2;
    const MethodResult fitted = estimateByPairs(points, shape, 5, kind);
    for (const int32_t threads : {1, 4}) {
      shape.threadCount = threads;
      const MethodResult asNew = estimateQueriesByPairs(points, points, shape, 5, kind);
      EXPECT_TRUE(sameBits(asNew.firstMoments, fitted.firstMoments)) << threads;
      EXPECT_TRUE(sameBits(asNew.secondMoments, fitted.secondMoments)) << threads;
      ASSERT_EQ(asNew.scores.size(), fitted.scores.size());
      for (std::size_t k = 0; k < fitted.scores.size(); ++k) {
        EXPECT_EQ(asNew.scores[k].index, fitted.scores[k].index);
        EXPECT_EQ(std::bit_cast<uint64_t>(asNew.scores[k].value),
                  std::bit_cast<uint64_t>(fitted.scores[k].value))
            << k;
      }
    }
  }
}

}  // namespace
}  // namespace aor
