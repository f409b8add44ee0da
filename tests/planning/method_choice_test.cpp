// The choice of method and of each method's parameters.
#include <gtest/gtest.h>

#include <string>

#include "planning/method_choice.h"

namespace aor::planning {
namespace {

struct SizeCase {
  std::string name;
  int32_t points;
  int32_t dimension;
  Method expected;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class AutomaticMethod : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AutomaticMethod, ExactForSmallDataSetsElsePairs) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(automaticMethod(c.points, c.dimension), c.expected);
  RunRequest request;
  const MethodChoice choice = chooseMethod(request, c.points, c.dimension);
  ASSERT_TRUE(choice.plan);
  EXPECT_TRUE(choice.plan->automatic);
  EXPECT_EQ(choice.plan->method, c.expected);
}

// The cost n^3 d / 2 against the budget of 4e9: n = 430 at d = 100 is 3.98e9, n = 431 4.003e9.
// A cost of exactly the budget is within it: n = 2000 at d = 1 and n = 1000 at d = 8. n^3
// passes 2^63 from about 2.1 million points: 2500000 points cost 7.8e18 even at d = 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AutomaticMethod,
    ::testing::Values(SizeCase{"three_points", 3, 1, Method::kExact},
                      SizeCase{"d100_last_exact", 430, 100, Method::kExact},
                      SizeCase{"d100_first_pairs", 431, 100, Method::kPairs},
                      SizeCase{"d10_900", 900, 10, Method::kExact},
                      SizeCase{"d1_at_the_budget", 2000, 1, Method::kExact},
                      SizeCase{"d1_first_pairs", 2001, 1, Method::kPairs},
                      SizeCase{"d8_at_the_budget", 1000, 8, Method::kExact},
                      SizeCase{"d10_1000", 1000, 10, Method::kPairs},
                      SizeCase{"sample_size", 10000, 100, Method::kPairs},
                      SizeCase{"d1_past_64_bit_cubes", 2500000, 1, Method::kPairs},
                      SizeCase{"largest", 2147483647, 2147483647, Method::kPairs}),
    [](const ::testing::TestParamInfo<SizeCase>& item) { return item.param.name; });

TEST(ChooseMethod, EachMethodHasItsOwnDefaultProjections) {
  RunRequest request;
  request.method = Method::kPairs;
  EXPECT_EQ(chooseMethod(request, 100, 3).plan->shape.projectionCount, kPairsDefaultProjections);
  request.method = Method::kSketch;
  const MethodPlan sketch = *chooseMethod(request, 100, 3).plan;
  EXPECT_FALSE(sketch.automatic);
  EXPECT_EQ(sketch.shape.projectionCount, 1000);
  EXPECT_EQ(sketch.shape.copiesPerGroup, 1600);
  EXPECT_EQ(sketch.shape.groupCount, 10);
  EXPECT_EQ(describeMethod(sketch), "sketch, 1000 projections, 10 groups x 1600 copies");
  request.projections = 64;
  EXPECT_EQ(chooseMethod(request, 100, 3).plan->shape.projectionCount, 64);
}

// Pairs draws orthogonal directions unless told otherwise, and its description names the kind
// (the CSV's comment line and the metadata carry it); the sketch's directions are Gaussian
// and its description is as it has always been.
TEST(ChooseMethod, PairsTakesItsProjectionKindAndNamesItInTheDescription) {
  RunRequest request;
  request.method = Method::kPairs;
  const MethodPlan byDefault = *chooseMethod(request, 100, 3).plan;
  EXPECT_EQ(byDefault.projectionKind, ProjectionKind::kOrthogonal);
  EXPECT_EQ(describeMethod(byDefault),
            "pairs, " + std::to_string(kPairsDefaultProjections) + " orthogonal projections");
  request.projectionKind = ProjectionKind::kGaussian;
  request.projections = 40;
  const MethodPlan gaussian = *chooseMethod(request, 100, 3).plan;
  EXPECT_EQ(gaussian.projectionKind, ProjectionKind::kGaussian);
  EXPECT_EQ(describeMethod(gaussian), "pairs, 40 gaussian projections");
  request.method = Method::kSketch;
  request.projectionKind.reset();
  const MethodPlan sketch = *chooseMethod(request, 100, 3).plan;
  EXPECT_EQ(sketch.projectionKind, ProjectionKind::kGaussian);
  EXPECT_EQ(describeMethod(sketch), "sketch, 40 projections, 10 groups x 1600 copies");
}

TEST(ChooseMethod, AutoUsesGivenProjectionsForPairsAndRefusesThemForExact) {
  RunRequest request;
  request.projections = 300;
  const MethodChoice large = chooseMethod(request, 5000, 50);
  ASSERT_TRUE(large.plan);
  EXPECT_EQ(describeMethod(*large.plan), "pairs, 300 orthogonal projections");
  const MethodChoice small = chooseMethod(request, 50, 50);
  EXPECT_FALSE(small.plan);
  ASSERT_TRUE(small.refusal);
  EXPECT_EQ(small.refusal->kind, RefusalKind::kUnusedByChoice);
  EXPECT_NE(small.refusal->message.find("--projections is not used by the exact method"),
            std::string::npos);
  EXPECT_NE(small.refusal->message.find("50 points"), std::string::npos);
}

// The neighbour count reaches the plan and its description; more than the n - 1 other points
// are refused in the front end's words, any other method refuses neighbours at all.
TEST(ChooseMethod, WeightedTakesUpToNMinusOneNeighbors) {
  RunRequest request;
  request.method = Method::kWeighted;
  const MethodChoice all = chooseMethod(request, 50, 3);
  ASSERT_TRUE(all.plan);
  EXPECT_EQ(all.plan->shape.neighborCount, 0);
  EXPECT_EQ(describeMethod(*all.plan), "weighted");
  request.neighbors = 49;
  const MethodChoice most = chooseMethod(request, 50, 3);
  ASSERT_TRUE(most.plan);
  EXPECT_EQ(most.plan->shape.neighborCount, 49);
  EXPECT_EQ(describeMethod(*most.plan), "weighted, 49 neighbors");
  request.neighbors = 50;
  const MethodChoice tooMany = chooseMethod(request, 50, 3);
  EXPECT_FALSE(tooMany.plan);
  ASSERT_TRUE(tooMany.refusal);
  EXPECT_EQ(tooMany.refusal->kind, RefusalKind::kOutOfBounds);
  EXPECT_EQ(tooMany.refusal->message,
            "--neighbors must be at most 49, the other points of 50, got 50");
  for (const Method method : {Method::kAuto, Method::kExact, Method::kPairs, Method::kSketch}) {
    SCOPED_TRACE(methodName(method));
    request.method = method;
    const std::optional<Refusal> refused = unusedParameter(request);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, std::string("--neighbors is not used by --method ") +
                                    methodName(method) + " (only weighted takes neighbours)");
  }
  request.method = Method::kWeighted;
  EXPECT_FALSE(unusedParameter(request));
}

}  // namespace
}  // namespace aor::planning
