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
#include <thread>
#include <vector>

#include "estimation/sign_vectors.h"
#include "estimation/sketch.h"
#include "estimation/sketch_batch.h"
#include "estimation/sketch_dispatch.h"
#include "order_fixtures.h"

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
  result.reserve(static_cast<std::size_t>(copies));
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

const SketchLaneWidth kAllWidths[] = {SketchLaneWidth::kInt16Sums,
                                      SketchLaneWidth::kInt16SumsChecked,
                                      SketchLaneWidth::kInt32Sums, SketchLaneWidth::kInt64Products};

class SketchBatchPath : public ::testing::TestWithParam<SketchKernelPath> {
 protected:
  void SetUp() override {
    if (!sketchKernelPathAvailable(GetParam())) {
      GTEST_SKIP() << pathName(GetParam()) << " is not available on this processor or build";
    }
  }
  SketchKernelChoice choice(SketchLaneWidth width = SketchLaneWidth::kNarrowest,
                            SketchCheckedLimits limits = {}) const {
    return {GetParam(), width, limits};
  }
};

TEST(SketchLaneWidths, NarrowestWidthAndFlushIntervalFollowFromThePointCount) {
  struct Case {
    int32_t n;
    int64_t largestProduct;
    SketchLaneWidth narrowest;
    SketchLaneWidth narrowestUnchecked;  // exact for every row of n points
    int32_t flushInterval;               // of the unchecked width, for 1000 rows
  };
  const SketchLaneWidth int16 = SketchLaneWidth::kInt16Sums;
  const SketchLaneWidth checked = SketchLaneWidth::kInt16SumsChecked;
  const Case cases[] = {
      {1, 0, int16, int16, 1000},
      {2, 0, int16, int16, 1000},
      {3, 1, int16, int16, 1000},
      {4, 2, int16, int16, 1000},
      {10000, int64_t{4999} * 5000, int16, int16, 85},
      {32768, int64_t{16383} * 16384, int16, int16, 8},
      {32769, int64_t{16384} * 16384, checked, SketchLaneWidth::kInt32Sums, 7},
      {92682, int64_t{46340} * 46341, checked, SketchLaneWidth::kInt32Sums, 1},
      {92683, int64_t{46341} * 46341, checked, SketchLaneWidth::kInt64Products, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(largestSketchProduct(c.n), c.largestProduct) << c.n;
    EXPECT_EQ(narrowestSketchLaneWidth(c.n), c.narrowest) << c.n;
    EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kInt32Sums, c.n),
              c.narrowestUnchecked == int16 ? SketchLaneWidth::kInt32Sums : c.narrowestUnchecked)
        << c.n;
    EXPECT_EQ(sketchFlushInterval(c.narrowestUnchecked, c.n, 1000), c.flushInterval) << c.n;
    if (c.narrowestUnchecked != SketchLaneWidth::kInt64Products) {
      EXPECT_LE(c.flushInterval * c.largestProduct, kInt32Max) << c.n;
    }
    // The checked width decides row by row, from the values it meets.
    EXPECT_EQ(sketchFlushInterval(checked, c.n, 1000), 1000) << c.n;
  }
  EXPECT_GT(int64_t{46341} * 46341, kInt32Max);  // so 92683 points need 64-bit products
  // A width that is not exact for the point count is widened to the next one that is; an
  // exact one is kept.
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kInt16Sums, 40000), checked);
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kInt32Sums, 100000),
            SketchLaneWidth::kInt64Products);
  EXPECT_EQ(effectiveSketchLaneWidth(checked, 100), checked);
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kInt64Products, 100),
            SketchLaneWidth::kInt64Products);
  EXPECT_EQ(effectiveSketchLaneWidth(SketchLaneWidth::kNarrowest, 100000), checked);
}

TEST(SketchLaneWidths, PartialSumsAdmitARowExactlyUpToTheirLimit) {
  struct Case {
    int64_t spent;
    int64_t nextRowLargest;
    int64_t limit;
    bool admitted;
  };
  const int64_t row = int64_t{16384} * 16384;
  const Case cases[] = {
      {0, row, kInt32Max, true},
      {kInt32Max - row, row, kInt32Max, true},  // reaches the limit exactly
      {kInt32Max - row + 1, row, kInt32Max, false},
      {0, 1600, 1600, true},
      {1, 1600, 1600, false},
      {0, 1601, 1600, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sketch_kernel::partialSumsAdmitRow(c.spent, c.nextRowLargest, c.limit), c.admitted)
        << c.spent << " + " << c.nextRowLargest << " against " << c.limit;
  }
}

TEST(SketchLaneWidths, CheckedLimitsOutsideTheLanesAreRefused) {
  struct Case {
    const char* what;
    SketchCheckedLimits limits;
    bool valid;
  };
  const Case cases[] = {
      {"the defaults", {}, true},
      {"the widest", {1, 32767, int64_t{32767} * 32767}, true},
      {"no positions per block", {0, 40, 1600}, false},
      {"no narrow sums", {8, 0, 1600}, false},
      {"sums past 16 bits", {8, 32768, kInt32Max}, false},
      {"products past the partial sums' limit", {8, 41, 1600}, false},
      {"a limit past 32 bits", {8, 40, kInt32Max + 1}, false},
  };
  const OrderTable table = randomOrderTable(2, 10, 1);
  const std::vector<SignVectors> copies = makeCopies(10, 1, Signs::kRandom, 1);
  for (const Case& c : cases) {
    EXPECT_EQ(validSketchCheckedLimits(c.limits), c.valid) << c.what;
    const SketchKernelChoice choice{SketchKernelPath::kPortable, SketchLaneWidth::kInt16SumsChecked,
                                    c.limits};
    if (c.valid) {
      EXPECT_NO_THROW(accumulateSketchBatch(table, copies, choice)) << c.what;
    } else {
      EXPECT_THROW(accumulateSketchBatch(table, copies, choice), std::invalid_argument) << c.what;
    }
  }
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
  // The largest point count of each unchecked width and the first one past it, with products
  // as large as they get (equal signs) and random ones. Few rows keep the plain form
  // affordable.
  struct Case {
    int32_t n;
    SketchLaneWidth requested;
    SketchLaneWidth expectedWidth;
  };
  const Case cases[] = {
      {32768, SketchLaneWidth::kInt16Sums, SketchLaneWidth::kInt16Sums},
      {32769, SketchLaneWidth::kInt16Sums, SketchLaneWidth::kInt16SumsChecked},
      {32769, SketchLaneWidth::kInt32Sums, SketchLaneWidth::kInt32Sums},
      {92682, SketchLaneWidth::kInt32Sums, SketchLaneWidth::kInt32Sums},
      {92683, SketchLaneWidth::kInt32Sums, SketchLaneWidth::kInt64Products},
      {92683, SketchLaneWidth::kNarrowest, SketchLaneWidth::kInt16SumsChecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n));
    ASSERT_EQ(effectiveSketchLaneWidth(c.requested, c.n), c.expectedWidth);
    const OrderTable table = randomOrderTable(3, c.n, static_cast<uint32_t>(c.n));
    const std::vector<SignVectors> copies = {makeSigns(c.n, Signs::kAllMinus, 1),
                                             makeSigns(c.n, Signs::kPlusMinus, 2),
                                             makeSigns(c.n, Signs::kRandom, 3)};
    expectBatchEqualsPlain(table, copies, choice(c.requested));
  }
}

TEST_P(SketchBatchPath, CheckedRowsLongerThanTheNarrowLanesFallBackAndStayExact) {
  // Equal signs walk the sums to k and n - 1 - k, far past 32767, and make the products of
  // the blocks that stay narrow as large as they can be (up to 16384^2), so that the 32-bit
  // partial sums of the middle points would overflow within a few rows if they were not
  // moved in time. The totals of the signs pass the 16-bit range too. Random signs stay
  // narrow throughout.
  struct Case {
    int32_t n;
    int32_t rows;
    Signs signs;
    bool wide;  // some blocks must leave the narrow lanes
  };
  const Case cases[] = {
      {40000, 20, Signs::kAllPlus, true},
      {40000, 12, Signs::kAllMinus, true},
      {40000, 16, Signs::kPlusMinus, true},
      {70000, 6, Signs::kAllPlus, true},  // 32-bit order indices
      {70000, 6, Signs::kRandom, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " rows " + std::to_string(c.rows));
    const OrderTable table = randomOrderTable(c.rows, c.n, 31U + static_cast<uint32_t>(c.rows));
    const std::vector<SignVectors> copies = {makeSigns(c.n, c.signs, 5)};
    const int64_t wideBefore = sketchWideBlocks();
    expectBatchEqualsPlain(table, copies, choice(SketchLaneWidth::kInt16SumsChecked));
    EXPECT_EQ(sketchWideBlocks() > wideBefore, c.wide);
  }
}

// Row 0 in point order, A signs alternating but for a run of +1 then a run of -1 from
// `climbStart`, each `climb` long, B signs alternating: L climbs to `climb` and back to
// about 0, R' stays within 1 of 0.
SignVectors climbingSigns(int32_t n, int32_t climbStart, int32_t climb) {
  SignVectors s(n);
  for (int32_t p = 0; p < n; ++p) {
    const auto i = static_cast<std::size_t>(p);
    s.b[i] = p % 2 == 0 ? 1 : -1;
    if (p >= climbStart && p < climbStart + climb) {
      s.a[i] = 1;
    } else if (p >= climbStart + climb && p < climbStart + 2 * climb) {
      s.a[i] = -1;
    } else {
      s.a[i] = p % 2 == 0 ? 1 : -1;
    }
  }
  return s;
}

TEST_P(SketchBatchPath, CheckedFallsBackForTheOneBlockThatLeavesTheNarrowLanes) {
  // Blocks of 8 positions, sums up to 40: a block is narrow while its sums start at 32 or
  // less. L climbs from 0 at position 60 to 36 at position 95 and back by 131, so only the
  // block of positions 97 .. 104 (L = 36 at its start) leaves the narrow lanes, in every row.
  // One copy: the other lanes of the batch walk its signs.
  const int32_t n = 200;
  const SketchCheckedLimits limits{8, 40, kInt32Max};
  const SignVectors signs = climbingSigns(n, 60, 36);
  struct Case {
    const char* what;
    int32_t rows;
    SketchCheckedLimits limits;
    int64_t wideBlocks;
  };
  const Case cases[] = {
      {"one wide block per row", 5, limits, 5},
      {"a limit one past the climb", 5, {8, 44, kInt32Max}, 0},
      // The partial sums moved before every row (1600 = 40^2) or every other one at most.
      {"moved before every row", 4, {8, 40, 1600}, 4},
      {"moved every other row at most", 4, {8, 40, 3200}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderTable table(c.rows, n);
    for (int32_t r = 0; r < c.rows; ++r) {
      std::iota(table.row(r), table.row(r) + n, 0);
    }
    const int64_t wideBefore = sketchWideBlocks();
    expectBatchEqualsPlain(table, {signs}, choice(SketchLaneWidth::kInt16SumsChecked, c.limits));
    EXPECT_EQ(sketchWideBlocks() - wideBefore, c.wideBlocks);
  }
}

TEST_P(SketchBatchPath, CheckedPartialSumsAreMovedBeforeTheyOverflow) {
  // Rows in point order; A all +1, so L(k) = k, and B +1 on positions 15001 .. 30000 (else
  // alternating), so R' stays near 15000 up to position 15000: the blocks stay narrow up to
  // position 15872 (16384 - 512), where the points take products of up to about 2.4 * 10^8
  // per row. Twelve rows of them pass 2^31 - 1 unless the partial sums are moved in between.
  const int32_t n = 40000;
  const int32_t rows = 12;
  SignVectors signs(n);
  for (int32_t p = 0; p < n; ++p) {
    const auto i = static_cast<std::size_t>(p);
    signs.a[i] = 1;
    signs.b[i] = p > 15000 && p <= 30000 ? 1 : (p % 2 == 0 ? 1 : -1);
  }
  OrderTable table(rows, n);
  for (int32_t r = 0; r < rows; ++r) {
    std::iota(table.row(r), table.row(r) + n, 0);
  }
  ASSERT_GT(int64_t{rows} * 15800 * 15000, kInt32Max);
  expectBatchEqualsPlain(table, {signs}, choice(SketchLaneWidth::kInt16SumsChecked));
}

TEST_P(SketchBatchPath, CheckedPartialSumsCountTheLargestProductsOfARowWhereverTheyLie) {
  // Rows in point order. A is +1 on positions 1 .. 15000 and -1 on 15001 .. 30000, so L climbs
  // to 15000 and returns to 0; B is +1 on positions 15001 .. 30000, so R' stands near 15000
  // up to position 15000 and falls to 0 with L. Elsewhere both alternate. Every block stays
  // in the narrow lanes (|L|, |R'| <= 15000 + 1, blocks of 512, sums up to 16384), the points
  // near position 15000 take products of up to 2.25 * 10^8 a row, and the row's last blocks,
  // where both sums are about 0, only tiny ones: the partial sums must be moved by the row's
  // largest products, not by its last, or twelve rows overflow them.
  const int32_t n = 40000;
  const int32_t rows = 12;
  SignVectors signs(n);
  for (int32_t p = 0; p < n; ++p) {
    const auto i = static_cast<std::size_t>(p);
    const int32_t alternating = p % 2 == 0 ? 1 : -1;
    const bool climb = p >= 1 && p <= 15000;
    const bool descent = p > 15000 && p <= 30000;
    signs.a[i] = climb ? 1 : (descent ? -1 : alternating);
    signs.b[i] = descent ? 1 : alternating;
  }
  OrderTable table(rows, n);
  for (int32_t r = 0; r < rows; ++r) {
    std::iota(table.row(r), table.row(r) + n, 0);
  }
  ASSERT_GT(int64_t{rows} * 15000 * 14999, kInt32Max);
  const int64_t wideBefore = sketchWideBlocks();
  expectBatchEqualsPlain(table, {signs}, choice(SketchLaneWidth::kInt16SumsChecked));
  EXPECT_EQ(sketchWideBlocks(), wideBefore) << "a block left the narrow lanes";
}

TEST_P(SketchBatchPath, CheckedSmallLimitsAgreeWithThePlainFormOnRandomRows) {
  // Limits small enough for random walks of a few hundred positions to leave and re-enter
  // the narrow lanes many times in a row, and partial sums moved every few rows.
  struct Case {
    int32_t n;
    int32_t rows;
    int32_t copies;
    SketchCheckedLimits limits;
  };
  const Case cases[] = {
      {300, 9, 16, {4, 12, 144}},
      {300, 9, 5, {16, 20, 2000}},
      {257, 7, 33, {1, 6, 100}},
      {1000, 5, 17, {64, 70, 40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " copies " + std::to_string(c.copies));
    const OrderTable table = randomOrderTable(c.rows, c.n, static_cast<uint32_t>(c.n + 1));
    const std::vector<SignVectors> copies = makeCopies(c.n, c.copies, Signs::kRandom, 3);
    const int64_t wideBefore = sketchWideBlocks();
    expectBatchEqualsPlain(table, copies, choice(SketchLaneWidth::kInt16SumsChecked, c.limits));
    EXPECT_GT(sketchWideBlocks(), wideBefore) << "the fixture never left the narrow lanes";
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

TEST_P(SketchBatchPath, WholeEstimateAtTheCheckedWidthEqualsThePlainForm) {
  // Limits small enough for random rows to leave the narrow lanes and for the partial sums to
  // be moved every few rows, through the team, the fold ring and a partial last batch.
  const SketchCheckedLimits limits{4, 10, 300};
  const EstimateCase cases[] = {
      {120, 7, 5, 3, 2},   // 15 copies: one partial batch
      {200, 6, 13, 5, 3},  // 65 copies: the last batch of one copy
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " copies " + std::to_string(c.copiesPerGroup) +
                 " x " + std::to_string(c.groupCount));
    const OrderTable table = randomOrderTable(c.rows, c.n, static_cast<uint32_t>(c.n));
    const EstimateResult plain = runEstimate(c, table, false);
    const int64_t wideBefore = sketchWideBlocks();
    const EstimateResult fast =
        runEstimate(c, table, true, choice(SketchLaneWidth::kInt16SumsChecked, limits));
    EXPECT_GT(sketchWideBlocks(), wideBefore) << "the fixture never left the narrow lanes";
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
                         [](const ::testing::TestParamInfo<SketchKernelPath>& item) {
                           return pathName(item.param);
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

// The progress hook sees 0 first, then growing counts of folded copies (whole batches), and
// the total last, each time on the calling thread, whatever the team size and however the
// last batch is cut.
TEST(SketchBatchProgress, CountsFromZeroThroughFoldedBatchesToTheTotalOnTheCallingThread) {
  const EstimateCase cases[] = {
      {40, 3, 5, 3, 2},    // 15 copies: one partial batch
      {40, 3, 13, 5, 3},   // 65 copies: the last batch of one copy
      {40, 3, 16, 12, 4},  // 192 copies: whole batches
      {40, 3, 16, 12, 1},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE("copies " + std::to_string(c.copiesPerGroup) + " x " +
                 std::to_string(c.groupCount) + " threads " + std::to_string(c.threads));
    RunShape shape;
    shape.pointCount = c.n;
    shape.projectionCount = c.rows;
    shape.copiesPerGroup = c.copiesPerGroup;
    shape.groupCount = c.groupCount;
    shape.threadCount = c.threads;
    const int64_t total = int64_t{c.copiesPerGroup} * c.groupCount;
    const OrderTable table = randomOrderTable(c.rows, c.n, 8);
    SketchSums sums(static_cast<std::size_t>(c.n));
    GroupMeans means(c.groupCount, c.n);
    SignVectors signs(c.n);
    std::vector<int64_t> done;
    bool otherThread = false;
    bool otherTotal = false;
    const std::thread::id caller = std::this_thread::get_id();
    std::srand(4);
    estimateSecondMomentsBatched(
        sums, means, signs, table, shape, {}, [&](int64_t copies, int64_t copiesTotal) {
          done.push_back(copies);
          otherThread = otherThread || std::this_thread::get_id() != caller;
          otherTotal = otherTotal || copiesTotal != total;
        });
    EXPECT_FALSE(otherThread);
    EXPECT_FALSE(otherTotal);
    ASSERT_GE(done.size(), 2U);
    EXPECT_EQ(done.front(), 0);
    EXPECT_EQ(done.back(), total);
    for (std::size_t i = 1; i < done.size(); ++i) {
      EXPECT_GT(done[i], done[i - 1]) << "call " << i;
      if (done[i] != total) {
        EXPECT_EQ(done[i] % kSketchBatchCopies, 0) << "call " << i;
      }
    }
  }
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
