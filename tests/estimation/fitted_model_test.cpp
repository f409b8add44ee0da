// The fitted models: new points against the brute force, the fitted set scored as new points
// against the fitted runs, and the neighbour index's rule.
#include "estimation/fitted_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation/neighbor_index.h"
#include "estimation/weighted_angles.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

using testing::randomPoints;

std::vector<double> scoreValues(const ScoreList& scores) {
  std::vector<double> values;
  for (const IndexedValue& s : scores) {
    values.push_back(s.value);
  }
  return values;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k])) {
      return false;
    }
  }
  return true;
}

bool sameResult(const MethodResult& a, const MethodResult& b) {
  return sameBits(a.firstMoments, b.firstMoments) && sameBits(a.secondMoments, b.secondMoments) &&
         sameBits(scoreValues(a.scores), scoreValues(b.scores));
}

double relativeError(double value, double reference) {
  return std::fabs(value - reference) / std::max(std::fabs(reference), 1e-300);
}

// The reference rows with one more row, the query, after them: the plain form then takes the
// query as its point n.
PointMatrix withQuery(const PointMatrix& reference, const double* query) {
  PointMatrix all(reference.rows + 1, reference.cols);
  std::copy(reference.values.begin(), reference.values.end(), all.values.begin());
  std::copy(query, query + reference.cols, all.row(reference.rows));
  return all;
}

ModelSpec weightedSpec(int32_t neighbors, int32_t threads) {
  ModelSpec spec;
  spec.method = ModelMethod::kWeighted;
  spec.shape.neighborCount = neighbors;
  spec.shape.threadCount = threads;
  return spec;
}

struct QueryCase {
  std::string name;
  PointMatrix reference;
  PointMatrix queries;
};

PointMatrix rowsOf(int32_t cols, const std::vector<double>& values) {
  PointMatrix points(static_cast<int32_t>(values.size()) / cols, cols);
  std::copy(values.begin(), values.end(), points.values.begin());
  return points;
}

std::vector<QueryCase> queryCases() {
  std::vector<QueryCase> cases;
  cases.push_back({"three points in the plane", rowsOf(2, {0, 0, 1, 0, 0, 2}),
                   rowsOf(2, {0.5, 0.5, 3, -1, 0, 0})});
  PointMatrix copies = randomPoints(30, 4, 41);
  for (int32_t r = 10; r < 22; ++r) {  // twelve copies of row 3, more than most k below
    std::copy(copies.row(3), copies.row(4), copies.row(r));
  }
  PointMatrix copyQueries = randomPoints(6, 4, 42);
  std::copy(copies.row(3), copies.row(4), copyQueries.row(0));  // equal to the copied point
  std::copy(copies.row(7), copies.row(8), copyQueries.row(1));  // equal to a single point
  cases.push_back({"duplicated reference rows", copies, copyQueries});
  cases.push_back({"d = 1", randomPoints(9, 1, 43), randomPoints(5, 1, 44)});
  cases.push_back({"d > n", randomPoints(6, 15, 45), randomPoints(4, 15, 46)});
  PointMatrix lowDimension = randomPoints(80, 3, 47);
  PointMatrix lowQueries = randomPoints(7, 3, 48);
  std::copy(lowDimension.row(5), lowDimension.row(6), lowQueries.row(2));
  cases.push_back({"80 x 3 (the tree)", lowDimension, lowQueries});
  return cases;
}

// Every query's factor over all pairs of reference points and over its k nearest distinct
// ones, against the two-pass plain form with the query as an extra point.
TEST(WeightedNewPoints, MatchTheTwoPassFormOverTheReferencePairs) {
  for (const QueryCase& c : queryCases()) {
    const int32_t n = c.reference.rows;
    for (const int32_t k : {0, 1, 2, 5, 14, n}) {
      if (k > n) {
        continue;
      }
      SCOPED_TRACE(c.name + ", k " + std::to_string(k));
      const std::unique_ptr<FittedModel> model = fitModel(c.reference, weightedSpec(k, 3));
      const MethodResult result = model->score(c.queries, Exclusion::kNone);
      ASSERT_EQ(result.scores.size(), static_cast<std::size_t>(c.queries.rows));
      for (int32_t q = 0; q < c.queries.rows; ++q) {
        const PointMatrix all = withQuery(c.reference, c.queries.row(q));
        std::vector<int32_t> others(static_cast<std::size_t>(n));
        for (int32_t r = 0; r < n; ++r) {
          others[static_cast<std::size_t>(r)] = r;
        }
        if (k > 0) {
          others = nearestDistinctPlain(c.reference, c.queries.row(q), -1, k);
          // Only points that differ from the query are neighbours: k of them when there are.
          int32_t distinct = 0;
          for (int32_t r = 0; r < n; ++r) {
            distinct += std::equal(c.queries.row(q), c.queries.row(q) + c.reference.cols,
                                   c.reference.row(r))
                            ? 0
                            : 1;
          }
          EXPECT_EQ(others.size(), static_cast<std::size_t>(std::min(k, distinct)));
        }
        const WeightedMoments plain = weightedMomentsPlain(all, n, others);
        const auto at = static_cast<std::size_t>(q);
        if (std::isnan(plain.score)) {
          EXPECT_TRUE(std::isnan(result.scores[at].value)) << "query " << q;
          continue;
        }
        // Errors on the scale of the factor, at most 1 / |a|^2 for the nearest listed point (a
        // mean of 0 is formed to a rounding of that).
        double nearest = INFINITY;
        for (const int32_t r : others) {
          double squared = 0.0;
          for (int32_t col = 0; col < c.reference.cols; ++col) {
            const double e = c.reference.row(r)[col] - c.queries.row(q)[col];
            squared += e * e;
          }
          nearest = squared > 0.0 ? std::min(nearest, squared) : nearest;
        }
        const double scale = 1.0 / nearest;
        EXPECT_LE(std::fabs(result.firstMoments[at] - plain.first), 1e-12 * scale) << "query " << q;
        EXPECT_LE(std::fabs(result.secondMoments[at] - plain.second), 1e-12 * scale * scale)
            << "query " << q;
        if (plain.score > 1e-6 * scale * scale) {
          EXPECT_LE(relativeError(result.scores[at].value, plain.score), 1e-11) << "query " << q;
        } else {
          EXPECT_LE(std::fabs(result.scores[at].value - plain.score), 1e-12 * scale * scale)
              << "query " << q;
        }
      }
    }
  }
}

// A query equal to a reference point is that point with its own copy left out: its values
// are the fitted point's to the bit, also when the point has copies, and the point with twelve
// copies and k = 10 still has ten directions (it had none when its copies took its places).
TEST(WeightedNewPoints, AQueryEqualToAReferencePointGetsItsFittedValues) {
  const QueryCase c = queryCases()[1];
  for (const int32_t k : {0, 10}) {
    SCOPED_TRACE("k " + std::to_string(k));
    const std::unique_ptr<FittedModel> model = fitModel(c.reference, weightedSpec(k, 2));
    const MethodResult fitted = model->score(c.reference, Exclusion::kOwnIndex);
    const MethodResult asNew = model->score(c.queries, Exclusion::kNone);
    for (const auto& [query, point] : {std::pair{0, 3}, std::pair{1, 7}}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(asNew.scores[static_cast<std::size_t>(query)].value),
                std::bit_cast<uint64_t>(fitted.scores[static_cast<std::size_t>(point)].value))
          << query;
    }
    EXPECT_FALSE(std::isnan(fitted.scores[3].value));
    EXPECT_FALSE(std::isnan(fitted.scores[15].value));
  }
}

struct FittedRun {
  std::string name;
  ModelSpec spec;
  std::function<MethodResult(const PointMatrix&, int32_t threads)> run;
};

// The fitted set scored as new points gives the fitted run's bytes, for every method that fits
// a model and any team; a second scoring of the same model gives them again.
TEST(FittedModels, FittedSetAsNewPointsGivesTheFittedRunToTheBit) {
  PointMatrix points = randomPoints(140, 5, 51);
  PointMatrix withCopy = points;
  std::copy(withCopy.row(4), withCopy.row(5), withCopy.row(90));
  ModelSpec pairs;
  pairs.method = ModelMethod::kPairs;
  pairs.shape.projectionCount = 24;
  pairs.seed = 9;
  ModelSpec exact;
  exact.method = ModelMethod::kExact;
  const std::vector<FittedRun> runs{
      {"exact", exact, [](const PointMatrix& p, int32_t t) { return computeExactMoments(p, t); }},
      {"pairs", pairs,
       [](const PointMatrix& p, int32_t t) {
         RunShape shape;
         shape.pointCount = p.rows;
         shape.dimension = p.cols;
         shape.projectionCount = 24;
         shape.threadCount = t;
         return estimateByPairs(p, shape, 9, ProjectionKind::kOrthogonal);
       }},
      {"weighted", weightedSpec(0, 1),
       [](const PointMatrix& p, int32_t t) { return computeWeightedMoments(p, t); }},
      {"weighted, 12 neighbours", weightedSpec(12, 1),
       [](const PointMatrix& p, int32_t t) { return computeNeighborWeightedMoments(p, 12, t); }},
  };
  for (const FittedRun& run : runs) {
    // Pairs: general position (a copy gives equal projected values, where the fitted count's
    // tie rule and the new points' differ).
    for (const PointMatrix* set : {&points, &withCopy}) {
      if (run.spec.method == ModelMethod::kPairs && set == &withCopy) {
        continue;
      }
      SCOPED_TRACE(run.name + (set == &withCopy ? ", with a copy" : ""));
      const MethodResult fitted = run.run(*set, 2);
      for (const int32_t threads : {1, 4}) {
        ModelSpec spec = run.spec;
        spec.shape.threadCount = threads;
        const std::unique_ptr<FittedModel> model = fitModel(*set, spec);
        EXPECT_TRUE(sameResult(model->score(*set, Exclusion::kNone), fitted)) << threads;
        EXPECT_TRUE(sameResult(model->score(*set, Exclusion::kOwnIndex), fitted)) << threads;
        EXPECT_TRUE(sameResult(model->score(*set, Exclusion::kNone), fitted)) << threads;
        // A few of the points as a batch of their own (pairs counts so few by bits).
        PointMatrix few(20, set->cols);
        std::copy(set->row(80), set->row(100), few.row(0));
        const MethodResult batch = model->score(few, Exclusion::kNone);
        for (std::size_t q = 0; q < 20; ++q) {
          EXPECT_EQ(std::bit_cast<uint64_t>(batch.scores[q].value),
                    std::bit_cast<uint64_t>(fitted.scores[80 + q].value))
              << threads << " threads, point " << 80 + q;
        }
      }
    }
  }
}

// A share of the queries computes those alone, to the same bits; the own-index rule is only
// for the reference rows themselves.
TEST(FittedModels, QuerySharesAndTheOwnIndexRule) {
  const PointMatrix reference = randomPoints(40, 4, 61);
  const PointMatrix queries = randomPoints(25, 4, 62);
  for (const int32_t k : {0, 6}) {
    const std::unique_ptr<FittedModel> model = fitModel(reference, weightedSpec(k, 3));
    const MethodResult whole = model->score(queries, Exclusion::kNone);
    ScoringHooks hooks;
    hooks.queryShare.points = WorkRange{5, 17};
    const MethodResult part = model->score(queries, Exclusion::kNone, hooks);
    for (std::size_t q = 0; q < whole.scores.size(); ++q) {
      const bool inShare = q >= 5 && q < 17;
      EXPECT_EQ(std::bit_cast<uint64_t>(part.scores[q].value),
                std::bit_cast<uint64_t>(inShare ? whole.scores[q].value : 0.0))
          << q;
    }
    EXPECT_THROW((void)model->score(queries, Exclusion::kOwnIndex), std::logic_error);
  }
}

// A model's bytes are what it keeps beyond the reference: pairs its directions and order
// table, weighted with neighbours its index (its search and the reference's row order), exact
// and all-pairs weighted nothing.
TEST(FittedModels, BytesCountWhatTheModelKeeps) {
  const PointMatrix reference = randomPoints(90, 6, 81);
  ModelSpec pairs;
  pairs.method = ModelMethod::kPairs;
  pairs.shape.projectionCount = 30;
  EXPECT_EQ(fitModel(reference, pairs)->bytes(),
            std::size_t{30} * 6 * sizeof(double) + std::size_t{30} * 90 * sizeof(int32_t));
  ModelSpec exact;
  exact.method = ModelMethod::kExact;
  EXPECT_EQ(fitModel(reference, exact)->bytes(), 0U);
  EXPECT_EQ(fitModel(reference, weightedSpec(0, 1))->bytes(), 0U);
  RunShape shape;
  shape.pointCount = 90;
  shape.dimension = 6;
  // The search, and the reference's row order (one index per point); no point has copies.
  EXPECT_EQ(fitModel(reference, weightedSpec(7, 1))->bytes(),
            neighborSearchBytes(shape) + std::size_t{90} * sizeof(int32_t));
}

// The index's rule against its plain form in both searches and both forms (one point, a
// block of the reference's own points), with a point that has more copies than k, asked for
// as many neighbours as the index was built for, fewer and more.
TEST(NeighborIndexRule, LeavesOutCoincidentPointsInEverySearch) {
  PointMatrix points = randomPoints(150, 12, 71);
  for (int32_t r = 100; r < 130; ++r) {
    std::copy(points.row(8), points.row(9), points.row(r));
  }
  const PointMatrix queries = randomPoints(5, 12, 72);
  for (const NeighborSearchKind kind :
       {NeighborSearchKind::kTree, NeighborSearchKind::kBruteForce}) {
    for (const int32_t k : {1, 10, 40}) {
      SCOPED_TRACE(std::to_string(k) + (kind == NeighborSearchKind::kTree ? " tree" : " brute"));
      const std::unique_ptr<NeighborIndex> index = makeExactNeighborIndex(points, k, kind);
      EXPECT_TRUE(index->isExact());
      NeighborIndexScratch scratch;
      std::vector<int32_t> list;
      // Fewer neighbours than the index was built for (the group's list found at the fit,
      // cut), and more (searched past the copies).
      for (const int32_t asked : {k, k / 2, k + 5}) {
        for (const int32_t p : {8, 100, 129, 3}) {
          index->nearestDistinct(points.row(p), p, asked, list, scratch);
          EXPECT_EQ(list, nearestDistinctPlain(points, points.row(p), p, asked))
              << p << " " << asked;
          index->nearestDistinct(points.row(p), -1, asked, list, scratch);
          EXPECT_EQ(list, nearestDistinctPlain(points, points.row(p), -1, asked))
              << p << " " << asked;
        }
      }
      for (int32_t q = 0; q < queries.rows; ++q) {
        index->nearestDistinct(queries.row(q), -1, k, list, scratch);
        EXPECT_EQ(list, nearestDistinctPlain(points, queries.row(q), -1, k)) << q;
      }
      std::vector<std::vector<int32_t>> lists;
      index->nearestDistinctOfBlock(90, 45, k, lists, scratch);
      for (int32_t i = 0; i < 45; ++i) {
        EXPECT_EQ(lists[static_cast<std::size_t>(i)],
                  nearestDistinctPlain(points, points.row(90 + i), 90 + i, k))
            << 90 + i;
      }
    }
  }
}

}  // namespace
}  // namespace aor
