// The exact criterion against a long-double brute force, its coincident points and its
// independence from the team size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

using testing::randomPoints;

struct ReferenceMoments {
  long double mean;
  long double variance;
  long double meanSquare;
};

// Every point's moments in long double, the straightforward way: all pairs of other points
// that differ from it, the angle of the normalised differences, a two-pass variance.
std::vector<ReferenceMoments> referenceMoments(const PointMatrix& points) {
  const int32_t n = points.rows;
  const int32_t d = points.cols;
  std::vector<ReferenceMoments> result;
  for (int32_t p = 0; p < n; ++p) {
    std::vector<std::vector<long double>> units;
    for (int32_t q = 0; q < n; ++q) {
      std::vector<long double> u(static_cast<std::size_t>(d));
      long double length = 0.0L;
      for (int32_t c = 0; c < d; ++c) {
        u[static_cast<std::size_t>(c)] =
            static_cast<long double>(points.at(q, c)) - static_cast<long double>(points.at(p, c));
        length += u[static_cast<std::size_t>(c)] * u[static_cast<std::size_t>(c)];
      }
      if (q == p || length == 0.0L) {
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
        for (std::size_t c = 0; c < static_cast<std::size_t>(d); ++c) {
          difference += (units[q][c] - units[r][c]) * (units[q][c] - units[r][c]);
          sum += (units[q][c] + units[r][c]) * (units[q][c] + units[r][c]);
        }
        angles.push_back(2.0L * std::atan2(std::sqrt(difference), std::sqrt(sum)));
      }
    }
    if (angles.empty()) {
      constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
      result.push_back({kNaN, kNaN, kNaN});
      continue;
    }
    long double total = 0.0L;
    for (long double a : angles) {
      total += a;
    }
    const long double mean = total / static_cast<long double>(angles.size());
    long double deviations = 0.0L;
    long double squares = 0.0L;
    for (long double a : angles) {
      deviations += (a - mean) * (a - mean);
      squares += a * a;
    }
    const auto count = static_cast<long double>(angles.size());
    result.push_back({mean, deviations / count, squares / count});
  }
  return result;
}

struct ExactResult {
  FirstMomentSums first;
  SketchSums second;
  ScoreList scores;
};

ExactResult exact(const PointMatrix& points, int32_t threads) {
  ExactResult result;
  computeExactAngleMoments(result.first, result.second, result.scores, points, threads);
  return result;
}

struct ShapeCase {
  std::string name;
  PointMatrix points;
};

// Agreement within 1e-12 of the reference, relative to the value, plus what the rounding of
// the inputs' directions allows: each angle is formed from unit vectors rounded to double, so
// it can be off by a few 1e-16 rad however small it is (a point at the end of a line in
// double coordinates sees angles of that size instead of 0), and a squared angle by twice
// that times the angle. The variance, which can be far below the mean squared angle, is held
// to 1e-12 of the larger of itself and 1e-3 of the mean squared angle.
void expectMatchesReference(const PointMatrix& points, const ExactResult& result) {
  const std::vector<ReferenceMoments> reference = referenceMoments(points);
  ASSERT_EQ(result.scores.size(), reference.size());
  for (std::size_t p = 0; p < reference.size(); ++p) {
    const ReferenceMoments& want = reference[p];
    ASSERT_EQ(result.scores[p].index, static_cast<int32_t>(p));
    if (std::isnan(want.mean)) {
      EXPECT_TRUE(std::isnan(result.first[p]) && std::isnan(result.scores[p].value)) << p;
      continue;
    }
    const long double angleRounding = 1e-15L;
    const long double squareRounding = 2.0L * angleRounding * want.mean + 1e-30L;
    const auto close = [](double got, long double expected, long double allowed) {
      return std::fabs(static_cast<long double>(got) - expected) <= allowed;
    };
    EXPECT_TRUE(close(result.first[p], want.mean, 1e-12L * want.mean + angleRounding))
        << "point " << p << ": " << result.first[p] << " vs " << static_cast<double>(want.mean);
    EXPECT_TRUE(close(result.second[p], want.meanSquare, 1e-12L * want.meanSquare + squareRounding))
        << "point " << p << ": " << result.second[p] << " vs "
        << static_cast<double>(want.meanSquare);
    const long double varianceScale = std::max(want.variance, want.meanSquare * 1e-3L);
    EXPECT_TRUE(
        close(result.scores[p].value, want.variance, 1e-12L * varianceScale + squareRounding))
        << "point " << p << ": " << result.scores[p].value << " vs "
        << static_cast<double>(want.variance);
  }
}

void PrintTo(const ShapeCase& shape, std::ostream* out) {
  *out << shape.name;
}

class ExactAnglesShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ExactAnglesShapes, MatchesTheLongDoubleReference) {
  const PointMatrix& points = GetParam().points;
  expectMatchesReference(points, exact(points, 3));
}

PointMatrix fromRows(const std::vector<std::vector<double>>& rows) {
  PointMatrix points(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::copy(rows[r].begin(), rows[r].end(), points.row(static_cast<int32_t>(r)));
  }
  return points;
}

// Points on one line through (1, 2, 3) in direction (0.3, -0.7, 0.2), at irregular steps: every
// angle is 0 or pi, and the ends see only 0.
PointMatrix collinear() {
  std::vector<std::vector<double>> rows;
  for (double s : {0.0, 1.0, 2.5, -3.0, 7.25, 0.125, -0.5}) {
    rows.push_back({1.0 + 0.3 * s, 2.0 - 0.7 * s, 3.0 + 0.2 * s});
  }
  return fromRows(rows);
}

// Two pairs of coincident points among others, and a tight cluster far out.
PointMatrix withCoincidentPoints() {
  PointMatrix points = randomPoints(23, 4, 17);
  std::copy(points.row(3), points.row(4), points.row(11));
  std::copy(points.row(3), points.row(4), points.row(19));
  std::copy(points.row(0), points.row(1), points.row(22));
  return points;
}

// Nearly equal directions: the angles are of order 1e-9, where acos of a rounded cosine
// would be off by its whole size.
PointMatrix narrowCone() {
  PointMatrix points = randomPoints(12, 5, 29);
  for (int32_t p = 1; p < points.rows; ++p) {
    points.at(p, 0) = 1e9 + points.at(p, 0);
  }
  return points;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExactAnglesShapes,
                         ::testing::Values(ShapeCase{"three_points_plane", randomPoints(3, 2, 1)},
                                           ShapeCase{"d1", randomPoints(9, 1, 2)},
                                           ShapeCase{"d2", randomPoints(31, 2, 3)},
                                           ShapeCase{"d7_odd_count", randomPoints(45, 7, 4)},
                                           ShapeCase{"d30_wide", randomPoints(20, 30, 5)},
                                           ShapeCase{"collinear", collinear()},
                                           ShapeCase{"coincident", withCoincidentPoints()},
                                           ShapeCase{"narrow_cone", narrowCone()}),
                         [](const ::testing::TestParamInfo<ShapeCase>& item) {
                           return item.param.name;
                         });

TEST(ExactAngles, PointWithFewerThanTwoDistinctOthersHasNaNMoments) {
  // Points 0, 1, 2 coincide; point 3 is elsewhere: each of 0..2 sees one other direction.
  const PointMatrix points = fromRows({{1, 1}, {1, 1}, {1, 1}, {4, 5}});
  const ExactResult result = exact(points, 2);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_TRUE(std::isnan(result.first[p])) << p;
    EXPECT_TRUE(std::isnan(result.second[p])) << p;
    EXPECT_TRUE(std::isnan(result.scores[p].value)) << p;
  }
  // Point 3 sees three equal directions: three pairs at angle 0.
  EXPECT_EQ(result.first[3], 0.0);
  EXPECT_EQ(result.scores[3].value, 0.0);
}

TEST(ExactAngles, RightAngleAndStraightAngleExactly) {
  // From point 0: points 1 and 2 at a right angle, 3 opposite to 1.
  const PointMatrix points = fromRows({{0, 0}, {2, 0}, {0, 3}, {-5, 0}});
  const ExactResult result = exact(points, 1);
  const double pi = std::acos(-1.0);
  // Pairs (1,2): pi/2, (1,3): pi, (2,3): pi/2.
  EXPECT_DOUBLE_EQ(result.first[0], (pi / 2 + pi + pi / 2) / 3);
}

// Angles do not depend on the scale. Coordinates near 1e200 have differences whose squares
// overflow, near 1e-200 squares that underflow to 0: only the scaling of each difference by
// its largest coordinate keeps its length finite and nonzero. A power-of-two scale is exact
// in every step, so there the moments are the unscaled ones bit for bit; a decimal scale
// rounds every coordinate, so there they agree within a few roundings per angle.
TEST(ExactAngles, ScaledShapesGiveTheUnscaledMoments) {
  struct Case {
    const char* what;
    double scale;
    double tolerance;  // relative; 0 for the same bits
  };
  const Case cases[] = {
      {"1e200", 1e200, 1e-12},
      {"1e-200", 1e-200, 1e-12},
      {"2^900", 0x1p900, 0.0},
      {"2^-900", 0x1p-900, 0.0},
  };
  const PointMatrix unscaled = randomPoints(17, 4, 61);
  const ExactResult want = exact(unscaled, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointMatrix points = unscaled;
    for (double& x : points.values) {
      x *= c.scale;
    }
    const ExactResult got = exact(points, 2);
    ASSERT_EQ(got.scores.size(), want.scores.size());
    for (std::size_t p = 0; p < want.scores.size(); ++p) {
      // The variance is held relative to the mean squared angle, of which it is a part.
      const double scale = want.second[p];
      EXPECT_NEAR(got.first[p], want.first[p], c.tolerance * want.first[p]) << "point " << p;
      EXPECT_NEAR(got.second[p], want.second[p], c.tolerance * scale) << "point " << p;
      EXPECT_NEAR(got.scores[p].value, want.scores[p].value, c.tolerance * scale) << "point " << p;
    }
  }
}

TEST(ExactAngles, BitForBitTheSameForAnyTeamSize) {
  const PointMatrix points = randomPoints(70, 6, 41);
  const ExactResult one = exact(points, 1);
  for (int32_t threads : {2, 5}) {
    const ExactResult many = exact(points, threads);
    ASSERT_EQ(many.scores.size(), one.scores.size());
    for (std::size_t p = 0; p < one.scores.size(); ++p) {
      EXPECT_EQ(many.first[p], one.first[p]) << threads << " threads, point " << p;
      EXPECT_EQ(many.second[p], one.second[p]) << threads << " threads, point " << p;
      EXPECT_EQ(many.scores[p].value, one.scores[p].value) << threads << " threads, point " << p;
    }
  }
}

}  // namespace
}  // namespace aor
