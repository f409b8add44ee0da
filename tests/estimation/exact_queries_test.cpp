// The exact criterion for new points: against a long-double brute force over the reference's
// pairs, and the fitted set scored as new points giving the fitted moments to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation/exact_queries.h"
#include "estimation_fixtures.h"
#include "test_support.h"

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

struct Expected {
  long double mean;
  long double variance;
};

// The query's angle at itself over every pair of reference points that differ from it, in
// long double: normalised differences, the atan2 angle, a two-pass variance.
Expected bruteForce(const PointMatrix& reference, const double* query) {
  const int32_t d = reference.cols;
  std::vector<std::vector<long double>> units;
  for (int32_t q = 0; q < reference.rows; ++q) {
    std::vector<long double> u(static_cast<std::size_t>(d));
    long double length = 0.0L;
    for (int32_t c = 0; c < d; ++c) {
      const long double e = static_cast<long double>(reference.at(q, c)) - query[c];
      u[static_cast<std::size_t>(c)] = e;
      length += e * e;
    }
    if (length == 0.0L) {
      continue;
    }
    for (long double& x : u) {
      x /= std::sqrt(length);
    }
    units.push_back(u);
  }
  std::vector<long double> angles;
  for (std::size_t q = 0; q < units.size(); ++q) {
    for (std::size_t r = q + 1; r < units.size(); ++r) {
      long double difference = 0.0L;
      long double sum = 0.0L;
      for (std::size_t c = 0; c < units[q].size(); ++c) {
        difference += (units[q][c] - units[r][c]) * (units[q][c] - units[r][c]);
        sum += (units[q][c] + units[r][c]) * (units[q][c] + units[r][c]);
      }
      angles.push_back(2.0L * std::atan2(std::sqrt(difference), std::sqrt(sum)));
    }
  }
  if (angles.empty()) {
    constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
    return {kNaN, kNaN};
  }
  long double total = 0.0L;
  for (long double a : angles) {
    total += a;
  }
  const long double mean = total / static_cast<long double>(angles.size());
  long double deviations = 0.0L;
  for (long double a : angles) {
    deviations += (a - mean) * (a - mean);
  }
  return {mean, deviations / static_cast<long double>(angles.size())};
}

struct QueryCase {
  std::string name;
  PointMatrix reference;
  PointMatrix queries;
};

void PrintTo(const QueryCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<QueryCase> queryCases() {
  const PointMatrix reference = randomPoints(9, 3, 5);
  std::vector<std::vector<double>> queryRows = {{0.1, -0.2, 0.3}, {2.0, 2.0, -2.0}};
  queryRows.push_back({reference.at(4, 0), reference.at(4, 1), reference.at(4, 2)});
  // Two reference points at the same place, and a query there: both are left out.
  const PointMatrix doubled =
      fromRows({{0, 0}, {1, 0}, {1, 0}, {0, 2}, {-1, -1}, {3, 0.5}, {0.25, 0.75}});
  // A reference of one distinct point besides the query's place: no pair is left.
  const PointMatrix lonely = fromRows({{1, 1}, {1, 1}, {0, 0}, {0, 0}});
  return {
      {"random reference with a far query and a reference point", reference, fromRows(queryRows)},
      {"coincident reference points", doubled, fromRows({{1, 0}, {0.5, 0.5}, {1, 0}})},
      {"one coordinate", fromRows({{0}, {1}, {2.5}, {-3}, {7.25}, {0.125}}),
       fromRows({{1}, {0.5}, {-10}, {0.125}})},
      {"fewer than two distinct reference points", lonely, fromRows({{1, 1}, {0, 0}, {5, 5}})},
  };
}

class ExactQueryShapes : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ExactQueryShapes, MatchBruteForceOverTheReferencePairs) {
  const QueryCase& c = GetParam();
  FirstMomentSums first;
  SecondMoments second;
  ScoreList scores;
  computeExactQueryMoments(first, second, scores, c.reference, c.queries, 3);
  ASSERT_EQ(scores.size(), static_cast<std::size_t>(c.queries.rows));
  for (int32_t k = 0; k < c.queries.rows; ++k) {
    const auto at = static_cast<std::size_t>(k);
    const Expected want = bruteForce(c.reference, c.queries.row(k));
    ASSERT_EQ(scores[at].index, k);
    if (std::isnan(want.mean)) {
      EXPECT_TRUE(std::isnan(first[at]) && std::isnan(second[at]) && std::isnan(scores[at].value))
          << "query " << k;
      continue;
    }
    const long double meanSquare = want.variance + want.mean * want.mean;
    const auto near = [](double got, long double expected, long double scale) {
      return std::fabs(static_cast<long double>(got) - expected) <= 1e-12L * scale + 1e-15L;
    };
    EXPECT_TRUE(near(first[at], want.mean, want.mean)) << k << ": " << first[at];
    EXPECT_TRUE(near(second[at], meanSquare, meanSquare)) << k << ": " << second[at];
    EXPECT_TRUE(near(scores[at].value, want.variance, std::max(want.variance, meanSquare * 1e-3L)))
        << k << ": " << scores[at].value;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactQueryShapes, ::testing::ValuesIn(queryCases()),
                         [](const ::testing::TestParamInfo<QueryCase>& item) {
                           return aor::testing::testNameFrom(item.param.name);
                         });

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> values(const ScoreList& scores) {
  std::vector<double> out;
  for (const IndexedValue& s : scores) {
    out.push_back(s.value);
  }
  return out;
}

// Scoring the fitted set as new points leaves each point's own copy out as a coincident
// point, so every point has its fitted pairs in their fitted order: the same bits, for any
// team size and any share of the queries.
TEST(ExactQueries, FittedSetAsNewPointsGivesTheFittedMomentsToTheBit) {
  PointMatrix points = randomPoints(37, 6, 11);
  std::copy(points.row(3), points.row(4), points.row(20));  // a coincident pair as well
  FirstMomentSums fittedFirst;
  SecondMoments fittedSecond;
  ScoreList fittedScores;
  computeExactAngleMoments(fittedFirst, fittedSecond, fittedScores, points, 2);
  for (const int32_t threads : {1, 4}) {
    FirstMomentSums first;
    SecondMoments second;
    ScoreList scores;
    computeExactQueryMoments(first, second, scores, points, points, threads);
    EXPECT_TRUE(sameBits(first, fittedFirst)) << threads;
    EXPECT_TRUE(sameBits(second, fittedSecond)) << threads;
    EXPECT_TRUE(sameBits(values(scores), values(fittedScores))) << threads;
  }
  // A share computes its queries alone, to the same bits, and leaves the others 0.
  FirstMomentSums first;
  SecondMoments second;
  ScoreList scores;
  computeExactQueryMoments(first, second, scores, points, points, 3, WorkRange{10, 25});
  for (std::size_t k = 0; k < first.size(); ++k) {
    const bool inShare = k >= 10 && k < 25;
    EXPECT_EQ(first[k], inShare ? fittedFirst[k] : 0.0) << k;
    EXPECT_EQ(scores[k].value, inShare ? fittedScores[k].value : 0.0) << k;
  }
}

}  // namespace
}  // namespace aor
