// What a run needs: sums that stay exact, and the memory of its arrays.
#include "planning/run_limits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "estimation/exact_angles.h"
#include "estimation/projection_pairs.h"
#include "random/projections.h"

namespace aor::planning {
namespace {

// RunShape's defaults are the fixed-size program's sizes.
const RunShape kFixedShape{};

RunShape shapeOf(int32_t points, int32_t projections, int32_t dimension = 1) {
  RunShape shape;
  shape.pointCount = points;
  shape.projectionCount = projections;
  shape.dimension = dimension;
  return shape;
}

struct ExactnessCase {
  const char* name;
  int32_t points;
  int32_t projections;
  const char* refusal;  // a part of the message; nullptr when the shape is exact
};

constexpr int32_t kTwoTo27 = 1 << 27;

const ExactnessCase kExactnessCases[] = {
    {"the fixed program's sizes", 10000, 1000, nullptr},
    {"fewest points", 3, 2, nullptr},
    // Largest term for n points: floor((n-1)/2) * ceil((n-1)/2). With n = 2^27 it is
    // 2^52 - 2^26, and 2 projections stay below 2^53; one point more makes it 2^52.
    {"just below 2^53", kTwoTo27, 2, nullptr},
    {"reaches 2^53", kTwoTo27 + 1, 2, ">= 2^53"},
    {"many projections, many points", 2000000, 100000, ">= 2^53"},
    // The score divisor t (t-1)(n-1)(n-2) is 9.6e18 > 2^63 - 1 at 3100000 points, and 2^64 is
    // passed too below 6002400; it is formed in 128 bits, so only the sums bound the shape.
    {"divisor fits 64 bits", 3000000, 1000, nullptr},
    {"divisor beyond 64 bits", 3100000, 1000, nullptr},
    // At t = 1000: 1000 * 3001199 * 3001200 < 2^53, and one point more reaches it.
    {"largest point count at 1000 projections", 6002400, 1000, nullptr},
    {"first point count beyond at 1000 projections", 6002401, 1000, ">= 2^53"},
    // 2^31 - 1 projections: the divisor 6 t (t-1) at 4 points is beyond 64 bits, and exact.
    {"largest projection count, 3 points", 3, std::numeric_limits<int32_t>::max(), nullptr},
    {"largest projection count, 4 points", 4, std::numeric_limits<int32_t>::max(), nullptr},
    {"largest counts", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
     ">= 2^53"},
};

class ExactSums : public ::testing::TestWithParam<ExactnessCase> {};

TEST_P(ExactSums, RefusesShapesThatCouldLeaveTheExactRange) {
  const ExactnessCase& c = GetParam();
  const auto refusal = checkExactSums(shapeOf(c.points, c.projections));
  if (c.refusal == nullptr) {
    EXPECT_FALSE(refusal) << *refusal;
  } else {
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find(std::to_string(c.points) + " points"), std::string::npos) << *refusal;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactSums, ::testing::ValuesIn(kExactnessCases),
                         [](const ::testing::TestParamInfo<ExactnessCase>& item) {
                           std::string name = item.param.name;
                           for (char& c : name) {
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// A new point has every reference point as another point, one more than a point of the set
// has: 2^27 reference points with 2 projections are exact as a set of their own, and their
// largest term, 2^52 - 2^26, becomes 2^52 for one new point, so 2 x 2^52 reaches 2^53. The
// exact method has no integer sums.
TEST(QueryExactSums, ANewPointCountsOneMorePointThanThoseOfTheSet) {
  MethodPlan plan;
  plan.method = Method::kPairs;
  plan.shape = shapeOf(kTwoTo27, 2);
  EXPECT_FALSE(checkRunFits(plan, std::nullopt));
  plan.queryCount = 1;
  const std::optional<Refusal> refusal = checkRunFits(plan, std::nullopt);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, RefusalKind::kInexact);
  EXPECT_NE(refusal->message.find(">= 2^53"), std::string::npos) << refusal->message;
  plan.method = Method::kExact;
  EXPECT_FALSE(checkRunFits(plan, std::nullopt));
}

TEST(MemoryEstimate, FixedProgramsSizes) {
  const MemoryEstimate estimate = estimateMemory(kFixedShape);
  EXPECT_EQ(estimate.orderTable, 1000U * 10000U * 4U);
  EXPECT_EQ(estimate.points, 10000U * 100U * 8U);
  EXPECT_EQ(estimate.projections, 1000U * 100U * 8U);
  EXPECT_GE(estimate.total, estimate.points + estimate.projections + estimate.orderTable);
}

TEST(MemoryEstimate, GrowsWithThreadsAndGroups) {
  RunShape shape = kFixedShape;
  const MemoryEstimate base = estimateMemory(shape);
  shape.threadCount *= 2;
  EXPECT_GT(estimateMemory(shape).stageScratch, base.stageScratch);
  shape = kFixedShape;
  shape.groupCount += 1;
  EXPECT_EQ(estimateMemory(shape).perPoint, base.perPoint + uint64_t{10000} * 8U);
}

// Each method counts the arrays it has: exact neither projections nor an order table, pairs
// no group means, and both their own stage's buffers.
TEST(MemoryEstimate, EachMethodCountsItsOwnArrays) {
  RunShape shape = kFixedShape;
  shape.projectionCount = 250;
  const MemoryEstimate exact = estimateMemory(shape, Method::kExact);
  EXPECT_EQ(exact.projections, 0U);
  EXPECT_EQ(exact.orderTable, 0U);
  EXPECT_EQ(exact.stageScratch, exactStageBytes(shape));
  const MemoryEstimate pairs = estimateMemory(shape, Method::kPairs);
  EXPECT_EQ(pairs.orderTable, 250U * 10000U * 4U);
  EXPECT_GE(pairs.stageScratch, pairStageBytes(shape));
  shape.groupCount += 5;
  EXPECT_EQ(estimateMemory(shape, Method::kPairs).perPoint, pairs.perPoint);
  EXPECT_GT(estimateMemory(shape, Method::kSketch).perPoint, pairs.perPoint);
}

// The orthogonal directions' factorisation holds a copy of a block (d x min(t, d) doubles):
// on few points in many coordinates it is the largest stage, and the Gaussian kind has none.
TEST(MemoryEstimate, OrthogonalPairsCountsTheFactorisationOfItsDirections) {
  RunShape shape = kFixedShape;
  shape.pointCount = 20;
  shape.dimension = 50000;
  shape.projectionCount = 250;
  const uint64_t block = uint64_t{250} * 50000U * sizeof(double);
  const MemoryEstimate orthogonal =
      estimateMemory(shape, Method::kPairs, ProjectionKind::kOrthogonal);
  const MemoryEstimate gaussian = estimateMemory(shape, Method::kPairs, ProjectionKind::kGaussian);
  EXPECT_EQ(orthogonal.stageScratch, orthonormalizeScratchBytes(250, 50000));
  EXPECT_GE(orthogonal.stageScratch, block);
  EXPECT_LT(gaussian.stageScratch, block / 10);
  EXPECT_EQ(orthogonal.total - orthogonal.stageScratch, gaussian.total - gaussian.stageScratch);
  // One block at a time: more directions than coordinates hold no more than d x d.
  EXPECT_EQ(orthonormalizeScratchBytes(1000, 40), orthonormalizeScratchBytes(40, 40));
  // The plan's kind reaches the fit check: 100 MB more than the Gaussian kind needs is refused.
  MethodPlan plan;
  plan.method = Method::kPairs;
  plan.shape = shape;
  plan.projectionKind = ProjectionKind::kOrthogonal;
  const uint64_t gaussianFits = gaussian.beyondPoints + 1000;
  EXPECT_TRUE(checkRunFits(plan, gaussianFits));
  plan.projectionKind = ProjectionKind::kGaussian;
  EXPECT_FALSE(checkRunFits(plan, gaussianFits));
}

// The weighted method's neighbour form holds k points per thread, not n: 10^6 x 100 on four
// threads fits in 2 GiB with k = 20 (the search's scaled copy and tree counted), all pairs
// (about 2.5 GB per thread) does not.
TEST(MemoryEstimate, WeightedNeighborsCountKPointsPerThread) {
  MethodPlan plan;
  plan.method = Method::kWeighted;
  plan.shape.pointCount = 1000000;
  plan.shape.dimension = 100;
  plan.shape.threadCount = 4;
  constexpr uint64_t kAvailable = uint64_t{2} << 30;
  const std::optional<Refusal> allPairs = checkRunFits(plan, kAvailable);
  ASSERT_TRUE(allPairs);
  EXPECT_EQ(allPairs->kind, RefusalKind::kTooLarge);
  plan.shape.neighborCount = 20;
  EXPECT_FALSE(checkRunFits(plan, kAvailable));
  EXPECT_GE(estimateMemory(plan.shape, Method::kWeighted).stageScratch,
            uint64_t{1000000} * 100 * sizeof(double));
}

TEST(MemoryEstimate, SaturatesInsteadOfWrapping) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  RunShape shape;
  shape.pointCount = kMax;
  shape.dimension = kMax;
  shape.projectionCount = kMax;
  shape.groupCount = kMax;
  shape.threadCount = kMax;
  const MemoryEstimate estimate = estimateMemory(shape);
  EXPECT_EQ(estimate.total, std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(checkMemoryFits(estimate, uint64_t{1} << 50));
}

TEST(MemoryEstimate, FitsUpToTheAvailableBytesBeyondTheLoadedPoints) {
  const MemoryEstimate estimate = estimateMemory(kFixedShape);
  const uint64_t needed = estimate.total - estimate.points;
  EXPECT_EQ(estimate.beyondPoints, needed);
  EXPECT_FALSE(checkMemoryFits(estimate, needed));
  const auto refusal = checkMemoryFits(estimate, needed - 1);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("order table 38 MiB"), std::string::npos) << *refusal;
  EXPECT_NE(refusal->find("available"), std::string::npos) << *refusal;
}

// The order table is what every run of a projection method holds: when it alone exceeds the
// memory there is, the message says so and no longer suggests fewer groups or threads.
TEST(MemoryEstimate, SaysWhenTheOrderTableAloneDoesNotFit) {
  const MemoryEstimate estimate = estimateMemory(kFixedShape);
  const struct {
    uint64_t available;
    bool orderTableFits;
  } cases[] = {
      {estimate.orderTable, true},
      {estimate.orderTable - 1, false},
      {0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    const auto refusal = checkMemoryFits(estimate, c.available);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rfind("the run needs ", 0), 0U) << *refusal;
    EXPECT_NE(refusal->find("order table 38 MiB"), std::string::npos) << *refusal;
    const bool floorNamed =
        refusal->find(
            "the order table alone (4 bytes per point and projection) does not fit, so"
            " use fewer projections or points") != std::string::npos;
    const bool groupsSuggested =
        refusal->find("use fewer projections, groups or threads, or fewer points") !=
        std::string::npos;
    EXPECT_EQ(floorNamed, !c.orderTableFits) << *refusal;
    EXPECT_EQ(groupsSuggested, c.orderTableFits) << *refusal;
  }
}

// The advice names only what the method has: groups for the sketch alone, projections for
// pairs and the sketch; through checkRunFits, as the front ends get it.
TEST(MemoryEstimate, AdviceNamesOnlyTheMethodsOwnParameters) {
  const struct {
    Method method;
    const char* advice;
  } cases[] = {
      {Method::kSketch, "; use fewer projections, groups or threads, or fewer points"},
      {Method::kPairs, "; use fewer projections or threads, or fewer points"},
      {Method::kExact, "; use fewer threads or points"},
      {Method::kWeighted, "; use fewer threads or points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(methodName(c.method));
    MethodPlan plan;
    plan.method = c.method;
    plan.shape = kFixedShape;
    plan.shape.groupCount = c.method == Method::kSketch ? kFixedShape.groupCount : 1;
    const MemoryEstimate estimate = estimateMemory(plan.shape, c.method);
    // Room for the order table but not for the rest.
    const auto refusal = checkRunFits(plan, estimate.orderTable + 1);
    ASSERT_TRUE(refusal);
    const std::string& message = refusal->message;
    EXPECT_EQ(message.substr(message.rfind(';')), c.advice) << message;
  }
}

TEST(MemoryEstimate, AvailableMemoryIsKnownOnThisSystem) {
  const auto available = availableMemory();
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0U);
}

TEST(FormatBytes, UnitsOfPowersOf1024) {
  EXPECT_EQ(formatBytes(0), "0 bytes");
  EXPECT_EQ(formatBytes(1023), "1023 bytes");
  EXPECT_EQ(formatBytes(1024), "1.0 KiB");
  EXPECT_EQ(formatBytes(40000000), "38 MiB");
  EXPECT_EQ(formatBytes(uint64_t{3} << 30), "3.0 GiB");
  EXPECT_EQ(formatBytes(std::numeric_limits<uint64_t>::max()), "16 EiB");
}

}  // namespace
}  // namespace aor::planning
