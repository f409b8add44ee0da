// The compiled forms of the pairs count's walks: every form equal to the plain count to the
// bit for both walks, both widths of the positions and teams of 1 and 4 threads; a forced
// form is the one that runs; a form that cannot run, or an unknown name, is refused, never
// replaced, by the count and by the programs before anything runs.
#include "estimation/pairs_dispatch.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/projection_pairs.h"
#include "order_fixtures.h"
#include "test_support.h"

namespace aor {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::TempDir;

// Checks that a compiled form of the walks, once forced, matches the plain count, is the only form
// that runs, and is refused when it cannot run. The parameterized tests take their forms from
// pairsKernelTable() and read per-form run counters as differences, because the counters
// accumulate across calls. Selection is also tested on a small made-up table, so refusals are
// covered whatever the processor. The last tests start the general program with the environment
// variable set and compare exit status, output and error text.
constexpr PairsKernelPath kPaths[] = {PairsKernelPath::kPortable, PairsKernelPath::kSse42,
                                      PairsKernelPath::kAvx2};

// The walks each form reported since `before`, by form.
std::vector<int64_t> runCounts() {
  std::vector<int64_t> counts;
  for (PairsKernelPath path : kPaths) {
    counts.push_back(pairsKernelRuns(path));
  }
  return counts;
}

// Takes an earlier runCounts() result and subtracts it slot by slot, so both snapshots must list
// the forms in the order of kPaths.
std::vector<int64_t> walksRunBy(const std::vector<int64_t>& before) {
  std::vector<int64_t> after = runCounts();
  for (std::size_t f = 0; f < after.size(); ++f) {
    after[f] -= before[f];
  }
  return after;
}

// Gives the slot of a form in the runCounts() vectors, which holds only while kPaths follows the
// order of the enum. kAuto has no slot: subtracting 1 from its zero would wrap around.
std::size_t counterIndex(PairsKernelPath path) {
  return static_cast<std::size_t>(path) - 1;  // kPortable, kSse42, kAvx2 after kAuto
}

// The walks of a count over t rows: row i walks the blocks of eight rows j that hold a row
// after it.
int64_t walksOf(int32_t rows) {
  const int32_t blocks = (rows + 7) / 8;
  int64_t walks = 0;
  // The last row has no row after it and adds nothing. For 19 rows there are 3 blocks: rows 0 to 6
  // walk 3 each, rows 7 to 14 walk 2, rows 15 to 17 walk 1, so 21 + 16 + 3 = 40.
  for (int32_t i = 0; i + 1 < rows; ++i) {
    walks += blocks - (i + 1) / 8;
  }
  return walks;
}

class PairsKernelForm : public ::testing::TestWithParam<PairsKernelEntry> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies can force the form
  // without checking for it again.
  void SetUp() override {
    if (!GetParam().available()) {
      GTEST_SKIP() << GetParam().name << " does not run on this processor";
    }
  }
};

// Shapes on both sides of the 16-bit positions (up to 65535 points), each with counters of
// 32-bit levels in the direct walk (beyond 16384 points) and several buckets, one partial, in
// the partitioned walk (1024 positions each); rows across two blocks of eight.
struct MatrixShape {
  const char* width;
  int32_t points;
  int32_t rows;
};

// 20001 points make 19 full buckets of 1024 and one of 545; 70001 make 68 full and one of 369. The
// 11 rows are the ones that reach a second block of eight.
constexpr MatrixShape kMatrixShapes[] = {
    {"uint16_t positions", 20001, 11},
    {"int32_t positions", 70001, 3},
};

TEST_P(PairsKernelForm, EqualsThePlainCountForBothWalksBothWidthsAndAnyTeam) {
  const PairsKernelPath path = GetParam().path;
  for (const MatrixShape& shape : kMatrixShapes) {
    const OrderTable table = randomOrderTable(shape.rows, shape.points, 29);
    PairSums plain;
    countSeparatedPairsPlain(plain, table);
    for (PairWalk walk : {PairWalk::kDirect, PairWalk::kPartitioned}) {
      for (int32_t threads : {1, 4}) {
        PairSums fast;
        countSeparatedPairsAs(fast, table, threads, walk, {}, {}, path);
        EXPECT_TRUE(fast == plain)
            << shape.width << ", " << (walk == PairWalk::kDirect ? "direct" : "partitioned") << ", "
            << threads << " threads";
      }
    }
  }
}

TEST_P(PairsKernelForm, IsTheFormThatRunsEveryWalk) {
  const PairsKernelPath path = GetParam().path;
  const OrderTable table = randomOrderTable(19, 300, 3);
  for (int32_t threads : {1, 4}) {
    for (PairWalk walk : {PairWalk::kDirect, PairWalk::kPartitioned}) {
      // The two other slots stay zero, so a single walk done by another form fails the comparison.
      // The expected total is the same for both walks and both team sizes.
      std::vector<int64_t> expected(3, 0);
      expected[counterIndex(path)] = walksOf(table.rows);
      const std::vector<int64_t> before = runCounts();
      PairSums sums;
      countSeparatedPairsAs(sums, table, threads, walk, {}, {}, path);
      EXPECT_EQ(walksRunBy(before), expected) << threads << " threads";
    }
  }
}

// The table's name for a form becomes the test's suffix, so names must be unique and use only
// characters that GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Table, PairsKernelForm, ::testing::ValuesIn(pairsKernelTable()),
                         [](const ::testing::TestParamInfo<PairsKernelEntry>& item) {
                           return std::string(item.param.name);
                         });

TEST(PairsKernelTable, BestFirstAndTheAutomaticChoiceIsTheFirstAvailable) {
  const std::span<const PairsKernelEntry> table = pairsKernelTable();
  ASSERT_FALSE(table.empty());
  std::vector<std::string> names;
  for (const PairsKernelEntry& entry : table) {
    names.push_back(entry.name);
    EXPECT_STREQ(entry.name, pairsKernelName(entry.path));
    EXPECT_EQ(pairsKernelPathAvailable(entry.path), entry.available()) << entry.name;
  }
#if defined(__x86_64__)
  EXPECT_EQ(names, (std::vector<std::string>{"avx2", "sse42", "portable"}));
#endif
  // The portable form closes the table and can run everywhere, so the search below always finds an
  // entry.
  EXPECT_EQ(table.back().path, PairsKernelPath::kPortable);
  EXPECT_TRUE(table.back().available());
  const PairsKernelEntry* firstAvailable = nullptr;
  for (const PairsKernelEntry& entry : table) {
    if (entry.available()) {
      firstAvailable = &entry;
      break;
    }
  }
  for (const char* request : {"auto", ""}) {
    const PairsKernelSelection selection = selectPairsKernel(table, request);
    // Compares addresses: the selection has to point into the table it was given, not at a copy of
    // the entry.
    EXPECT_EQ(selection.entry, firstAvailable) << request;
    EXPECT_FALSE(selection.forced) << request;
  }
}

// A table with a form that this processor cannot run, ahead of one it can.
bool never() {
  return false;
}
bool always() {
  return true;
}
// Fills the function slot of the made-up entries. The tests on that table only select and never
// count, so its return value plays no part.
PairsKernelPath notRun(const pairs_kernel::PairWalkJob&) {
  return PairsKernelPath::kPortable;
}
// The form that cannot run comes first, so an automatic choice that simply took the first entry
// would be caught.
const PairsKernelEntry kMixedTable[] = {
    {PairsKernelPath::kAvx2, "wide", never, notRun},
    {PairsKernelPath::kPortable, "narrow", always, notRun},
};

TEST(PairsKernelTable, AFormThatCannotRunOrAnUnknownNameIsRefusedInTheKernelsWords) {
  const PairsKernelSelection cannot = selectPairsKernel(kMixedTable, "wide");
  EXPECT_EQ(cannot.entry, nullptr);
  EXPECT_EQ(cannot.refusal,
            "AOR_PAIRS_KERNEL=wide: this processor cannot run the wide kernel; available: narrow "
            "(or auto)");
  // "widest" starts with "wide", so matching by prefix would give the other refusal. Both messages
  // list only the forms that can run, hence "narrow" alone.
  const PairsKernelSelection unknown = selectPairsKernel(kMixedTable, "widest");
  EXPECT_EQ(unknown.entry, nullptr);
  EXPECT_EQ(unknown.refusal,
            "AOR_PAIRS_KERNEL=widest: no pairs kernel of that name; available: narrow (or auto)");
  const PairsKernelSelection automatic = selectPairsKernel(kMixedTable, "auto");
  ASSERT_NE(automatic.entry, nullptr);
  EXPECT_STREQ(automatic.entry->name, "narrow");
}

TEST(PairsKernelTable, TheCountRefusesAFormThatCannotRunHereBeforeAnyWork) {
  bool someFormCannotRun = false;
  for (PairsKernelPath path : kPaths) {
    if (pairsKernelPathAvailable(path)) {
      continue;
    }
    someFormCannotRun = true;
    const OrderTable table = randomOrderTable(4, 20, 1);
    // A single 7 is a recognizable content that a count over 20 points would not leave behind, so
    // finding it afterwards shows the refusal came before the sums were touched.
    PairSums sums{7};
    EXPECT_THROW(countSeparatedPairsAs(sums, table, 2, PairWalk::kAutomatic, {}, {}, path),
                 std::invalid_argument)
        << pairsKernelName(path);
    EXPECT_EQ(sums, PairSums{7}) << "untouched";
  }
  // Where every form can run, the loop has checked nothing, and the test reports a skip instead of
  // a pass.
  if (!someFormCannotRun) {
    GTEST_SKIP() << "every compiled form runs on this processor";
  }
}

// The general front end with AOR_PAIRS_KERNEL set.

std::vector<std::pair<std::string, std::string>> forcing(const std::string& value) {
  return {{kPairsKernelVariable, value}};
}

class PairsKernelForcedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    // The fixed seed makes the points repeatable. The exact values may differ between standard
    // libraries, which does no harm because outputs are only compared between runs over the same
    // file.
    std::mt19937 engine(7);
    std::normal_distribution<double> normal;
    for (int32_t p = 0; p < 157; ++p) {
      for (int32_t c = 0; c < 3; ++c) {
        text += std::to_string(normal(engine)) + (c < 2 ? " " : "\n");
      }
    }
    testing::writeFile(dir_.file("points.txt"), text);
  }
  // The seed, projections and threads are fixed, so two runs differ only in the environment. The
  // 21 projections fill two blocks of eight rows and part of a third.
  ProcessResult runGeneral(const std::vector<std::pair<std::string, std::string>>& environment) {
    return runProcess({AOR_GENERAL_PATH, "--method", "pairs", "--seed", "4", "--projections", "21",
                       "--threads", "3", "--quiet", "points.txt"},
                      dir_.path(), environment);
  }
  TempDir dir_;
};

TEST_F(PairsKernelForcedRun, EveryAvailableFormGivesTheSameOutputAsTheAutomaticChoice) {
  const ProcessResult automatic = runGeneral({});
  ASSERT_EQ(automatic.exitStatus, 0) << automatic.standardError;
  // Without this, two empty outputs would count as equal below.
  ASSERT_FALSE(automatic.standardOutput.empty());
  for (const PairsKernelEntry& entry : pairsKernelTable()) {
    if (!entry.available()) {
      continue;
    }
    const ProcessResult forced = runGeneral(forcing(entry.name));
    EXPECT_EQ(forced.exitStatus, 0) << entry.name << ": " << forced.standardError;
    EXPECT_EQ(forced.standardOutput, automatic.standardOutput) << entry.name;
  }
}

TEST_F(PairsKernelForcedRun, AnUnknownNameIsRefusedBeforeAnythingRuns) {
  // Rebuilds the list in the refusal, in table order and joined by ", ", since the error text is
  // compared whole and depends on the processor.
  std::string available;
  for (const PairsKernelEntry& entry : pairsKernelTable()) {
    if (entry.available()) {
      available += (available.empty() ? "" : ", ") + std::string(entry.name);
    }
  }
  // An unlisted name, a listed one in other case and two names joined by a comma: names must match
  // exactly and one at a time.
  for (const char* value : {"avx512", "AVX2", "avx2,portable"}) {
    const ProcessResult run = runProcess(
        {AOR_GENERAL_PATH, "--method", "pairs", "--seed", "1", "-o", "out.csv", "points.txt"},
        dir_.path(), forcing(value));
    EXPECT_EQ(run.exitStatus, 1) << value;
    EXPECT_EQ(run.standardError,
              std::string("angle-outlier-rank-general: AOR_PAIRS_KERNEL=") + value +
                  ": no pairs kernel of that name; available: " + available + " (or auto)\n");
    EXPECT_EQ(run.standardOutput, "");
    // The run was given -o out.csv, so the missing file shows that the refusal came before any
    // output was created.
    EXPECT_FALSE(testing::fileExists(dir_.file("out.csv"))) << value;
  }
}

}  // namespace
}  // namespace aor
