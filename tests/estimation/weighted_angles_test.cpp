// The distance-weighted angle factor: the plain two-pass form against a case worked by hand,
// the fast form against the plain one on the hard cases, its scaling, coincident points and
// its independence from the team size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "estimation/nearest_neighbors.h"
#include "estimation/neighbor_index.h"
#include "estimation/weighted_angles.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

using testing::randomPoints;

struct FastResult {
  FirstMomentSums first;
  SecondMoments second;
  ScoreList scores;
};

FastResult runFast(const PointMatrix& points, int32_t threads, WorkRange share = {}) {
  FastResult result;
  computeWeightedAngleMoments(result.first, result.second, result.scores, points, threads, share);
  return result;
}

FastResult runNeighbors(const PointMatrix& points, int32_t k, int32_t threads,
                        WorkRange share = {}) {
  FastResult result;
  computeNeighborWeightedAngleMoments(result.first, result.second, result.scores, points, k,
                                      threads, share);
  return result;
}

double relativeError(double value, double reference) {
  if (value == reference) {
    return 0.0;
  }
  return std::fabs(value - reference) / std::fabs(reference);
}

TEST(WeightedAngles, PlainFormMatchesACaseWorkedByHand) {
  // From p = (0, 0): q = (1, 0), r = (0, 2), s = (2, 0).
  // f_qr = 0 (w = 1/2), f_qs = 2 / 4 (w = 1/2), f_rs = 0 (w = 1/4): sum w = 5/4,
  // mu = (1/4) / (5/4) = 0.2, second = (1/8) / (5/4) = 0.1, variance = 0.1 - 0.04 = 0.06.
  PointMatrix points(4, 2);
  points.values = {0, 0, 1, 0, 0, 2, 2, 0};
  const WeightedMoments plain = weightedMomentsPlain(points, 0);
  EXPECT_NEAR(plain.first, 0.2, 1e-15);
  EXPECT_NEAR(plain.second, 0.1, 1e-15);
  EXPECT_NEAR(plain.score, 0.06, 1e-15);
  const FastResult fast = runFast(points, 1);
  EXPECT_NEAR(fast.first[0], 0.2, 1e-15);
  EXPECT_NEAR(fast.second[0], 0.1, 1e-15);
  EXPECT_NEAR(fast.scores[0].value, 0.06, 1e-15);
}

// The data sets on which the fast form's sums could lose digits, each with the largest
// relative error it may show against the plain form in the score and the first moment.
struct HardCase {
  std::string name;
  std::function<PointMatrix()> make;
  double scoreBound;
};

PointMatrix nearDuplicates() {
  // 150 points in 3-d, of which 80 (more than the heavy set) lie within 1e-7 of point 0 and
  // point 1 within 1e-12.
  PointMatrix points = randomPoints(150, 3, 21);
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  for (int32_t p = 1; p <= 80; ++p) {
    const double size = p == 1 ? 1e-12 : 1e-7;
    for (int32_t c = 0; c < 3; ++c) {
      points.at(p, c) = points.at(0, c) + size * jitter(engine);
    }
  }
  return points;
}

PointMatrix collinear(int32_t dimension) {
  // 130 points on one line, at uneven positions.
  PointMatrix points(130, dimension);
  std::mt19937 engine(8);
  std::uniform_real_distribution<double> position(-3.0, 3.0);
  for (int32_t p = 0; p < points.rows; ++p) {
    const double t = position(engine);
    for (int32_t c = 0; c < dimension; ++c) {
      points.at(p, c) = 0.5 + t * (1.0 + c);
    }
  }
  return points;
}

PointMatrix farOutside() {
  // 120 points in the unit cube in 4-d and two far outside it, at 1e4 and 1e7.
  PointMatrix points = randomPoints(122, 4, 33);
  for (int32_t c = 0; c < 4; ++c) {
    points.at(120, c) = 1e4 + c;
    points.at(121, c) = -1e7 * (c + 1);
  }
  return points;
}

PointMatrix tinyBesideHuge() {
  // 60 points in 3-d within 1e-70 of the origin and 60 near 1e240: the nearest difference of
  // a point sets its problem's scale, so that no weight overflows however far the others lie.
  PointMatrix points = randomPoints(120, 3, 34);
  for (int32_t p = 0; p < points.rows; ++p) {
    for (int32_t c = 0; c < 3; ++c) {
      points.at(p, c) *= p < 60 ? 1e-70 : 1e240;
    }
  }
  return points;
}

PointMatrix scaled(PointMatrix points, int exponent) {
  for (double& x : points.values) {
    x = std::ldexp(x, exponent);
  }
  return points;
}

const std::vector<HardCase>& hardCases() {
  static const std::vector<HardCase> cases{
      {"uniform 40 x 5, Gram alone", [] { return randomPoints(40, 5, 1); }, 1e-12},
      {"uniform 200 x 4", [] { return randomPoints(200, 4, 2); }, 1e-12},
      {"uniform 12 x 30, d > n", [] { return randomPoints(12, 30, 3); }, 1e-12},
      {"uniform 150 x 1, d = 1", [] { return randomPoints(150, 1, 4); }, 1e-12},
      {"near duplicates", nearDuplicates, 1e-12},
      {"collinear 130 x 3", [] { return collinear(3); }, 1e-12},
      {"far outside", farOutside, 1e-12},
      // The scores lie beyond the doubles here (0 and infinity): never NaN.
      {"coordinates near 1e308", [] { return scaled(randomPoints(100, 3, 6), 1020); }, 1e-12},
      {"coordinates near 1e-300", [] { return scaled(randomPoints(100, 3, 7), -1000); }, 1e-12},
      {"points at 1e-70 beside points at 1e240", tinyBesideHuge, 1e-12},
  };
  return cases;
}

TEST(WeightedAngles, FastFormFollowsThePlainFormOnHardCases) {
  for (const HardCase& hardCase : hardCases()) {
    SCOPED_TRACE(hardCase.name);
    const PointMatrix points = hardCase.make();
    const FastResult fast = runFast(points, 2);
    double worstScore = 0.0;
    double worstFirst = 0.0;
    for (int32_t p = 0; p < points.rows; ++p) {
      const WeightedMoments plain = weightedMomentsPlain(points, p);
      const auto at = static_cast<std::size_t>(p);
      // Never NaN; infinite only where the value itself lies beyond the doubles.
      ASSERT_FALSE(std::isnan(fast.scores[at].value)) << "point " << p;
      if (plain.score == 0.0) {
        // Collinear data in one direction from p: every f equal, no variance.
        EXPECT_LE(fast.scores[at].value, 1e-12 * plain.second) << "point " << p;
        continue;
      }
      worstScore = std::max(worstScore, relativeError(fast.scores[at].value, plain.score));
      worstFirst = std::max(worstFirst, relativeError(fast.first[at], plain.first));
    }
    std::printf("%-32s max relative error: score %.2e, first moment %.2e\n", hardCase.name.c_str(),
                worstScore, worstFirst);
    EXPECT_LE(worstScore, hardCase.scoreBound);
    EXPECT_LE(worstFirst, hardCase.scoreBound);
  }
}

TEST(WeightedAngles, ScalingByAPowerOfTwoScalesTheResultsExactly) {
  const PointMatrix points = randomPoints(90, 3, 11);
  const FastResult base = runFast(points, 1);
  for (const int exponent : {-200, 7, 250}) {
    SCOPED_TRACE(exponent);
    const FastResult other = runFast(scaled(points, exponent), 1);
    for (std::size_t p = 0; p < base.scores.size(); ++p) {
      EXPECT_EQ(other.first[p], std::ldexp(base.first[p], -2 * exponent));
      EXPECT_EQ(other.scores[p].value, std::ldexp(base.scores[p].value, -4 * exponent));
    }
  }
}

TEST(WeightedAngles, CoincidentPointsAreLeftOutAndTooFewGiveNaN) {
  // Points 0 and 1 coincide; 2 lies elsewhere, 3 and 4 coincide with it: from 0 the only
  // other distinct points are 2, 3, 4 (one place), from 2 the points 0, 1 (one place).
  PointMatrix twoPlaces(5, 2);
  twoPlaces.values = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
  const FastResult fast = runFast(twoPlaces, 1);
  for (int32_t p = 0; p < 5; ++p) {
    // Pairs of other points at one place: f = 1 / |a|^2 for all, variance 0.
    EXPECT_EQ(fast.scores[static_cast<std::size_t>(p)].value, 0.0) << p;
    EXPECT_EQ(weightedMomentsPlain(twoPlaces, p).score, 0.0) << p;
  }
  PointMatrix allSame(3, 2);
  allSame.values = {4, 4, 4, 4, 4, 4};
  const FastResult same = runFast(allSame, 1);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_TRUE(std::isnan(same.scores[p].value));
    EXPECT_TRUE(std::isnan(same.first[p]));
    EXPECT_TRUE(std::isnan(weightedMomentsPlain(allSame, static_cast<int32_t>(p)).score));
  }
  // A duplicate of a point changes the other points' factors only by adding its pairs; the
  // duplicate pair itself is left out of both copies' moments.
  PointMatrix withDuplicate = randomPoints(30, 3, 12);
  for (int32_t c = 0; c < 3; ++c) {
    withDuplicate.at(1, c) = withDuplicate.at(0, c);
  }
  const FastResult duplicated = runFast(withDuplicate, 1);
  const WeightedMoments plain = weightedMomentsPlain(withDuplicate, 0);
  EXPECT_LE(relativeError(duplicated.scores[0].value, plain.score), 1e-12);
  EXPECT_EQ(duplicated.scores[0].value, duplicated.scores[1].value);
}

TEST(WeightedAngles, SameBitsForAnyTeamSizeAndShare) {
  const PointMatrix points = randomPoints(160, 6, 13);
  const FastResult one = runFast(points, 1);
  const FastResult four = runFast(points, 4);
  const FastResult part = runFast(points, 3, WorkRange{40, 100});
  ASSERT_EQ(one.scores.size(), 160U);
  for (std::size_t p = 0; p < 160; ++p) {
    EXPECT_EQ(one.scores[p].index, static_cast<int32_t>(p));
    EXPECT_EQ(one.scores[p].value, four.scores[p].value);
    EXPECT_EQ(one.first[p], four.first[p]);
    EXPECT_EQ(one.second[p], four.second[p]);
    const bool inside = p >= 40 && p < 100;
    EXPECT_EQ(part.scores[p].value, inside ? one.scores[p].value : 0.0);
    EXPECT_EQ(part.first[p], inside ? one.first[p] : 0.0);
  }
}

// The neighbour form against the plain form over each point's neighbour pairs, in both
// searches' dimensions (the tree at d = 3, brute force at d = 30), with ties and duplicates.
// A point's neighbours are its k nearest others that do not coincide with it: on the grid,
// where many points share a cell, a point's copies are passed over rather than taking up its
// k places and leaving it without directions.
TEST(WeightedAngles, NeighborFormFollowsThePlainFormOverNeighborPairs) {
  PointMatrix ties = randomPoints(120, 2, 21);
  for (double& x : ties.values) {
    x = std::floor(x * 5.0);
  }
  PointMatrix twice = randomPoints(80, 3, 22);
  for (int32_t c = 0; c < 3; ++c) {
    twice.at(40, c) = twice.at(3, c);
  }
  struct NeighborCase {
    std::string name;
    PointMatrix points;
    double bound;
  };
  // Far outside, a = q - p formed in double keeps the unit cube's coordinates to 2^-29 beside
  // 1e7 (the plain form forms it in long double), and the spread of the few f is of that
  // order: the bound is that of the data's rounding, not of the sums.
  const std::vector<NeighborCase> sets{
      {"uniform 150 x 3", randomPoints(150, 3, 23), 1e-12},
      {"uniform 90 x 30", randomPoints(90, 30, 24), 1e-12},
      {"grid 120 x 2, ties", ties, 1e-12},
      {"a duplicate", twice, 1e-12},
      {"far outside", farOutside(), 1e-10},
  };
  for (const auto& [name, points, bound] : sets) {
    for (const int32_t k : {2, 10, 25}) {
      SCOPED_TRACE(name + ", k " + std::to_string(k));
      const FastResult fast = runNeighbors(points, k, 2);
      ASSERT_EQ(fast.scores.size(), static_cast<std::size_t>(points.rows));
      double worst = 0.0;
      for (int32_t p = 0; p < points.rows; ++p) {
        const WeightedMoments plain =
            weightedMomentsPlain(points, p, nearestDistinctPlain(points, points.row(p), p, k));
        const auto at = static_cast<std::size_t>(p);
        if (std::isnan(plain.score)) {
          // Fewer than two points apart from p.
          EXPECT_TRUE(std::isnan(fast.scores[at].value)) << "point " << p;
          continue;
        }
        if (plain.score <= 1e-15 * plain.second) {
          // No variance but rounding: one pair (k = 2), or neighbours in one direction.
          EXPECT_LE(fast.scores[at].value, 1e-12 * plain.second) << "point " << p;
          continue;
        }
        worst = std::max(worst, relativeError(fast.scores[at].value, plain.score));
        worst = std::max(worst, relativeError(fast.first[at], plain.first));
        worst = std::max(worst, relativeError(fast.second[at], plain.second));
      }
      EXPECT_LE(worst, bound);
    }
  }
}

// Point 0 at the origin and `count` points at (2^16, +-x_1, ..., +-x_(d-1)), the x a cyclic
// shift of one list of the integers 1 to 3, with signs that vary: every point lies at the same
// distance from point 0 (their squares sum exactly), in a cone of 2^-15 to 2^-11 about the
// first axis.
PointMatrix equidistantCone(int32_t dimension, int32_t count) {
  PointMatrix points(count + 1, dimension);
  for (int32_t p = 1; p <= count; ++p) {
    points.at(p, 0) = 65536.0;
    for (int32_t c = 1; c < dimension; ++c) {
      const double x = 1.0 + ((c - 1 + p) % (dimension - 1)) % 3;
      points.at(p, c) = (p * 7 + c * 3) % 5 < 2 ? -x : x;
    }
  }
  return points;
}

// Seen from point 0, the f of neighbours at one distance differ only in the second order of
// their angles, by 10^-9 to 10^-7 of f: taken about 0, f's own rounding leaves about 8 digits of
// the score (4.7e-9 to 5.5e-8 relative error here); about the neighbours' mean the rounding is that
// of their small differences, and the score keeps 13 digits or more (at most 7.3e-14). Where the
// distances differ, their spread is of the first order and the data's own rounding (a = q - p, 1 /
// |a|^2) bounds both forms alike.
TEST(WeightedAngles, NeighborFormKeepsTheDigitsOfNeighborsAtOneDistance) {
  for (const auto& [dimension, count] :
       {std::pair{3, 6}, std::pair{10, 8}, std::pair{30, 20}, std::pair{100, 40}}) {
    SCOPED_TRACE(std::to_string(dimension) + " dimensions, " + std::to_string(count) + " points");
    const PointMatrix points = equidistantCone(dimension, count);
    for (const int32_t k : {count / 2, count}) {
      const FastResult fast = runNeighbors(points, k, 2);
      const WeightedMoments plain =
          weightedMomentsPlain(points, 0, nearestNeighborsPlain(points, 0, k));
      ASSERT_GT(plain.score, 0.0);
      EXPECT_LE(relativeError(fast.scores[0].value, plain.score), 1e-12) << "k " << k;
      EXPECT_LE(relativeError(fast.first[0], plain.first), 1e-14) << "k " << k;
    }
  }
}

// All n - 1 neighbours (more than the heavy points) are all pairs: the same bits as the
// all-pairs form. And the same bits for any team size and share.
TEST(WeightedAngles, NeighborFormIsAllPairsAtNMinusOneAndTheSameForAnyTeam) {
  for (const int32_t d : {3, 30}) {
    SCOPED_TRACE(d);
    const PointMatrix points = randomPoints(70, d, 25);
    const FastResult all = runFast(points, 2);
    const FastResult every = runNeighbors(points, points.rows - 1, 3);
    for (std::size_t p = 0; p < all.scores.size(); ++p) {
      EXPECT_EQ(every.scores[p].value, all.scores[p].value);
      EXPECT_EQ(every.first[p], all.first[p]);
      EXPECT_EQ(every.second[p], all.second[p]);
    }
    const FastResult one = runNeighbors(points, 12, 1);
    const FastResult four = runNeighbors(points, 12, 4);
    const FastResult part = runNeighbors(points, 12, 3, WorkRange{20, 50});
    for (std::size_t p = 0; p < one.scores.size(); ++p) {
      EXPECT_EQ(one.scores[p].index, static_cast<int32_t>(p));
      EXPECT_EQ(one.scores[p].value, four.scores[p].value);
      EXPECT_EQ(one.first[p], four.first[p]);
      const bool inside = p >= 20 && p < 50;
      EXPECT_EQ(part.scores[p].value, inside ? one.scores[p].value : 0.0);
    }
  }
}

}  // namespace
}  // namespace aor
