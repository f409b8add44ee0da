// Data at the ends of the double range, for every method: the angle at a point does not
// depend on the scale of the data, so data scaled by a power of two score exactly as the
// data themselves, no score is NaN but where the criterion is undefined, and a clear outlier
// among coordinates near DBL_MAX comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "estimation/methods.h"
#include "estimation/projection_ordering.h"
#include "estimation_fixtures.h"
#include "random/projections.h"
#include "test_support.h"

namespace aor {
namespace {

enum class Method { kExact, kPairs, kSketch };

const char* nameOf(Method method) {
  switch (method) {
    case Method::kExact:
      return "exact";
    case Method::kPairs:
      return "pairs";
    case Method::kSketch:
      return "sketch";
  }
  return "?";
}

// Scores in point order from a run of `method` with a small fixed shape.
std::vector<double> scoresBy(Method method, const PointMatrix& points) {
  RunShape shape;
  shape.pointCount = points.rows;
  shape.dimension = points.cols;
  shape.projectionCount = 40;
  shape.copiesPerGroup = 24;
  shape.groupCount = 3;
  shape.threadCount = 3;
  MethodResult run;
  switch (method) {
    case Method::kExact:
      run = computeExactMoments(points, shape.threadCount);
      break;
    case Method::kPairs:
      run = estimateByPairs(points, shape, 17, ProjectionKind::kOrthogonal);
      break;
    case Method::kSketch:
      run = estimateBySketch(points, shape, 17);
      break;
  }
  std::vector<double> scores(static_cast<std::size_t>(points.rows));
  for (const IndexedValue& record : run.scores) {
    scores[static_cast<std::size_t>(record.index)] = record.value;
  }
  return scores;
}

PointMatrix scaled(const PointMatrix& points, double factor) {
  PointMatrix result = points;
  for (double& x : result.values) {
    x *= factor;
  }
  return result;
}

// The other points that differ from point p.
int32_t distinctOthers(const PointMatrix& points, int32_t p) {
  int32_t count = 0;
  for (int32_t q = 0; q < points.rows; ++q) {
    bool differs = false;
    for (int32_t c = 0; c < points.cols; ++c) {
      differs = differs || points.at(q, c) != points.at(p, c);
    }
    count += differs ? 1 : 0;
  }
  return count;
}

// The one case in which a score is NaN: fewer than two other points differ from the point
// (no pair of directions). The exact method gives NaN there; the estimates give a number.
void expectNaNOnlyWhereUndefined(Method method, const PointMatrix& points,
                                 const std::vector<double>& scores) {
  for (int32_t p = 0; p < points.rows; ++p) {
    const bool undefined = distinctOthers(points, p) < 2;
    const double score = scores[static_cast<std::size_t>(p)];
    if (undefined && method == Method::kExact) {
      EXPECT_TRUE(std::isnan(score)) << "point " << p;
    } else if (!undefined) {
      EXPECT_TRUE(std::isfinite(score)) << "point " << p << ": " << score;
    }
  }
}

// 30 points uniform in [-1, 1)^3, two of them the same point, and an outlier at (1.5, 1.5,
// 1.5): scaled by 2^1023 the coordinates reach 1.35e308, and the differences of points on
// opposite sides of the origin, as well as the projections, exceed DBL_MAX.
PointMatrix baseSet() {
  PointMatrix points = testing::randomPoints(30, 3, 91);
  for (int32_t c = 0; c < 3; ++c) {
    points.at(5, c) = points.at(4, c);
    points.at(29, c) = 1.5;
  }
  return points;
}

struct ScaleCase {
  const char* description;
  int exponent;  // the data are multiplied by 2^exponent
};

const ScaleCase kScales[] = {
    {"near the smallest normal numbers", -1000},
    {"ordinary", 0},
    {"differences beyond DBL_MAX", 1023},
    {"projections scaled and no difference overflowing", 1020},
};

struct ScaleRun {
  Method method;
  ScaleCase scale;
};

class PowerOfTwoScale : public ::testing::TestWithParam<ScaleRun> {};

TEST_P(PowerOfTwoScale, ScoresAreTheUnscaledDatasBitForBit) {
  const auto [method, scale] = GetParam();
  const PointMatrix points = baseSet();
  const PointMatrix huge = scaled(points, std::ldexp(1.0, scale.exponent));
  const std::vector<double> expected = scoresBy(method, points);
  const std::vector<double> got = scoresBy(method, huge);
  for (std::size_t p = 0; p < expected.size(); ++p) {
    if (std::isnan(expected[p])) {
      EXPECT_TRUE(std::isnan(got[p])) << "point " << p;
    } else {
      EXPECT_EQ(got[p], expected[p]) << "point " << p;
    }
  }
  expectNaNOnlyWhereUndefined(method, huge, got);
}

std::vector<ScaleRun> allScaleRuns() {
  std::vector<ScaleRun> runs;
  for (const Method method : {Method::kExact, Method::kPairs, Method::kSketch}) {
    for (const ScaleCase& scale : kScales) {
      runs.push_back({method, scale});
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Methods, PowerOfTwoScale, ::testing::ValuesIn(allScaleRuns()),
                         [](const ::testing::TestParamInfo<ScaleRun>& item) {
                           return testing::testNameFrom(std::string(nameOf(item.param.method)) +
                                                        " " + item.param.scale.description);
                         });

class HugeData : public ::testing::TestWithParam<Method> {};

// Four points near (1e308, 1e308) and one at (-1e308, -1e308): the last is the outlier.
TEST_P(HugeData, TheOutlierAmongCoordinatesNearDblMaxComesFirst) {
  PointMatrix points(5, 2);
  points.values = {1e308, 1e308, 9e307, 1e308, 1e308, 9e307, 9.5e307, 9.5e307, -1e308, -1e308};
  const std::vector<double> scores = scoresBy(GetParam(), points);
  expectNaNOnlyWhereUndefined(GetParam(), points, scores);
  const auto smallest = std::min_element(scores.begin(), scores.end());
  EXPECT_EQ(smallest - scores.begin(), 4);
}

// A set scaled by a factor that is no power of two, large enough that a fifth of the
// points had NaN scores when the differences overflowed.
TEST_P(HugeData, ScaledByFourE307NoScoreIsNaN) {
  PointMatrix points = testing::randomPoints(50, 4, 8);
  for (int32_t c = 0; c < 4; ++c) {
    points.at(0, c) = 1.0;  // far from the others' mean, but in the range of the scaling
  }
  const PointMatrix huge = scaled(points, 4e307);
  expectNaNOnlyWhereUndefined(GetParam(), huge, scoresBy(GetParam(), huge));
}

INSTANTIATE_TEST_SUITE_P(Methods, HugeData,
                         ::testing::Values(Method::kExact, Method::kPairs, Method::kSketch),
                         [](const ::testing::TestParamInfo<Method>& item) {
                           return std::string(nameOf(item.param));
                         });

// The ordering scales the points only when a projected value could overflow: ordinary data,
// and data as large as 1e300, are projected as they are.
TEST(ProjectionScale, IsOneUnlessAProjectionCouldOverflow) {
  ProjectionMatrix projections(20, 3);
  fillProjectionsFromSeed(projections, 5);
  struct Case {
    double factor;
    bool scaledDown;
  };
  for (const Case c : {Case{1.0, false}, Case{1e300, false}, Case{1e-300, false}, Case{4e307, true},
                       Case{std::ldexp(1.0, 1023), true}}) {
    const PointMatrix points = scaled(baseSet(), c.factor);
    const double scale = projectionScale(points, projections);
    if (!c.scaledDown) {
      EXPECT_EQ(scale, 1.0) << c.factor;
      continue;
    }
    EXPECT_LT(scale, 1.0) << c.factor;
    int exponent = 0;
    EXPECT_EQ(std::frexp(scale, &exponent), 0.5) << "a power of two: " << scale;
    // Every projected value of the scaled points is finite.
    for (int32_t i = 0; i < projections.rows; ++i) {
      for (int32_t p = 0; p < points.rows; ++p) {
        std::vector<double> x(points.row(p), points.row(p) + points.cols);
        for (double& v : x) {
          v *= scale;
        }
        EXPECT_TRUE(std::isfinite(dotProduct(projections.row(i), x.data(), points.cols)));
      }
    }
  }
}

}  // namespace
}  // namespace aor
