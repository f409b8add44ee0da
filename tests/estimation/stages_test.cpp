// The ordering, position-product and sketch stages, the median and the scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "estimation/position_products.h"
#include "estimation/projection_ordering.h"
#include "estimation/scores.h"
#include "estimation/sketch.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

using testing::isPermutation;

using testing::orderTableFor;
using testing::randomPoints;

// Both cases compare exactly against 0.0, so the test pins the order and the rounding of the sum,
// not just its approximate value.
TEST(DotProduct, StrictlySequentialWithoutContraction) {
  // Reordering would give 1, a fused multiply-add would keep the 2^-54 that the rounded
  // product loses.
  const double cancel[] = {1e16, 1.0, -1e16};
  const double ones[] = {1.0, 1.0, 1.0};
  // At 1e16 neighbouring doubles lie 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16, and
  // adding -1e16 leaves 0. Adding the two large terms first would let the 1 survive.
  EXPECT_EQ(dotProduct(ones, cancel, 3), 0.0);
  const double a = 1.0 + 0x1.0p-27;
  const double projection[] = {-(1.0 + 0x1.0p-26), a};
  const double point[] = {1.0, a};
  // a * a is exactly 1 + 2^-26 + 2^-54. The last term is below half a unit in the last place, so
  // the product rounds to 1 + 2^-26 and cancels the first product exactly.
  EXPECT_EQ(dotProduct(projection, point, 2), 0.0);
}

// The sort keys are recomputed here with dotProduct and compared without tolerance, so the
// ordering must agree with dotProduct down to its rounding.
TEST(OrderProjections, RowsArePermutationsInAscendingOrder) {
  const PointMatrix points = randomPoints(300, 7, 11);
  ProjectionMatrix projections(40, points.cols);
  fillProjectionsFromSeed(projections, 5);
  OrderTable table(40, points.rows);
  orderProjections(table, points, projections, 3);
  for (int32_t i = 0; i < table.rows; ++i) {
    // This has to be fatal and come first: the loop below uses the entries as point indices, and
    // an entry out of range would read outside the matrix.
    ASSERT_TRUE(isPermutation(table.row(i), table.cols)) << "row " << i;
    for (int32_t k = 1; k < table.cols; ++k) {
      // Less-or-equal, because equal projections are legal neighbours.
      ASSERT_LE(dotProduct(projections.row(i), points.row(table.at(i, k - 1)), points.cols),
                dotProduct(projections.row(i), points.row(table.at(i, k)), points.cols));
    }
  }
}

// Neither 2, 3 nor 8 divides the 13 rows, so no team can share them out equally. Whole tables are
// compared, which means that ties, too, must be resolved the same way for every team size.
TEST(OrderProjections, SameTableForAnyTeamSize) {
  const PointMatrix points = randomPoints(257, 5, 3);
  const OrderTable one = orderTableFor(points, 13, 9, 1);
  for (int32_t threads : {2, 3, 8}) {
    EXPECT_EQ(orderTableFor(points, 13, 9, threads).values, one.values) << threads;
  }
}

// Three special points share one table: 30 duplicates 7, 12 is all zeros, and 40 has a NaN
// coordinate, which makes its dot product NaN in every projection. NaN compares false with
// everything, so a plain less-than would not give the sort a valid order.
TEST(OrderProjections, IdenticalPointsStandTogetherAndNaNGoesLast) {
  PointMatrix points = randomPoints(50, 4, 21);
  // The start of row 8 serves as the end of row 7, which relies on the rows being stored one after
  // another.
  std::copy(points.row(7), points.row(8), points.row(30));  // point 30 equals point 7
  std::fill(points.row(12), points.row(13), 0.0);
  points.at(40, 0) = std::numeric_limits<double>::quiet_NaN();
  ProjectionMatrix projections(20, points.cols);
  fillProjectionsFromSeed(projections, 1);
  for (int32_t i = 0; i < projections.rows; ++i) {
    // Holds for either sign of zero, since -0.0 == 0.0; a negative factor times 0.0 gives -0.0.
    EXPECT_EQ(dotProduct(projections.row(i), points.row(12), points.cols), 0.0);
  }
  OrderTable table(20, points.rows);
  orderProjections(table, points, projections, 2);
  for (int32_t i = 0; i < table.rows; ++i) {
    const int32_t* row = table.row(i);
    ASSERT_TRUE(isPermutation(row, table.cols));
    const auto at7 = std::find(row, row + table.cols, 7) - row;
    const auto at30 = std::find(row, row + table.cols, 30) - row;
    // Equal points have equal keys, so which of the two comes first is left open; only their
    // adjacency is required.
    EXPECT_EQ(std::abs(at7 - at30), 1) << "row " << i;
    EXPECT_EQ(row[table.cols - 1], 40) << "row " << i;
  }
}

// Number of ways to choose 3 of n. Dividing last keeps it exact, because a product of three
// consecutive integers is divisible by 6: 211 * 210 * 209 / 6 = 1543465.
int64_t tripleCount(int64_t n) {
  return n * (n - 1) * (n - 2) / 6;
}

// The point at position k of a row has k points before it and n - 1 - k after it, and their
// product counts the triples in which it stands in the middle. Each triple has one middle point
// per row, so a row adds up to tripleCount(n). All values are integers far below 2^53, so the sums
// in doubles are exact.
TEST(PositionProducts, TotalCountsEveryTripleOncePerProjection) {
  const PointMatrix points = randomPoints(211, 6, 4);
  const OrderTable table = orderTableFor(points, 30, 2);
  FirstMomentSums sums(211, 0.0);
  accumulatePositionProducts(sums, table, 3);
  const double total = std::accumulate(sums.begin(), sums.end(), 0.0);
  EXPECT_EQ(total, static_cast<double>(30 * tripleCount(211)));
  for (double s : sums) {
    EXPECT_EQ(s, std::floor(s));
    // With n = 211, k * (210 - k) is largest at k = 105, which bounds what each of the 30 rows can
    // add to one point.
    EXPECT_LE(s, 30.0 * 105 * 105);
  }
}

TEST(PositionProducts, EndPointsGetZeroAndSumsAreAddedOnto) {
  // Two projections of four points: positions give 0, 2, 2, 0 per row.
  OrderTable table(2, 4);
  const int32_t rows[] = {2, 0, 3, 1, 1, 3, 0, 2};
  std::copy(std::begin(rows), std::end(rows), table.values.begin());
  // The nonzero start shows that the call adds to the sums and does not reset them. Points 0 and 3
  // stand in the middle of both rows and gain 2 + 2; points 1 and 2 are always at an end and stay
  // at 10.
  FirstMomentSums sums = {10.0, 10.0, 10.0, 10.0};
  accumulatePositionProducts(sums, table, 2);
  EXPECT_EQ(sums, (FirstMomentSums{14.0, 10.0, 10.0, 14.0}));
}

// Exact equality is a fair demand here: the contributions are integers, so the order in which
// threads' parts are added cannot change the sum.
TEST(PositionProducts, SameSumsForAnyTeamSize) {
  const OrderTable table = orderTableFor(randomPoints(123, 3, 8), 17, 3);
  FirstMomentSums one(123, 0.0);
  accumulatePositionProducts(one, table, 1);
  for (int32_t threads : {2, 5}) {
    FirstMomentSums many(123, 0.0);
    accumulatePositionProducts(many, table, threads);
    EXPECT_EQ(many, one) << threads;
  }
}

TEST(SketchProducts, FivePointRow) {
  OrderTable table(1, 5);
  const int32_t row[] = {3, 0, 4, 1, 2};
  std::copy(std::begin(row), std::end(row), table.values.begin());
  SignVectors signs(5);
  signs.a = {+1, -1, +1, +1, -1};
  signs.b = {-1, +1, +1, -1, +1};
  SketchSums sums(5, 0.0);
  accumulateSketchProducts(sums, table, signs, 1);
  // Each value is the sum of b over the points before, times the sum of a over the points after.
  // Point 0 has point 3 before it (b = -1) and points 4, 1, 2 after it (a = -1 - 1 + 1 = -1),
  // giving 1. Point 4 has -2 before and -1 + 1 = 0 after, giving 0. Points 3 and 2 are the ends,
  // where one of the sums is empty.
  EXPECT_EQ(sums, (SketchSums{1.0, -1.0, 0.0, 0.0, 0.0}));
}

// With constant signs the two sums are k * b and (n - 1 - k) * a, so the sketch product is the
// position product times a * b: unchanged for equal signs, negated for opposite ones.
TEST(SketchProducts, ConstantSignsGiveThePositionProducts) {
  const int32_t n = 97;
  const OrderTable table = orderTableFor(randomPoints(n, 4, 6), 25, 7);
  FirstMomentSums positions(n, 0.0);
  accumulatePositionProducts(positions, table, 2);
  FirstMomentSums negated(positions);
  for (double& x : negated) {
    // End-point zeros may become -0.0 here, which still compares equal to 0.0 below.
    x = -x;
  }
  const struct {
    int32_t a;
    int32_t b;
    const FirstMomentSums& expected;
  } cases[] = {{+1, +1, positions}, {-1, -1, positions}, {+1, -1, negated}, {-1, +1, negated}};
  for (const auto& c : cases) {
    SignVectors signs(n);
    std::fill(signs.a.begin(), signs.a.end(), c.a);
    std::fill(signs.b.begin(), signs.b.end(), c.b);
    SketchSums sums(n, 0.0);
    accumulateSketchProducts(sums, table, signs, 3);
    EXPECT_EQ(sums, c.expected) << c.a << " " << c.b;
  }
}

TEST(SketchProducts, EndPointsContributeNothingAndTeamSizeDoesNotMatter) {
  const int32_t n = 64;
  // A single projection, so that nothing another row adds can hide a nonzero contribution at the
  // two end points checked below.
  const OrderTable table = orderTableFor(randomPoints(n, 3, 12), 1, 4);
  SignVectors signs(n);
  std::mt19937 engine(3);
  for (int32_t p = 0; p < n; ++p) {
    signs.a[static_cast<std::size_t>(p)] = (engine() & 1U) != 0 ? 1 : -1;
    signs.b[static_cast<std::size_t>(p)] = (engine() & 1U) != 0 ? 1 : -1;
  }
  SketchSums sums(n, 0.0);
  accumulateSketchProducts(sums, table, signs, 1);
  EXPECT_EQ(sums[static_cast<std::size_t>(table.at(0, 0))], 0.0);
  EXPECT_EQ(sums[static_cast<std::size_t>(table.at(0, n - 1))], 0.0);

  const OrderTable many = orderTableFor(randomPoints(n, 3, 12), 19, 4);
  SketchSums single(n, 0.0);
  accumulateSketchProducts(single, many, signs, 1);
  SketchSums team(n, 0.0);
  accumulateSketchProducts(team, many, signs, 4);
  EXPECT_EQ(team, single);
}

// The ten values in column 0 are a shuffled 1 to 10. An even count has two middle values, 5 and 6,
// and the larger is expected, not their average 5.5. The constant second column shows that the
// points are handled separately.
TEST(Median, UpperMiddleOfTheGroupMeans) {
  GroupMeans means(10, 2);
  const double shuffled[] = {7, 3, 10, 1, 6, 2, 9, 5, 4, 8};
  for (int32_t g = 0; g < 10; ++g) {
    means.at(g, 0) = shuffled[g];
    means.at(g, 1) = 2.5;
  }
  SketchSums estimates(2, 0.0);
  medianOfGroupMeans(estimates, means);
  EXPECT_EQ(estimates, (SketchSums{6.0, 2.5}));
}

TEST(GroupFold, EachSquareIsDividedBeforeItIsAdded) {
  // 0.1 squared then divided, added to 1: differs from a sum divided at the end.
  std::vector<double> mean = {1.0, 0.0};
  // The group mean is added to, not replaced: 3 * 3 / 1600 = 0.005625 goes onto the 1.0 already
  // there.
  foldCopyIntoGroup(mean.data(), SketchSums{3.0, 0.0}, 1600);
  EXPECT_EQ(mean[0], 1.0 + (3.0 * 3.0) / 1600.0);
  EXPECT_EQ(mean[1], 0.0);
}

// M1 is pi * sum / divisor, and the score is M2 minus M1 squared. In the second case that is
// 2.52002 - 2.46888 = 0.05114; in the third the sum is half the divisor, so M1 is pi / 2.
TEST(Scores, WorkedExamples) {
  const struct {
    double firstSum;
    double sketchSum;
    double m1;
    double m2;
    double score;
  } cases[] = {
      {0.0, 0.0, 0.0, 0.0, 0.0},
      {25000000000.0, 6400000000000.0, 1.5712676756722448, 2.5200243475722393, 0.05114223895978043},
      {24992500500.0, 0.0, 1.5707963267948966, std::numeric_limits<double>::quiet_NaN(),
       -2.477280584157314},
  };
  for (const auto& c : cases) {
    FirstMomentSums first = {c.firstSum};
    SketchSums second = {c.sketchSum};
    ScoreList scores;
    // The sums are overwritten in place: afterwards `first` holds M1 and `second` holds M2, so
    // they must be set up afresh for each case.
    computeScores(first, second, scores, kSpecifiedScoreConstants);
    ASSERT_EQ(scores.size(), 1U);
    EXPECT_EQ(scores[0].index, 0);
    EXPECT_EQ(first[0], c.m1);
    // A NaN in the table means that M2 is not checked for that case; NaN never equals itself, so
    // it could not serve as an expected value.
    if (!std::isnan(c.m2)) {
      EXPECT_EQ(second[0], c.m2);
    }
    EXPECT_EQ(scores[0].value, c.score);
  }
}

// Sums chosen so that each of three plausible reorderings changes a last bit of M1, M2 or the
// score: Q from the entry value of the first-moment sum instead of from M1, M2 multiplied by
// 2 pi twice instead of by (2 pi)^2 formed first, and M1 as (sum / divisor) * pi. The report's
// six digits would hide them; the general front end's output prints every bit.
TEST(Scores, OrderOfOperationsToTheLastBit) {
  const struct {
    int64_t points;
    int64_t projections;
    double firstSum;
    double sketchSum;
    double m1;
    double m2;
    double score;
  } cases[] = {
      {kPointCount, kProjectionCount, 20957900167.0, 35083524879.0, 0x1.5135410da06b5p+0,
       0x1.6df1208ca847ap-8, -0x1.babf4f3953deap+0},
      {kPointCount, kProjectionCount, 10556118936.0, 13068475242.0, 0x1.53b0f7f8e7cc8p-1,
       0x1.0457c6d89bdep-10, -0x1.c1b9d34c43bcbp-2},
      {kPointCount, kProjectionCount, 10561888743.0, 13762141032.0, 0x1.53e08008493fep-1,
       0x1.4ba0473cf6945p-10, -0x1.c1f0b7af03911p-2},
      {200, 50, 267119.0, 774912.0, 0x1.b42e3b56ba6cbp-1, 0x1.a94bf6c46622p-3,
       -0x1.0943c38b4c6eap-1},
      {200, 50, 34503.0, 50615.0, 0x1.c2b8bcf6fb115p-4, 0x1.afd26eeabc4b9p-8,
       -0x1.69bb8eb9bce1fp-8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstSum);
    FirstMomentSums first = {c.firstSum};
    SketchSums second = {c.sketchSum};
    ScoreList scores;
    computeScores(first, second, scores, scoreConstantsFor(c.points, c.projections));
    ASSERT_EQ(scores.size(), 1U);
    // EXPECT_EQ on purpose: EXPECT_DOUBLE_EQ accepts a difference of up to 4 units in the last
    // place and would miss the very changes these cases were chosen for.
    EXPECT_EQ(first[0], c.m1);
    EXPECT_EQ(second[0], c.m2);
    EXPECT_EQ(scores[0].value, c.score);
  }
}

TEST(Scores, ConstantsFromTheSizesEqualTheFixedOnes) {
  const ScoreConstants c = scoreConstantsFor(kPointCount, kProjectionCount);
  EXPECT_EQ(c.firstMomentDivisor, kSpecifiedScoreConstants.firstMomentDivisor);
  EXPECT_EQ(c.projectionCount, kSpecifiedScoreConstants.projectionCount);
  EXPECT_EQ(c.pairCount, kPairCount);
  EXPECT_EQ(c.secondMomentDivisor, kSpecifiedScoreConstants.secondMomentDivisor);
  // Pairs of other points around one point, 9999 * 9998 / 2, which ties the fixed point count to
  // 10000.
  EXPECT_EQ((int64_t{kPointCount} - 1) * (kPointCount - 2) / 2, 49985001);
}

// Beyond the fixed sizes the divisors leave 64-bit integers (and 2^53), so each must be formed
// exactly and rounded once to the nearest double. The expected values are those exact integers
// correctly rounded; each shape's second divisor rounds up, so a product that wraps or a
// conversion that truncates shows in its last bit.
TEST(Scores, ConstantsBeyondSixtyFourBitsAreTheExactDivisorsRoundedOnce) {
  const struct {
    int64_t points;
    int64_t projections;
    double firstMomentDivisor;
    double pairCount;
    double secondMomentDivisor;
  } cases[] = {
      // t (t-1)(n-1)(n-2) between 2^63 and 2^64.
      {3100001, 1000, 0x1.1121ee1c23080p+52, 0x1.17b00e72d4000p+42, 0x1.0a76da0bf32d1p+63},
      // Beyond 2^64, and t (n-1)(n-2) / 2 beyond 2^53.
      {6000001, 1000, 0x1.ff97371925100p+53, 0x1.05ef36d594000p+44, 0x1.f319c600c7e86p+64},
      // The largest shape the order table can describe.
      {2147483647, 2147483647, 0x1.ffffffe800000p+91, 0x1.ffffffec00000p+60,
       0x1.ffffffe000000p+123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    // For n = t = 2^31 - 1 the pair count (n-1)(n-2)/2 is just under 2^61, the first divisor, t
    // times that, just under 2^92, and the second, t(t-1)(n-1)(n-2), just under 2^124.
    const ScoreConstants constants = scoreConstantsFor(c.points, c.projections);
    EXPECT_EQ(constants.firstMomentDivisor, c.firstMomentDivisor);
    EXPECT_EQ(constants.projectionCount, static_cast<double>(c.projections));
    EXPECT_EQ(constants.pairCount, c.pairCount);
    EXPECT_EQ(constants.secondMomentDivisor, c.secondMomentDivisor);
  }
}

// All points get the same sums, so the index is the only thing that tells the records apart, and
// the number of records must follow from the size of the sums.
TEST(Scores, OneRecordPerPointInPointOrder) {
  FirstMomentSums first(5, 1e9);
  SketchSums second(5, 1e12);
  ScoreList scores;
  computeScores(first, second, scores, kSpecifiedScoreConstants);
  ASSERT_EQ(scores.size(), 5U);
  for (int32_t p = 0; p < 5; ++p) {
    EXPECT_EQ(scores[static_cast<std::size_t>(p)].index, p);
  }
}

}  // namespace
}  // namespace aor
