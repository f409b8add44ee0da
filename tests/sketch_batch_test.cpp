// The batched sketch against the plain copy-by-copy form, on every compiled kernel path and
// lane width, at sizes that reach the tails of the batch, the vector lanes, the flush of the
// 32-bit partial sums and the limits of each lane width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/sign_vectors.h"
#include "estimation/sketch.h"
#include "estimation/sketch_batch.h"
#include "estimation/sketch_dispatch.h"

namespace aor {
namespace {

constexpr int64_t kInt32Max = 2147483647;

std::string pathName(SketchKernelPath path) {
  switch (path) {
    case SketchKernelPath::kAuto:
      return "Auto";
    case SketchKernelPath::kPortable:
      return "Portable";
    case SketchKernelPath::kSse2:
      return "Sse2";
    case SketchKernelPath::kAvx2:
      return "Avx2";
  }
  return "Unknown";
}

// Rows of independent random permutations of 0 .. n-1.
OrderTable randomOrderTable(int32_t rows, int32_t n, uint32_t seed) {
  OrderTable table(rows, n);
  std::mt19937 engine(seed);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t* row = table.row(r);
    std::iota(row, row + n, 0);
    std::shuffle(row, row + n, engine);
  }
  return table;
}

enum class Signs { kRandom, kAllPlus, kAllMinus, kPlusMinus, kAlternating };

SignVectors makeSigns(int32_t n, Signs kind, uint32_t seed) {
  SignVectors s(n);
  std::mt19937 engine(seed);
  for (std::size_t p = 0; p < s.a.size(); ++p) {
    switch (kind) {
      case Signs::kRandom:
        s.a[p] = (engine() & 1U) != 0 ? 1 : -1;
        s.b[p] = (engine() & 1U) != 0 ? 1 : -1;
        break;
      case Signs::kAllPlus:
        s.a[p] = 1;
        s.b[p] = 1;
        break;
      case Signs::kAllMinus:
        s.a[p] = -1;
        s.b[p] = -1;
        break;
      case Signs::kPlusMinus:  // products as negative as they get
        s.a[p] = 1;
        s.b[p] = -1;
        break;
      case Signs::kAlternating:
        s.a[p] = p % 2 == 0 ? 1 : -1;
        s.b[p] = p % 3 == 0 ? -1 : 1;
        break;
    }
  }
  return s;
}

// Copy c gets its own signs: random copies use distinct seeds, so lanes cannot be confused.
std::vector<SignVectors> makeCopies(int32_t n, int32_t copies, Signs kind, uint32_t seed) {
  std::vector<SignVectors> result;
  for (int32_t c = 0; c < copies; ++c) {
    result.push_back(makeSigns(n, kind, seed + static_cast<uint32_t>(c) * 7919U));
  }
  return result;
}

SketchSums plainSums(const OrderTable& table, const SignVectors& signs) {
  SketchSums sums(static_cast<std::size_t>(table.cols), 0.0);
  accumulateSketchProducts(sums, table, signs, 2);
  return sums;
}

void expectBatchEqualsPlain(const OrderTable& table, const std::vector<SignVectors>& copies,
                            SketchKernelChoice choice) {
  const std::vector<SketchSums> fast = accumulateSketchBatch(table, copies, choice);
  ASSERT_EQ(fast.size(), copies.size());
  for (std::size_t c = 0; c < copies.size(); ++c) {
    const SketchSums plain = plainSums(table, copies[c]);
    ASSERT_EQ(fast[c].size(), plain.size());
    for (std::size_t p = 0; p < plain.size(); ++p) {
      ASSERT_EQ(fast[c][p], plain[p]) << "copy " << c << " point " << p;
    }
  }
}

const SketchLaneWidth kAllWidths[] = {SketchLaneWidth::kInt16Sums, SketchLaneWidth::kInt32Sums,
                                      SketchLaneWidth::kInt64Products};

class SketchBatchPath : public ::testing::TestWithParam<SketchKernelPath> {
 protected:
  void SetUp() override {
    if (!sketchKernelPathAvailable(GetParam())) {
      GTEST_SKIP() << pathName(GetParam()) << " is not available on this processor or build";
    }
  }
  SketchKernelChoice choice(SketchLaneWidth width = SketchLaneWidth::kNarrowest) const {
    return {GetParam(), width};
  }
};

TEST(SketchLaneWidths, NarrowestWidthAndFlushIntervalFollowFromThePointCount) {
  struct Case {
    int32_t n;
    int64_t largestProduct;
    SketchLaneWidth width;
    int32_t flushInterval;  // for 1000 rows
  };
  const Case cases[] = {
      {1, 0, SketchLaneWidth::kInt16Sums, 1000},
      {2, 0, SketchLaneWidth::kInt16Sums, 1000},
      {3, 1, SketchLaneWidth::kInt16Sums, 1000},
      {4, 2, SketchLaneWidth::kInt16Sums, 1000},
      {10000, int64_t{4999} * 5000, SketchLaneWidth::kInt16Sums, 85},
      {32768, int64_t{16383} * 16384, SketchLaneWidth::kInt16Sums, 8},
      {32769, int64_t{16384} * 16384, SketchLaneWidth::kInt32Sums, 7},
      {92682, int64_t{46340} * 46341, SketchLaneWidth::kInt32Sums, 1},
      {92683, int64_t{46341} * 46341, SketchLaneWidth::kInt64Products, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(largestSketchProduct(c.n), c.largestProduct) << c.n;
    EXPECT_EQ(narrowestSketchLaneWidth(c.n), c.width) << c.n;
    EXPECT_EQ(sketchFlushInterval(c.width, c.n, 1000), c.flushInterval) << c.n;
    if (c.width != SketchLaneWidth::kInt64Products) {
      EXPECT_LE(c.flushInterval * c.largestProduct, kInt32Max) << c.n;
    }
  }
  EXPECT_GT(int64_t{46341} * 46341, kInt32Max);  // so 92683 points need 64-bit products
  // A width narrower than the point count allows is widened; a wider one is kept.
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kInt16Sums, 40000),
            SketchLaneWidth::kInt32Sums);
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kInt64Products, 100),
            SketchLaneWidth::kInt64Products);
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kNarrowest, 100000),
            SketchLaneWidth::kInt64Products);
}

TEST(SketchKernelPaths, AutoResolvesToAnAvailableConcretePath) {
  const SketchKernelPath resolved = resolvedSketchKernelPath(SketchKernelPath::kAuto);
  EXPECT_NE(resolved, SketchKernelPath::kAuto);
  EXPECT_TRUE(sketchKernelPathAvailable(resolved));
  EXPECT_EQ(resolvedSketchKernelPath(SketchKernelPath::kPortable), SketchKernelPath::kPortable);
}

TEST_P(SketchBatchPath, EveryCopyEqualsThePlainFormAtTheTails) {
  // Point counts around the 8 and 16 lanes of a register and the prefetch distance, copy
  // counts around the batch size (a partial last batch, several batches).
  struct Case {
    int32_t n;
    int32_t rows;
    int32_t copies;
    Signs signs;
  };
  const Case cases[] = {
      {1, 3, 2, Signs::kRandom},    {2, 3, 3, Signs::kRandom},        {3, 4, 1, Signs::kRandom},
      {3, 5, 17, Signs::kAllMinus}, {4, 2, 16, Signs::kAlternating},  {7, 6, 5, Signs::kPlusMinus},
      {8, 3, 9, Signs::kRandom},    {15, 5, 16, Signs::kRandom},      {16, 4, 15, Signs::kRandom},
      {17, 7, 17, Signs::kRandom},  {18, 3, 33, Signs::kAllPlus},     {31, 2, 4, Signs::kRandom},
      {33, 6, 20, Signs::kRandom},  {64, 9, 16, Signs::kAlternating}, {100, 5, 32, Signs::kRandom},
      {257, 4, 18, Signs::kRandom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " rows " + std::to_string(c.rows) + " copies " +
                 std::to_string(c.copies));
    const OrderTable table = randomOrderTable(c.rows, c.n, static_cast<uint32_t>(c.n));
    const std::vector<SignVectors> copies =
        makeCopies(c.n, c.copies, c.signs, static_cast<uint32_t>(c.n * 31 + c.copies));
    for (SketchLaneWidth width : kAllWidths) {
      SCOPED_TRACE("width " + std::to_string(static_cast<int32_t>(width)));
      expectBatchEqualsPlain(table, copies, choice(width));
    }
  }
}

TEST_P(SketchBatchPath, PartialSumsAreFlushedBeforeTheyOverflow) {
  // Equal signs make every product maximal in magnitude: k * (n - 1 - k), or its negative.
  // Without the moves into the 64-bit totals, the 32-bit partial sums of the middle points
  // would overflow within the rows of each case.
  struct Case {
    int32_t n;
    int32_t rows;
    Signs signs;
  };
  const Case cases[] = {
      {10000, 200, Signs::kAllPlus},
      {10000, 171, Signs::kPlusMinus},
      {32768, 19, Signs::kAllMinus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " rows " + std::to_string(c.rows));
    ASSERT_GT(c.rows * largestSketchProduct(c.n), kInt32Max);
    const OrderTable table = randomOrderTable(c.rows, c.n, 77U + static_cast<uint32_t>(c.rows));
    std::vector<SignVectors> copies = makeCopies(c.n, 2, c.signs, 5);
    copies.push_back(makeSigns(c.n, Signs::kRandom, 6));
    expectBatchEqualsPlain(table, copies, choice());
  }
}

TEST_P(SketchBatchPath, EachWidthIsExactUpToItsLimit) {
  // The largest point count of each width and the first one past it, with products as large
  // as they get (equal signs) and random ones. Few rows keep the plain form affordable.
  struct Case {
    int32_t n;
    SketchLaneWidth expectedWidth;
  };
  const Case cases[] = {
      {32768, SketchLaneWidth::kInt16Sums},
      {32769, SketchLaneWidth::kInt32Sums},
      {92682, SketchLaneWidth::kInt32Sums},
      {92683, SketchLaneWidth::kInt64Products},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n));
    ASSERT_EQ(narrowestSketchLaneWidth(c.n), c.expectedWidth);
    const OrderTable table = randomOrderTable(3, c.n, static_cast<uint32_t>(c.n));
    const std::vector<SignVectors> copies = {makeSigns(c.n, Signs::kAllMinus, 1),
                                             makeSigns(c.n, Signs::kPlusMinus, 2),
                                             makeSigns(c.n, Signs::kRandom, 3)};
    expectBatchEqualsPlain(table, copies, choice());
  }
}

TEST_P(SketchBatchPath, OrderTablesTooWideForSixteenBitIndices) {
  // 65537 points: the kernel reads the 32-bit table itself.
  const int32_t n = 65537;
  const OrderTable table = randomOrderTable(2, n, 9);
  expectBatchEqualsPlain(table, {makeSigns(n, Signs::kRandom, 4), makeSigns(n, Signs::kAllPlus, 0)},
                         choice());
}

struct EstimateCase {
  int32_t n;
  int32_t rows;
  int32_t copiesPerGroup;
  int32_t groupCount;
  int32_t threads;
};

struct EstimateResult {
  SketchSums sums;
  GroupMeans groupMeans;
  SignVectors signs;
  int nextRand = 0;
};

EstimateResult runEstimate(const EstimateCase& c, const OrderTable& table, bool batched,
                           SketchKernelChoice choice = {}) {
  RunShape shape;
  shape.pointCount = c.n;
  shape.projectionCount = c.rows;
  shape.copiesPerGroup = c.copiesPerGroup;
  shape.groupCount = c.groupCount;
  shape.threadCount = c.threads;
  EstimateResult result;
  result.sums.assign(static_cast<std::size_t>(c.n), -1.0);
  result.groupMeans = GroupMeans(c.groupCount, c.n);
  std::fill(result.groupMeans.values.begin(), result.groupMeans.values.end(), 3.0);
  result.signs = SignVectors(c.n);
  std::srand(12345U);
  if (batched) {
    estimateSecondMomentsBatched(result.sums, result.groupMeans, result.signs, table, shape,
                                 choice);
  } else {
    estimateSecondMomentsPlain(result.sums, result.groupMeans, result.signs, table, shape);
  }
  result.nextRand = std::rand();
  return result;
}

void expectSameEstimate(const EstimateResult& fast, const EstimateResult& plain) {
  EXPECT_EQ(fast.groupMeans.values, plain.groupMeans.values);
  EXPECT_EQ(fast.sums, plain.sums);
  EXPECT_EQ(fast.signs.a, plain.signs.a);
  EXPECT_EQ(fast.signs.b, plain.signs.b);
  EXPECT_EQ(fast.nextRand, plain.nextRand) << "rand() sequence position differs";
}

TEST_P(SketchBatchPath, WholeEstimateEqualsThePlainForm) {
  const EstimateCase cases[] = {
      {33, 7, 5, 3, 2},     // 15 copies: one partial batch
      {17, 5, 20, 3, 3},    // batches straddle the group boundaries at copies 20 and 40
      {64, 9, 16, 2, 4},    // whole batches, one per group
      {100, 11, 7, 10, 3},  // 70 copies: groups of 7 inside and across batches
      {3, 4, 9, 4, 5},      // fewer batches than threads in the last round
      {250, 3, 40, 2, 1},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " copies " + std::to_string(c.copiesPerGroup) +
                 " x " + std::to_string(c.groupCount) + " threads " + std::to_string(c.threads));
    const OrderTable table = randomOrderTable(c.rows, c.n, static_cast<uint32_t>(c.n + c.rows));
    const EstimateResult plain = runEstimate(c, table, false);
    const EstimateResult fast = runEstimate(c, table, true, choice());
    expectSameEstimate(fast, plain);
  }
}

TEST_P(SketchBatchPath, WholeEstimateDoesNotDependOnTheTeamSize) {
  const EstimateCase base{41, 6, 13, 5, 1};  // 65 copies: five batches, the last of one copy
  const OrderTable table = randomOrderTable(base.rows, base.n, 3);
  const EstimateResult one = runEstimate(base, table, true, choice());
  for (int32_t threads : {2, 3, 4, 7}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EstimateCase c = base;
    c.threads = threads;
    expectSameEstimate(runEstimate(c, table, true, choice()), one);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, SketchBatchPath,
                         ::testing::Values(SketchKernelPath::kAuto, SketchKernelPath::kPortable,
                                           SketchKernelPath::kSse2, SketchKernelPath::kAvx2),
                         [](const ::testing::TestParamInfo<SketchKernelPath>& info) {
                           return pathName(info.param);
                         });

// A progress hook that throws (a caller asking the run to stop) ends the team: the batches
// in hand are finished, no new one is taken, and the exception reaches the caller.
TEST(SketchBatchStop, AThrowingProgressHookStopsTheTeamTakingBatches) {
  struct StopRequested : std::runtime_error {
    StopRequested() : std::runtime_error("stop") {}
  };
  RunShape shape;
  shape.pointCount = 2000;
  shape.projectionCount = 20;
  shape.copiesPerGroup = 640;
  shape.groupCount = 10;  // 400 batches
  shape.threadCount = 3;
  const int64_t batchCount = int64_t{shape.copiesPerGroup} * shape.groupCount / 16;
  const OrderTable table = randomOrderTable(shape.projectionCount, shape.pointCount, 5);
  SketchSums sums(static_cast<std::size_t>(shape.pointCount));
  GroupMeans means(shape.groupCount, shape.pointCount);
  SignVectors signs(shape.pointCount);
  const SketchKernelChoice choice{SketchKernelPath::kPortable, SketchLaneWidth::kNarrowest};
  const int64_t runsBefore = sketchKernelRuns(SketchKernelPath::kPortable);
  int64_t calls = 0;
  std::srand(3);
  EXPECT_THROW(estimateSecondMomentsBatched(sums, means, signs, table, shape, choice,
                                            [&calls](int64_t done, int64_t) {
                                              ++calls;
                                              if (done > 0) {
                                                throw StopRequested();
                                              }
                                            }),
               StopRequested);
  EXPECT_EQ(calls, 2) << "the hook is called again after it threw";
  // The caller throws after its first batch; the other two threads can only have run the
  // batches the fold ring let them take meanwhile (two slots each), never all of them.
  const int64_t runs = sketchKernelRuns(SketchKernelPath::kPortable) - runsBefore;
  EXPECT_GE(runs, 1);
  EXPECT_LT(runs, batchCount / 4) << "batches were still taken after the hook threw";
}

TEST(PackHashedSigns, SameSignsAsHashSignVectors) {
  // Coefficient sets with the extremes 0, 2^31 - 1 and 2^31 in every role, and random draws.
  std::vector<SignCoefficients> sets = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {1, 2, 3, 4, 5, 6, 7, 8},
      {123456789, 2147483648, 987654321, 5, 42, 2147483647, 1000000007, 77},
      {0, 2147483647, 0, 0, 2147483648, 2147483648, 2147483648, 2147483648},
      {2147483647, 2147483647, 2147483647, 2147483647, 2147483648, 0, 2147483647, 1},
  };
  for (uint32_t seed : {1U, 2U, 0x80000000U, 0xdeadbeefU}) {
    sets.push_back(drawSignCoefficients(seed));
  }
  const int32_t n = 20000;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SignVectors expected(n);
    hashSignVectors(sets[i], expected);
    for (int32_t copy : {0, 6, 15}) {
      std::vector<sketch_kernel::PointSigns> packed(static_cast<std::size_t>(n), {0, 0});
      packHashedSigns(sets[i], copy, packed.data(), n);
      std::vector<sketch_kernel::PointSigns> fromVectors(static_cast<std::size_t>(n), {0, 0});
      packSigns(expected, copy, fromVectors.data());
      for (std::size_t p = 0; p < packed.size(); ++p) {
        ASSERT_EQ(packed[p].a, fromVectors[p].a) << "set " << i << " copy " << copy << " p " << p;
        ASSERT_EQ(packed[p].negatedB, fromVectors[p].negatedB)
            << "set " << i << " copy " << copy << " p " << p;
      }
    }
  }
}

TEST(PackSigns, SetsOnlyTheCopysBitWhereASignOrTheNegatedBSignIsMinusOne) {
  SignVectors s(4);
  s.a = {1, -1, -1, 1};
  s.b = {-1, 1, -1, 1};
  std::vector<sketch_kernel::PointSigns> packed(4, {0x0001, 0x8000});
  packSigns(s, 3, packed.data());
  const uint16_t a[] = {0x0001, 0x0009, 0x0009, 0x0001};
  const uint16_t negatedB[] = {0x8000, 0x8008, 0x8000, 0x8008};
  for (std::size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(packed[p].a, a[p]) << p;
    EXPECT_EQ(packed[p].negatedB, negatedB[p]) << p;
  }
}

}  // namespace
}  // namespace aor
