// The choice of the batch kernel's compiled form: one best-first table for the automatic
// choice, forcing and reporting; a forced form is the one that runs, and a form that cannot
// run, or an unknown name, is refused, never replaced.
#include "estimation/sketch_dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "estimation/sketch_batch.h"
#include "order_fixtures.h"
#include "test_support.h"

namespace aor {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::TempDir;

// Reads the running totals in the fixed order portable, SSE2, AVX2. counterIndex and the
// three-element `expected` vectors rely on that order, so a new form has to be added in all of
// those places.
std::vector<int64_t> runCounts() {
  std::vector<int64_t> counts;
  for (SketchKernelPath path :
       {SketchKernelPath::kPortable, SketchKernelPath::kSse2, SketchKernelPath::kAvx2}) {
    counts.push_back(sketchKernelRuns(path));
  }
  return counts;
}

// Works only while the enumerators are numbered from 1 in the order runCounts reads them. kAuto
// has no slot: 0 - 1 wraps to the largest std::size_t, so callers pass a resolved form.
std::size_t counterIndex(SketchKernelPath path) {
  return static_cast<std::size_t>(path) - 1;  // kPortable, kSse2, kAvx2 after kAuto
}

// The batches `run` made, by the form that reports having run them.
template <class Run>
std::vector<int64_t> batchesRunBy(Run run) {
  // The counters are totals that keep growing across tests in this process, so the result is a
  // difference of two readings. For example, {4, 0, 7} before and {4, 0, 10} after gives {0, 0,
  // 3}.
  const std::vector<int64_t> before = runCounts();
  run();
  std::vector<int64_t> after = runCounts();
  for (std::size_t i = 0; i < after.size(); ++i) {
    after[i] -= before[i];
  }
  return after;
}

class SketchKernelForced : public ::testing::TestWithParam<SketchKernelEntry> {
 protected:
  // Skipping in SetUp keeps the test body from running, so a form is never forced on a processor
  // that lacks its instructions.
  void SetUp() override {
    if (!GetParam().available()) {
      GTEST_SKIP() << GetParam().name << " does not run on this processor";
    }
  }
};

TEST_P(SketchKernelForced, IsTheFormThatRuns) {
  const SketchKernelPath path = GetParam().path;
  const OrderTable table = randomOrderTable(3, 40, 17);
  std::vector<int64_t> expected(3, 0);

  // 33 copies: three batches of one call.
  const std::vector<SignVectors> copies(33, SignVectors(40));
  // The other two slots stay 0, and the whole vector is compared. A run that did even one batch in
  // another form therefore fails, as does one that made the wrong number of batches.
  expected[counterIndex(path)] = 3;
  EXPECT_EQ(batchesRunBy([&] { accumulateSketchBatch(table, copies, {path, {}}); }), expected);

  // The whole estimate with a team: 5 copies in each of 7 groups, three batches.
  RunShape shape;
  // Point and projection counts must agree with the table of 3 projections over 40 points built
  // above, and the sums, means and signs are sized to the same 40 points.
  shape.pointCount = 40;
  shape.projectionCount = 3;
  shape.copiesPerGroup = 5;
  shape.groupCount = 7;
  // With a team the batches may be run by different threads, yet the total must still be 3. The 35
  // copies fill batches across group borders, since a batch per group would count at least 7.
  shape.threadCount = 3;
  SketchSums sums(40);
  GroupMeans means(shape.groupCount, 40);
  SignVectors signs(40);
  EXPECT_EQ(batchesRunBy([&] {
              estimateSecondMomentsBatched(sums, means, signs, table, shape, {path, {}});
            }),
            expected);
}

// The entry's name becomes the test's suffix as it stands, so table names must be unique and made
// of letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, SketchKernelForced, ::testing::ValuesIn(sketchKernelTable()),
                         [](const ::testing::TestParamInfo<SketchKernelEntry>& item) {
                           return std::string(item.param.name);
                         });

// Asks the compiler's processor detection directly instead of going through the kernel table,
// which gives the table test a separate value to compare with. On other architectures the answer
// is false, so the AVX2 form is expected to be unavailable there.
bool processorHasAvx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

TEST(SketchKernelTable, BestFirstAndTheAutomaticChoiceIsTheWidestAvailable) {
  const std::span<const SketchKernelEntry> table = sketchKernelTable();
  // Has to stop the test on failure, because table.back() below is undefined for an empty span.
  ASSERT_FALSE(table.empty());
  std::vector<std::string> names;
  for (const SketchKernelEntry& entry : table) {
    names.push_back(entry.name);
    EXPECT_STREQ(entry.name, sketchKernelName(entry.path));
  }
#if defined(__x86_64__)
  EXPECT_EQ(names, (std::vector<std::string>{"avx2", "sse2", "portable"}));
#endif
  // The portable form closes the table and can run, so there is something to fall back on. The
  // search below relies on this too: it finds an entry at the latest here, which is what makes
  // firstAvailable valid to dereference.
  EXPECT_EQ(table.back().path, SketchKernelPath::kPortable);
  EXPECT_TRUE(table.back().available());

  const SketchKernelEntry* firstAvailable = nullptr;
  for (const SketchKernelEntry& entry : table) {
    if (entry.available()) {
      firstAvailable = &entry;
      break;
    }
  }
  for (const char* request : {"auto", ""}) {
    const SketchKernelSelection selection = selectSketchKernel(table, request);
    // Compares addresses, not contents: the selection has to point into the table it was given,
    // and at the first entry that can run.
    EXPECT_EQ(selection.entry, firstAvailable) << request;
    EXPECT_FALSE(selection.forced) << request;
  }
  EXPECT_EQ(sketchKernelPathAvailable(SketchKernelPath::kAvx2), processorHasAvx2());
  if (processorHasAvx2()) {
    EXPECT_EQ(firstAvailable->path, SketchKernelPath::kAvx2);
  }
}

TEST(SketchKernelTable, TheAutomaticChoiceIsWhatRunsWhenNothingIsForced) {
  // A value from the environment could replace the automatic choice and break the expectations
  // below. The check is for presence only, so even an empty value skips the test.
  if (std::getenv(kSketchKernelVariable) != nullptr) {
    GTEST_SKIP() << kSketchKernelVariable << " is set for this run";
  }
  const SketchKernelSelection automatic = selectSketchKernel(sketchKernelTable(), "auto");
  ASSERT_NE(automatic.entry, nullptr);
  EXPECT_EQ(resolvedSketchKernelPath(SketchKernelPath::kAuto), automatic.entry->path);
  EXPECT_EQ(describeSketchKernel(),
            std::string("sketch kernel: ") + automatic.entry->name + " (automatic choice)");
  std::vector<int64_t> expected(3, 0);
  // Four copies fit into one batch, so exactly one counter may move, and by one.
  expected[counterIndex(automatic.entry->path)] = 1;
  const OrderTable table = randomOrderTable(2, 20, 17);
  const std::vector<SignVectors> copies(4, SignVectors(20));
  // No options are passed here, unlike in the forced tests, so the kernel has to resolve the form
  // by itself.
  EXPECT_EQ(batchesRunBy([&] { accumulateSketchBatch(table, copies); }), expected);
}

// A table with a form that this processor cannot run, ahead of one it can.
bool never() {
  return false;
}
bool always() {
  return true;
}
// Fills the kernel slot of the made-up entries below. It does not look at the job, and it reports
// the portable form whichever entry holds it.
SketchKernelPath notRun(const sketch_kernel::BatchJob&) {
  return SketchKernelPath::kPortable;
}
const SketchKernelEntry kMixedTable[] = {
    {SketchKernelPath::kAvx2, "wide", never, notRun},
    {SketchKernelPath::kPortable, "narrow", always, notRun},
};
// No entry can run here, which is the case where the refusal lists "none" as available.
const SketchKernelEntry kNothingRuns[] = {
    {SketchKernelPath::kAvx2, "wide", never, notRun},
};

struct SelectionCase {
  const char* description;
  // A view that owns nothing. The arrays above have static storage, so the copies of each case
  // that GoogleTest keeps stay valid.
  std::span<const SketchKernelEntry> table;
  const char* request;
  const char* chosen;  // the entry's name; nullptr when refused
  // Compared only when an entry is chosen; in the refused rows the value has no effect.
  bool forced;
  const char* refusal;  // the refusal in full
};

// "widest" begins with the existing name "wide", so matching by prefix would give the wrong
// refusal, and "Narrow" does the same for matching that ignores case. A known form that cannot run
// and an unknown name have different texts.
const SelectionCase kSelectionCases[] = {
    {"auto skips what cannot run", kMixedTable, "auto", "narrow", false, nullptr},
    {"unset is auto", kMixedTable, "", "narrow", false, nullptr},
    {"a name forces its entry", kMixedTable, "narrow", "narrow", true, nullptr},
    {"a form that cannot run is refused", kMixedTable, "wide", nullptr, false,
     "AOR_SKETCH_KERNEL=wide: this processor cannot run the wide kernel; available: narrow "
     "(or auto)"},
    {"an unknown name is refused", kMixedTable, "widest", nullptr, false,
     "AOR_SKETCH_KERNEL=widest: no sketch kernel of that name; available: narrow (or auto)"},
    {"names are matched exactly", kMixedTable, "Narrow", nullptr, false,
     "AOR_SKETCH_KERNEL=Narrow: no sketch kernel of that name; available: narrow (or auto)"},
    {"auto with nothing that runs is refused", kNothingRuns, "auto", nullptr, false,
     "AOR_SKETCH_KERNEL=auto: no sketch kernel runs on this processor; available: none (or "
     "auto)"},
};

class SketchKernelSelectionCase : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SketchKernelSelectionCase, ChoosesOrRefusesWithTheVariableTheValueAndTheAvailableForms) {
  const SelectionCase& c = GetParam();
  const SketchKernelSelection selection = selectSketchKernel(c.table, c.request);
  // A refused row must carry a refusal text, since comparing a string with a null pointer is
  // undefined. A chosen row must come with an empty refusal.
  if (c.chosen == nullptr) {
    EXPECT_EQ(selection.entry, nullptr);
    EXPECT_EQ(selection.refusal, c.refusal);
  } else {
    ASSERT_NE(selection.entry, nullptr) << selection.refusal;
    EXPECT_STREQ(selection.entry->name, c.chosen);
    EXPECT_EQ(selection.forced, c.forced);
    EXPECT_EQ(selection.refusal, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SketchKernelSelectionCase, ::testing::ValuesIn(kSelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& item) {
                           // Descriptions contain spaces, which test names may not, so they are
                           // converted first. They must still differ from each other afterwards.
                           return testing::testNameFrom(item.param.description);
                         });

// The programs with AOR_SKETCH_KERNEL set.

std::vector<std::pair<std::string, std::string>> forcing(const std::string& value) {
  // An empty `value` gives a variable that is set but empty, which is not the same as passing no
  // variable at all.
  return {{kSketchKernelVariable, value}};
}

// Builds the list that the refusal should show on the machine at hand, in table order: "avx2,
// sse2, portable" where all three run, "sse2, portable" without AVX2.
std::string availableList() {
  std::string names;
  for (const SketchKernelEntry& entry : sketchKernelTable()) {
    if (entry.available()) {
      names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
  }
  return names;
}

class SketchKernelForcedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    // The fixed seed makes the same 211 points of 4 coordinates each time, so a failure can be
    // repeated.
    std::mt19937 engine(5);
    std::normal_distribution<double> normal;
    for (int32_t p = 0; p < 211; ++p) {
      for (int32_t c = 0; c < 4; ++c) {
        text += std::to_string(normal(engine)) + (c < 3 ? " " : "\n");
      }
    }
    testing::writeFile(dir_.file("points.txt"), text);
  }
  // A small run whose 40 sketch copies span three batches.
  ProcessResult runGeneral(const std::vector<std::pair<std::string, std::string>>& environment) {
    // 8 copies in each of 5 groups make the 40 copies. The seed is fixed so that runs differ only
    // in the environment they are given.
    return runProcess({AOR_GENERAL_PATH, "--method", "sketch", "--seed", "9", "--projections", "30",
                       "--copies", "8", "--groups", "5", "--quiet", "points.txt"},
                      dir_.path(), environment);
  }
  TempDir dir_;
};

TEST_F(SketchKernelForcedRun, EveryAvailableFormGivesTheSameOutputAsTheAutomaticChoice) {
  const ProcessResult automatic = runGeneral({});
  ASSERT_EQ(automatic.exitStatus, 0) << automatic.standardError;
  // Without this check, the comparisons below would also pass if every run printed nothing.
  ASSERT_FALSE(automatic.standardOutput.empty());
  for (const SketchKernelEntry& entry : sketchKernelTable()) {
    if (!entry.available()) {
      continue;
    }
    const ProcessResult forced = runGeneral(forcing(entry.name));
    EXPECT_EQ(forced.exitStatus, 0) << entry.name << ": " << forced.standardError;
    // The text must match exactly, with no tolerance: choosing a form may change the speed but not
    // a single printed digit.
    EXPECT_EQ(forced.standardOutput, automatic.standardOutput) << entry.name;
  }
  const ProcessResult viaAuto = runGeneral(forcing("auto"));
  EXPECT_EQ(viaAuto.standardOutput, automatic.standardOutput);
}

struct RefusedValue {
  const char* description;
  const char* value;
};

// "AVX2" is refused even where avx2 runs, and the list is taken as one unknown name although both
// of its parts are known. All three values therefore get the same message.
const RefusedValue kRefusedValues[] = {
    {"unknown name", "avx512"},
    {"wrong case", "AVX2"},
    {"a list", "avx2,sse2"},
};

class SketchKernelRefused : public ::testing::TestWithParam<RefusedValue> {};

TEST_P(SketchKernelRefused, BothProgramsExitWithStatusOneBeforeAnythingRuns) {
  const std::string value = GetParam().value;
  const std::string message = std::string(kSketchKernelVariable) + "=" + value +
                              ": no sketch kernel of that name; available: " + availableList() +
                              " (or auto)\n";
  TempDir dir;
  testing::writeFile(dir.file("Test.txt"), "1 2\n3 4\n");
  const ProcessResult fixed = runProcess({AOR_PROGRAM_PATH}, dir.path(), forcing(value));
  EXPECT_EQ(fixed.exitStatus, 1);
  // Compares the whole of standard error, so a further warning or progress line would fail too.
  // The general program puts its own name before the same message, as checked below.
  EXPECT_EQ(fixed.standardError, message);
  EXPECT_EQ(fixed.standardOutput, "");  // not even the console lines
  EXPECT_FALSE(testing::fileExists(dir.file("_aPARALLEL.txt")));

  const ProcessResult general = runProcess(
      {AOR_GENERAL_PATH, "--method", "sketch", "--seed", "1", "-o", "out.csv", "Test.txt"},
      dir.path(), forcing(value));
  EXPECT_EQ(general.exitStatus, 1);
  EXPECT_EQ(general.standardError, "angle-outlier-rank-general: " + message);
  EXPECT_EQ(general.standardOutput, "");
  EXPECT_FALSE(testing::fileExists(dir.file("out.csv")));
}

INSTANTIATE_TEST_SUITE_P(Values, SketchKernelRefused, ::testing::ValuesIn(kRefusedValues),
                         [](const ::testing::TestParamInfo<RefusedValue>& item) {
                           return testing::testNameFrom(item.param.description);
                         });

TEST(SketchKernelVersion, TheSecondLineNamesTheFormAndWhy) {
  TempDir dir;
  // Worked out in this process and then expected from the child, which holds because both run on
  // the same processor.
  const SketchKernelSelection automatic = selectSketchKernel(sketchKernelTable(), "auto");
  ASSERT_NE(automatic.entry, nullptr);
  const std::string automaticLine =
      std::string("sketch kernel: ") + automatic.entry->name + " (automatic choice)";
  // An empty value counts as unset.
  for (const char* value : {"auto", ""}) {
    const ProcessResult run =
        runProcess({AOR_GENERAL_PATH, "--version"}, dir.path(), forcing(value));
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> out = testing::lines(run.standardOutput);
    // Stops here on a wrong line count, because out[0] and out[1] are read next.
    ASSERT_EQ(out.size(), 2U) << run.standardOutput;
    // rfind with position 0 tests only whether the line starts with this text, so the rest of the
    // line may change freely.
    EXPECT_EQ(out[0].rfind("angle-outlier-rank-general ", 0), 0U) << out[0];
    EXPECT_EQ(out[1], automaticLine) << "AOR_SKETCH_KERNEL=" << value;
  }
  for (const SketchKernelEntry& entry : sketchKernelTable()) {
    if (!entry.available()) {
      continue;
    }
    const ProcessResult run =
        runProcess({AOR_GENERAL_PATH, "--version"}, dir.path(), forcing(entry.name));
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> out = testing::lines(run.standardOutput);
    ASSERT_EQ(out.size(), 2U) << run.standardOutput;
    // The reason is reported even if the forced form equals the automatic one: with AVX2, "avx2"
    // gives "(forced by AOR_SKETCH_KERNEL)" while "auto" gives "(automatic choice)".
    EXPECT_EQ(out[1],
              std::string("sketch kernel: ") + entry.name + " (forced by AOR_SKETCH_KERNEL)");
  }
}

}  // namespace
}  // namespace aor
