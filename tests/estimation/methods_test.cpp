// The pairs run with each kind of directions against the exact moments: the orthogonal kind
// stays unbiased, and its error is smaller than the Gaussian kind's at the same count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "estimation/methods.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

// Uniform points, and Gaussian-like clusters with the far points that make outliers: the
// orthogonal kind's gain must not rest on one kind of set.
PointMatrix clusteredPoints(int32_t pointCount, int32_t dimension, uint32_t seed) {
  PointMatrix points = testing::randomPoints(pointCount, dimension, seed);
  for (int32_t p = 0; p < pointCount; ++p) {
    for (int32_t c = 0; c < dimension; ++c) {
      // Two clusters along the first coordinate, and one point in ten far out.
      const double shift = (p % 2 == 0 ? 3.0 : -3.0) * (c == 0 ? 1.0 : 0.0);
      points.at(p, c) = points.at(p, c) * 0.5 + shift + (p % 10 == 9 ? 8.0 : 0.0);
    }
  }
  return points;
}

struct SetCase {
  const char* name;
  PointMatrix points;
  int32_t projections;
};

std::vector<SetCase> setCases() {
  return {{"uniform_d5", testing::randomPoints(30, 5, 77), 40},
          {"uniform_d12", testing::randomPoints(30, 12, 5), 36},
          {"clustered_d8", clusteredPoints(30, 8, 9), 20}};
}

constexpr int kRuns = 12;

RunShape shapeFor(const PointMatrix& points, int32_t projections) {
  RunShape shape;
  shape.pointCount = points.rows;
  shape.dimension = points.cols;
  shape.projectionCount = projections;
  shape.threadCount = 2;
  return shape;
}

// Over runs of seeds 1..kRuns: z_p = (mean - exact) / (spread / sqrt(runs)) for every point's
// second moment (t-distributed with runs - 1 degrees of freedom, E z^2 = 11 / 9), and the
// squared error against the exact second moment summed over points and runs.
struct RunStatistics {
  double meanSquaredZ = 0.0;
  double squaredError = 0.0;
};

RunStatistics statisticsOf(const SetCase& c, ProjectionKind kind,
                           const std::vector<double>& exact) {
  const RunShape shape = shapeFor(c.points, c.projections);
  const auto size = static_cast<std::size_t>(c.points.rows);
  std::vector<std::vector<double>> runs;
  RunStatistics statistics;
  for (uint32_t seed = 1; seed <= kRuns; ++seed) {
    MethodResult result = estimateByPairs(c.points, shape, seed, kind);
    for (std::size_t p = 0; p < size; ++p) {
      const double error = result.secondMoments[p] - exact[p];
      statistics.squaredError += error * error;
    }
    runs.push_back(std::move(result.secondMoments));
  }
  for (std::size_t p = 0; p < size; ++p) {
    double mean = 0.0;
    for (const auto& run : runs) {
      mean += run[p] / kRuns;
    }
    double spread = 0.0;
    for (const auto& run : runs) {
      spread += (run[p] - mean) * (run[p] - mean) / (kRuns - 1);
    }
    const double z = (mean - exact[p]) / std::sqrt(spread / kRuns);
    statistics.meanSquaredZ += z * z / static_cast<double>(size);
  }
  return statistics;
}

// Unbiased: the mean of z_p^2 stays below 3 unless the estimate is biased by more than its own
// noise (directions that are not uniform on the sphere would bias it). Better: at the same
// count, the orthogonal kind's squared error against the exact second moment is at most 0.8
// times the Gaussian kind's on every set (measured: 0.22 to 0.37).
TEST(PairsProjectionKinds, OrthogonalIsUnbiasedAndCloserToTheExactMomentsThanGaussian) {
  for (const SetCase& c : setCases()) {
    SCOPED_TRACE(c.name);
    const MethodResult exact = computeExactMoments(c.points, 2);
    const RunStatistics orthogonal =
        statisticsOf(c, ProjectionKind::kOrthogonal, exact.secondMoments);
    const RunStatistics gaussian = statisticsOf(c, ProjectionKind::kGaussian, exact.secondMoments);
    EXPECT_LT(orthogonal.meanSquaredZ, 3.0);
    EXPECT_LT(gaussian.meanSquaredZ, 3.0);
    EXPECT_LT(orthogonal.squaredError, 0.8 * gaussian.squaredError)
        << "orthogonal " << orthogonal.squaredError << ", gaussian " << gaussian.squaredError;
  }
}

}  // namespace
}  // namespace aor
