/*
 * Checks the text of single report lines and the file that writeRanking makes from a list of
 * scores. The writeRanking tests work in a temporary folder, some with a file or directory already
 * at the target path. An empty optional means success; otherwise it holds the message, which is
 * checked too. The last test changes process-wide limits and must restore them before its checks.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "test_support.h"

namespace aor {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ReportLine, DefaultStreamNumberFormat) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.05114223895978043, "1 0.0511422"},
      {-2.477280584157314, "1 -2.47728"},
      {0.5, "1 0.5"},
      {100.0, "1 100"},
      {123456.7, "1 123457"},
      {1234567.0, "1 1.23457e+06"},
      {0.00001234, "1 1.234e-05"},
      {0.0001, "1 0.0001"},
      {0.0, "1 0"},
  };
  // Index 0 must print as 1, and values keep six significant digits: 123456.7 becomes 123457,
  // while 1234567 needs an exponent.
  for (const auto& c : cases) {
    EXPECT_EQ(formatReportLine({0, c.value}), c.expected) << c.value;
  }
  EXPECT_EQ(formatReportLine({9999, 1.0}), "10000 1");
}

TEST(WriteRanking, SortsAscendingAndReplacesALongerFile) {
  TempDir dir;
  const std::string path = dir.file(kReportFileName);
  // The old content is 100001 bytes, so any tail left after the short new report would break the
  // exact comparison.
  writeFile(path, std::string(100000, 'x') + "\n");
  ScoreList scores = {{0, 0.5}, {1, -2.0}, {2, 3.0}, {3, -0.25}};
  ASSERT_FALSE(writeRanking(scores, path, kReportFileName).has_value());
  EXPECT_EQ(readFile(path), "2 -2\n4 -0.25\n1 0.5\n3 3\n");
}

TEST(WriteRanking, EqualScoresStandNextToEachOther) {
  TempDir dir;
  const std::string path = dir.file(kReportFileName);
  ScoreList scores = {{0, 1.0}, {1, 0.0}, {2, 1.0}, {3, 2.0}};
  ASSERT_FALSE(writeRanking(scores, path, kReportFileName).has_value());
  const std::string text = readFile(path);
  // Points 0 and 2 tie at 1.0 and may come in either order.
  EXPECT_TRUE(text == "2 0\n1 1\n3 1\n4 2\n" || text == "2 0\n3 1\n1 1\n4 2\n") << text;
}

TEST(WriteRanking, FailureNamesTheFileAndTheReason) {
  TempDir dir;
  std::filesystem::create_directory(dir.file(kReportFileName));
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a directory", dir.file(kReportFileName), "Is a directory"},
      {"a full device", "/dev/full", "No space left on device"},
      {"a missing folder", dir.file("missing/report.txt"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    ScoreList scores = {{0, 1.0}, {1, 2.0}};
    const auto failure = writeRanking(scores, c.path, kReportFileName);
    ASSERT_TRUE(failure.has_value()) << c.name;
    // The path /dev/full lacks this name, so the message must take it from the third argument.
    EXPECT_NE(failure->find("\"_aPARALLEL.txt\""), std::string::npos) << *failure;
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
  }
}

// A write that fails part-way (here the file size limit, as a full disk would) leaves the
// earlier report as it was and no new file beside it.
TEST(WriteRanking, AFailedWriteKeepsTheEarlierReport) {
  TempDir dir;
  const std::string path = dir.file(kReportFileName);
  writeFile(path, "an earlier report\n");
  ScoreList scores;
  // Each line takes at least four bytes, so 10000 lines far exceed the 4096-byte limit.
  for (int32_t p = 0; p < 10000; ++p) {
    scores.push_back({p, 0.001 * p});
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit drops, so it can be raised again without privileges.
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto failure = writeRanking(scores, path, kReportFileName);
  // Restored before the assertions, because a failing ASSERT returns from the test at once.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "cannot write \"_aPARALLEL.txt\": File too large");
  EXPECT_EQ(readFile(path), "an earlier report\n");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{kReportFileName});
}

}  // namespace
}  // namespace aor
