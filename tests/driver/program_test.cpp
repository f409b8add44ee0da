// The specified program as a process: console lines, exit statuses and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "test_support.h"

namespace aor {
namespace {

using testing::fileExists;
using testing::lines;
using testing::ProcessResult;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;

// The calendar time that the preloaded library hands the program, and so its rand() seed.
constexpr const char* kPinnedTime = "1700000000";

std::vector<std::pair<std::string, std::string>> pinnedEnvironment(
    std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("LD_PRELOAD", AOR_FIXED_TIME_LIB);
  extra.emplace_back("AOR_FIXED_TIME", kPinnedTime);
  return extra;
}

ProcessResult runProgram(const TempDir& dir,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  return runProcess({AOR_PROGRAM_PATH}, dir.path(), environment);
}

void makeSample(const TempDir& dir) {
  const ProcessResult made = runProcess({AOR_SAMPLE_TOOL_PATH, dir.path()}, dir.path());
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
}

// The six console lines of a run whose worker team had `teamSize` threads.
void expectConsoleLines(const std::string& standardOutput, int teamSize) {
  const std::vector<std::string> out = lines(standardOutput);
  ASSERT_EQ(out.size(), 6U) << standardOutput;
  const std::string outside = "---For Testing 1";
  const std::string inside = "---For Testing " + std::to_string(teamSize);
  EXPECT_EQ(out[0], outside);
  EXPECT_EQ(out[1], inside);
  EXPECT_EQ(out[2], outside);
  EXPECT_EQ(out[3], inside);
  EXPECT_EQ(out[4], outside);
  EXPECT_TRUE(std::regex_match(out[5], std::regex("Parallel Time is [0-9]+\\.000000 "))) << out[5];
  EXPECT_EQ(standardOutput.back(), '\n');
}

struct ReportLine {
  int point;
  double score;
};

std::vector<ReportLine> parseReport(const std::string& text) {
  std::vector<ReportLine> report;
  for (const std::string& line : lines(text)) {
    std::istringstream fields(line);
    ReportLine entry{};
    fields >> entry.point >> entry.score;
    report.push_back(entry);
  }
  return report;
}

uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

TEST(Program, MissingInputFile) {
  TempDir dir;
  const ProcessResult run = runProgram(dir, {});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError, "file could not be opened\n");
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_FALSE(fileExists(dir.file("_aPARALLEL.txt")));
}

// One full run of the sample data set with the pinned seed; the report is checked against
// the planted outliers and against the report of the straightforward stages.
TEST(Program, SampleRunRanksThePlantedOutliersFirst) {
  TempDir dir;
  makeSample(dir);
  // The report's fingerprint below belongs to this exact sample file.
  ASSERT_EQ(fnv1a(readFile(dir.file("Test.txt"))), 3782284644567339356ULL)
      << "the sample data set changed";

  const ProcessResult run = runProgram(dir, pinnedEnvironment());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  expectConsoleLines(run.standardOutput, 4);

  const std::string reportText = readFile(dir.file("_aPARALLEL.txt"));
  ASSERT_FALSE(reportText.empty());
  EXPECT_EQ(reportText.back(), '\n');
  const std::vector<ReportLine> report = parseReport(reportText);
  ASSERT_EQ(report.size(), 10000U);
  std::set<int> seen;
  for (std::size_t j = 0; j < report.size(); ++j) {
    seen.insert(report[j].point);
    if (j > 0) {
      EXPECT_LE(report[j - 1].score, report[j].score) << "line " << j + 1;
    }
  }
  EXPECT_EQ(seen.size(), 10000U);
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 10000);

  std::set<int> planted;
  for (const std::string& line : lines(readFile(dir.file("labels.txt")))) {
    planted.insert(std::stoi(line));
  }
  std::set<int> top;
  for (std::size_t j = 0; j < planted.size(); ++j) {
    top.insert(report[j].point);
  }
  EXPECT_EQ(top, planted);

  EXPECT_EQ(fnv1a(reportText), 18190544166667018922ULL)
      << "report differs from the straightforward stages'";
}

// The runtime may grant fewer threads than the program asks for: lines 2 and 4 show the
// granted team, and the report is the same.
TEST(Program, FewerGrantedThreadsGiveTheSameReport) {
  TempDir dir;
  makeSample(dir);
  const ProcessResult full = runProgram(dir, pinnedEnvironment());
  ASSERT_EQ(full.exitStatus, 0) << full.standardError;
  const std::string fullReport = readFile(dir.file("_aPARALLEL.txt"));

  const ProcessResult limited = runProgram(dir, pinnedEnvironment({{"OMP_THREAD_LIMIT", "2"}}));
  ASSERT_EQ(limited.exitStatus, 0) << limited.standardError;
  EXPECT_EQ(limited.standardError, "");
  expectConsoleLines(limited.standardOutput, 2);
  EXPECT_EQ(readFile(dir.file("_aPARALLEL.txt")), fullReport);
}

// A report that cannot be written is a failure: one message naming it on standard error,
// the six console lines as usual, and exit status 1.
TEST(Program, UnwritableReportFails) {
  TempDir dir;
  makeSample(dir);
  std::filesystem::create_directory(dir.file("_aPARALLEL.txt"));
  const ProcessResult run = runProgram(dir, pinnedEnvironment());
  EXPECT_EQ(run.exitStatus, 1);
  expectConsoleLines(run.standardOutput, 4);
  EXPECT_EQ(lines(run.standardError).size(), 1U) << run.standardError;
  EXPECT_NE(run.standardError.find("\"_aPARALLEL.txt\""), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find("Is a directory"), std::string::npos) << run.standardError;
}

}  // namespace
}  // namespace aor
