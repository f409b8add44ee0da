// The general front end's choice of method and of each method's parameters.
#include <gtest/gtest.h>

#include <string>

#include "general/method_choice.h"

namespace aor::general {
namespace {

// Checks which method is chosen for a data set's size when none is named, and which parameters the
// plan then carries. The size cases straddle the cost limit of the exact method; the other tests
// set a method or a projection count in GeneralOptions. A MethodChoice is read as either a plan or
// a refusal, so tests check which one is present before using it where either could result.
struct SizeCase {
  std::string name;
  int32_t points;
  int32_t dimension;
  Method expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase.
void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class AutomaticMethod : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AutomaticMethod, ExactForSmallDataSetsElsePairs) {
  const SizeCase& c = GetParam();
  // In the largest case n^3 d is near 2^124, far beyond 64-bit integers, and the answer must still
  // be kPairs.
  EXPECT_EQ(automaticMethod(c.points, c.dimension), c.expected);
  GeneralOptions options;
  const MethodChoice choice = chooseMethod(options, c.points, c.dimension);
  ASSERT_TRUE(choice.plan);
  EXPECT_TRUE(choice.plan->automatic);
  EXPECT_EQ(choice.plan->method, c.expected);
}

// The cost n^3 d / 2 against the budget of 4e9: n = 430 at d = 100 is 3.98e9, n = 431 4.003e9.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AutomaticMethod,
    ::testing::Values(SizeCase{"three_points", 3, 1, Method::kExact},
                      SizeCase{"d100_last_exact", 430, 100, Method::kExact},
                      SizeCase{"d100_first_pairs", 431, 100, Method::kPairs},
                      SizeCase{"d10_900", 900, 10, Method::kExact},
                      SizeCase{"d10_1000", 1000, 10, Method::kPairs},
                      SizeCase{"sample_size", 10000, 100, Method::kPairs},
                      SizeCase{"largest", 2147483647, 2147483647, Method::kPairs}),
    [](const ::testing::TestParamInfo<SizeCase>& item) { return item.param.name; });

TEST(ChooseMethod, EachMethodHasItsOwnDefaultProjections) {
  GeneralOptions options;
  options.method = Method::kPairs;
  EXPECT_EQ(chooseMethod(options, 100, 3).plan->shape.projectionCount, kPairsDefaultProjections);
  options.method = Method::kSketch;
  const MethodPlan sketch = *chooseMethod(options, 100, 3).plan;
  EXPECT_FALSE(sketch.automatic);
  EXPECT_EQ(sketch.shape.projectionCount, 1000);
  EXPECT_EQ(sketch.shape.copiesPerGroup, 1600);
  EXPECT_EQ(sketch.shape.groupCount, 10);
  EXPECT_EQ(describeMethod(sketch), "sketch, 1000 projections, 10 groups x 1600 copies");
  // The method is still kSketch here; a given count replaces its default of 1000.
  options.projections = 64;
  EXPECT_EQ(chooseMethod(options, 100, 3).plan->shape.projectionCount, 64);
}

// Size picks the method before the option is judged: 5000 points at d = 50 cost 3.1e12, over the
// budget, so pairs takes the 300; 50 points cost 3.1e6, so exact is chosen and refuses them.
TEST(ChooseMethod, AutoUsesGivenProjectionsForPairsAndRefusesThemForExact) {
  GeneralOptions options;
  options.projections = 300;
  const MethodChoice large = chooseMethod(options, 5000, 50);
  ASSERT_TRUE(large.plan);
  EXPECT_EQ(describeMethod(*large.plan), "pairs, 300 projections");
  const MethodChoice small = chooseMethod(options, 50, 50);
  EXPECT_FALSE(small.plan);
  ASSERT_TRUE(small.refusal);
  EXPECT_NE(small.refusal->find("--projections is not used by the exact method"),
            std::string::npos);
  EXPECT_NE(small.refusal->find("50 points"), std::string::npos);
}

}  // namespace
}  // namespace aor::general
