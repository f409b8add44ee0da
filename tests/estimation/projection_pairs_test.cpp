// The pairs method: its counts against a brute-force count over pairs of points, the fast
// form (both walks, every compiled form of them) against the plain one for any team size, and
// its second moment against the exact one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation/pairs_dispatch.h"
#include "estimation/position_products.h"
#include "estimation/projection_pairs.h"
#include "estimation/scores.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

using testing::orderTableFor;
using testing::randomPoints;

// S(p) straight from the definition: for every pair of rows i < j and every pair {q, r} of
// other points, whether q and r stand on opposite sides of p in both rows ("before p" being
// "earlier in the row").
PairSums bruteForceSums(const OrderTable& table) {
  const int32_t n = table.cols;
  Grid<int32_t> position(table.rows, n);
  for (int32_t i = 0; i < table.rows; ++i) {
    for (int32_t k = 0; k < n; ++k) {
      position.at(i, table.at(i, k)) = k;
    }
  }
  PairSums sums(static_cast<std::size_t>(n), 0);
  for (int32_t p = 0; p < n; ++p) {
    for (int32_t i = 0; i < table.rows; ++i) {
      for (int32_t j = i + 1; j < table.rows; ++j) {
        const auto separated = [&](int32_t row, int32_t q, int32_t r) {
          const int32_t at = position.at(row, p);
          return (position.at(row, q) < at) != (position.at(row, r) < at);
        };
        for (int32_t q = 0; q < n; ++q) {
          for (int32_t r = q + 1; r < n; ++r) {
            if (q != p && r != p && separated(i, q, r) && separated(j, q, r)) {
              ++sums[static_cast<std::size_t>(p)];
            }
          }
        }
      }
    }
  }
  return sums;
}

struct CountCase {
  std::string name;
  PointMatrix points;
  int32_t projections;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.name;
}

// One coordinate of few distinct values: most projections are full of ties, which the order
// table breaks in its own way.
PointMatrix manyTies() {
  PointMatrix points(26, 1);
  for (int32_t p = 0; p < points.rows; ++p) {
    points.at(p, 0) = static_cast<double>(p % 4);
  }
  return points;
}

PointMatrix withDuplicates() {
  PointMatrix points = randomPoints(19, 3, 8);
  std::copy(points.row(2), points.row(3), points.row(9));
  std::copy(points.row(2), points.row(3), points.row(14));
  return points;
}

class PairCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(PairCounts, PlainFormCountsWhatTheDefinitionCounts) {
  const OrderTable table = orderTableFor(GetParam().points, GetParam().projections, 3);
  PairSums plain;
  countSeparatedPairsPlain(plain, table);
  EXPECT_TRUE(plain == bruteForceSums(table));
}

// Both walks of the fast form, and the automatic choice.
constexpr PairWalk kWalks[] = {PairWalk::kAutomatic, PairWalk::kDirect, PairWalk::kPartitioned};

const char* walkName(PairWalk walk) {
  switch (walk) {
    case PairWalk::kAutomatic:
      return "automatic";
    case PairWalk::kDirect:
      return "direct";
    case PairWalk::kPartitioned:
      return "partitioned";
  }
  return "?";
}

// The compiled forms of the walks that run on this processor (pairs_dispatch.h).
std::vector<const PairsKernelEntry*> availableForms() {
  std::vector<const PairsKernelEntry*> forms;
  for (const PairsKernelEntry& entry : pairsKernelTable()) {
    if (entry.available()) {
      forms.push_back(&entry);
    }
  }
  return forms;
}

TEST_P(PairCounts, FastFormEqualsThePlainOneForAnyTeamSize) {
  const OrderTable table = orderTableFor(GetParam().points, GetParam().projections, 5);
  PairSums plain;
  countSeparatedPairsPlain(plain, table);
  for (const PairsKernelEntry* form : availableForms()) {
    for (PairWalk walk : kWalks) {
      for (int32_t threads : {1, 2, 5}) {
        PairSums fast;
        countSeparatedPairsAs(fast, table, threads, walk, {}, {}, form->path);
        EXPECT_TRUE(fast == plain)
            << form->name << ", " << walkName(walk) << ", " << threads << " threads";
      }
    }
  }
}

// Row counts around the block of rows one walk serves (8) and the unit of blocks one thread
// takes (8 blocks, 64 rows j), and point counts that are no power of two, so the counters'
// last groups are partial.
INSTANTIATE_TEST_SUITE_P(Shapes, PairCounts,
                         ::testing::Values(CountCase{"three_points", randomPoints(3, 2, 1), 4},
                                           CountCase{"two_rows", randomPoints(11, 2, 2), 2},
                                           CountCase{"block_and_one", randomPoints(23, 4, 3), 10},
                                           CountCase{"several_blocks", randomPoints(37, 5, 4), 19},
                                           CountCase{"several_units", randomPoints(29, 3, 6), 75},
                                           CountCase{"many_ties", manyTies(), 9},
                                           CountCase{"duplicates", withDuplicates(), 12}),
                         [](const ::testing::TestParamInfo<CountCase>& item) {
                           return item.param.name;
                         });

struct LargeCase {
  std::string name;
  int32_t points;
  int32_t projections;
};

void PrintTo(const LargeCase& c, std::ostream* out) {
  *out << c.name;
}

class LargerPairCounts : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargerPairCounts, FastEqualsPlain) {
  const LargeCase& c = GetParam();
  const OrderTable table = orderTableFor(randomPoints(c.points, 2, 12), c.projections, 7);
  PairSums plain;
  countSeparatedPairsPlain(plain, table);
  for (const PairsKernelEntry* form : availableForms()) {
    for (PairWalk walk : kWalks) {
      PairSums fast;
      countSeparatedPairsAs(fast, table, 3, walk, {}, {}, form->path);
      EXPECT_TRUE(fast == plain) << form->name << ", " << walkName(walk);
    }
  }
}

// The fast form keeps positions in 16 bits up to 65535 points and in 32 bits beyond: both
// sides of that limit. The direct walk's counters have 16-bit entries in their two lowest
// levels, which reach their largest values (15 * 64 and 15 * 1024) once 16384 points or more
// are added; its 32-bit levels begin at 16385 points. The partitioned walk's buckets hold
// 1024 positions up to 2^20 points: one partial bucket, one full one, a last bucket of one
// point (131073 points: 129 buckets of 1024; 2^20 + 1: 129 buckets of 8192). The automatic
// choice changes walks after 2^20 points.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LargerPairCounts,
    ::testing::Values(
        LargeCase{"blocks_of_rows", 1001, 21}, LargeCase{"one_full_bucket", 1024, 9},
        LargeCase{"last_bucket_of_one", 1025, 9}, LargeCase{"full_16_bit_levels", 16384, 4},
        LargeCase{"first_32_bit_level", 16385, 4}, LargeCase{"last_16_bit_size", 65535, 3},
        LargeCase{"first_32_bit_size", 65536, 3}, LargeCase{"positions_beyond_16_bits", 65539, 3},
        LargeCase{"buckets_at_2_17", 131072, 2}, LargeCase{"one_past_2_17", 131073, 2},
        LargeCase{"last_direct_size", 1048576, 2}, LargeCase{"first_partitioned_size", 1048577, 2}),
    [](const ::testing::TestParamInfo<LargeCase>& item) { return item.param.name; });

TEST(SeparatedInBoth, CountsTheFourQuadrantsOfPairs) {
  // n = 10: p has 4 points before it in row i, 6 in row j, 3 of them in both. Before in both:
  // 3; after in both: 9 - 4 - 6 + 3 = 2; before in i only: 1; before in j only: 3. Pairs
  // separated in both: (before-both x after-both) + (i-only x j-only) = 3 * 2 + 1 * 3.
  EXPECT_EQ(separatedInBoth(10, 4, 6, 3), 9U);
  // Extremes: p first in both rows, and last in both.
  EXPECT_EQ(separatedInBoth(10, 0, 0, 0), 0U);
  EXPECT_EQ(separatedInBoth(10, 9, 9, 9), 0U);
}

// The conversion of S to a double is the step's one rounding: with 2 pi = 1 and a divisor of
// 1, M2 is double(S) itself and must be S rounded to nearest, ties to even, over all 128 bits.
// Sums at and past 2^64 have nothing, or only a remainder, in their low 64 bits.
TEST(PairMoments, SecondMomentConvertsTheWhole128BitSumCorrectlyRounded) {
  using Sum = unsigned __int128;
  const Sum one = 1;
  struct Case {
    const char* what;
    Sum sum;
    double expected;
  };
  const Case cases[] = {
      {"2^53 + 1, a tie, to even", (one << 53) + 1, 0x1p53},
      {"2^53 + 3, a tie, to even", (one << 53) + 3, 0x1.0000000000002p53},
      {"2^64", one << 64, 0x1p64},
      {"2^64 + 2^11 + 1, above the tie", (one << 64) + (one << 11) + 1, 0x1.0000000000001p64},
      {"2^100", one << 100, 0x1p100},
      {"2^100 + 2^47 + 1, above the tie", (one << 100) + (one << 47) + 1, 0x1.0000000000001p100},
  };
  const ScoreConstants unit{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  PairSums sums;
  for (const Case& c : cases) {
    sums.push_back(c.sum);
  }
  FirstMomentSums first(sums.size(), 0.0);
  SketchSums second;
  ScoreList scores;
  computePairScores(first, sums, second, scores, unit);
  ASSERT_EQ(second.size(), sums.size());
  ASSERT_EQ(scores.size(), sums.size());
  for (std::size_t p = 0; p < sums.size(); ++p) {
    EXPECT_EQ(second[p], cases[p].expected) << cases[p].what;
    EXPECT_EQ(scores[p].value, cases[p].expected) << cases[p].what;
  }
}

// The second moment is an unbiased estimate of the exact mean squared angle: over runs with
// independent projections its mean approaches the exact value within the standard error that
// the runs' spread gives. z_p = (mean of the runs - exact) / (spread / sqrt(runs)) is
// t-distributed with runs - 1 degrees of freedom (E z^2 = 9 / 7 here); the mean of z_p^2 over
// the points stays below 3 unless the estimate is biased by more than its own noise.
TEST(PairMoments, SecondMomentIsTheExactMeanSquaredAngleWithinItsStatisticalError) {
  const PointMatrix points = randomPoints(25, 5, 77);
  constexpr int32_t kProjections = 200;
  constexpr int32_t kRuns = 10;
  const auto size = static_cast<std::size_t>(points.rows);
  std::vector<std::vector<double>> runs;
  for (uint32_t run = 0; run < kRuns; ++run) {
    const OrderTable table = orderTableFor(points, kProjections, 100 + run);
    FirstMomentSums first(size, 0.0);
    accumulatePositionProducts(first, table, 2);
    PairSums sums;
    countSeparatedPairs(sums, table, 2);
    SketchSums second;
    ScoreList scores;
    computePairScores(first, sums, second, scores, scoreConstantsFor(points.rows, kProjections));
    for (std::size_t p = 0; p < size; ++p) {
      ASSERT_EQ(scores[p].value, second[p] - first[p] * first[p]);
    }
    runs.push_back(second);
  }
  FirstMomentSums exactFirst;
  SketchSums exactSecond;
  ScoreList exactScores;
  computeExactAngleMoments(exactFirst, exactSecond, exactScores, points, 2);

  double sumOfSquaredZ = 0.0;
  for (std::size_t p = 0; p < size; ++p) {
    double mean = 0.0;
    for (const auto& run : runs) {
      mean += run[p] / kRuns;
    }
    double spread = 0.0;
    for (const auto& run : runs) {
      spread += (run[p] - mean) * (run[p] - mean) / (kRuns - 1);
    }
    const double z = (mean - exactSecond[p]) / std::sqrt(spread / kRuns);
    sumOfSquaredZ += z * z;
  }
  EXPECT_LT(sumOfSquaredZ / static_cast<double>(size), 3.0);
}

}  // namespace
}  // namespace aor
