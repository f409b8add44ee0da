// The estimated moments of the angle against brute force over all pairs on a small set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "estimation/methods.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

// Both vectors are indexed by point, with angles in radians. meanSquare averages the squared
// angles and is not the square of mean: angles 1 and 3 give 5, not 4.
struct ExactMoments {
  std::vector<double> mean;
  std::vector<double> meanSquare;
};

// Mean angle and mean squared angle at every point over all unordered pairs of others.
ExactMoments bruteForce(const PointMatrix& points) {
  // Needs at least three points, or there is no pair to divide by, and no two may coincide, or a
  // zero length makes the cosine 0/0.
  const int32_t n = points.rows;
  const int32_t d = points.cols;
  ExactMoments exact{std::vector<double>(static_cast<std::size_t>(n)),
                     std::vector<double>(static_cast<std::size_t>(n))};
  std::vector<double> u(static_cast<std::size_t>(d));
  std::vector<double> v(static_cast<std::size_t>(d));
  for (int32_t p = 0; p < n; ++p) {
    double sum = 0.0;
    double sumSquares = 0.0;
    int64_t pairs = 0;
    for (int32_t q = 0; q < n; ++q) {
      // Starting r after q counts each pair once; with 120 points, every point gets 119 * 118 / 2
      // = 7021 pairs.
      for (int32_t r = q + 1; r < n; ++r) {
        if (q == p || r == p) {
          continue;
        }
        double uv = 0.0;
        double uu = 0.0;
        double vv = 0.0;
        for (int32_t c = 0; c < d; ++c) {
          const double x = points.at(q, c) - points.at(p, c);
          const double y = points.at(r, c) - points.at(p, c);
          uv += x * y;
          uu += x * x;
          vv += y * y;
        }
        // Rounding can push the cosine of nearly parallel differences just past 1, where acos
        // returns NaN, hence the clamp.
        const double angle = std::acos(std::clamp(uv / std::sqrt(uu * vv), -1.0, 1.0));
        sum += angle;
        sumSquares += angle * angle;
        ++pairs;
      }
    }
    exact.mean[static_cast<std::size_t>(p)] = sum / static_cast<double>(pairs);
    exact.meanSquare[static_cast<std::size_t>(p)] = sumSquares / static_cast<double>(pairs);
  }
  return exact;
}

TEST(Fidelity, EstimatedMomentsFollowTheExactAngles) {
  RunShape shape;
  shape.pointCount = 120;
  shape.dimension = 4;
  shape.projectionCount = 1000;
  shape.copiesPerGroup = 400;
  shape.groupCount = 5;
  shape.threadCount = 2;
  PointMatrix points = testing::randomPoints(shape.pointCount, shape.dimension, 17);
  // A few points far outside the cube: their angles are small and vary little.
  const int32_t outliers[] = {3, 50, 99};
  for (int32_t c = 0; c < shape.dimension; ++c) {
    points.at(3, c) = 12.0;
    points.at(50, c) = -12.0;
    points.at(99, c) = c % 2 == 0 ? 12.0 : -12.0;
  }
  // Taken after the outliers are placed, so that the reference and the estimate see the same
  // points.
  const ExactMoments exact = bruteForce(points);

  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjectionsFromSeed(projections, 99);
  SignVectors signs(shape.pointCount);
  ScoringArrays arrays(shape);
  // Fixes the std::rand sequence before the estimate starts, as the seed 99 does for the
  // projections.
  std::srand(7);
  estimateScores(arrays, points, projections, signs, shape,
                 scoreConstantsFor(shape.pointCount, shape.projectionCount));

  double worstMean = 0.0;
  std::vector<double> squareErrors;
  for (std::size_t p = 0; p < exact.mean.size(); ++p) {
    // The mean angle is held at every point by its absolute error in radians, while the mean
    // square is judged below by its relative error.
    worstMean = std::max(worstMean, std::abs(arrays.firstMomentSums[p] - exact.mean[p]));
    squareErrors.push_back(std::abs(arrays.sketchSums[p] - exact.meanSquare[p]) /
                           exact.meanSquare[p]);
  }
  std::sort(squareErrors.begin(), squareErrors.end());
  // With 120 sorted errors this is element 60, so at least 61 points must be within 10 percent and
  // a few poor estimates cannot fail the test.
  const double medianSquare = squareErrors[squareErrors.size() / 2];
  EXPECT_LT(worstMean, 0.05);
  EXPECT_LT(medianSquare, 0.1);
  // Sorts a copy by ascending score, which should bring the three outliers to the front.
  ScoreList ranking = arrays.scoreList;
  std::sort(ranking.begin(), ranking.end(), lessByValue);
  std::vector<int32_t> firstThree = {ranking[0].index, ranking[1].index, ranking[2].index};
  // The order among the three is left open: sorting by index matches the ascending outliers array.
  std::sort(firstThree.begin(), firstThree.end());
  EXPECT_EQ(firstThree, std::vector<int32_t>(std::begin(outliers), std::end(outliers)));
}

}  // namespace
}  // namespace aor
