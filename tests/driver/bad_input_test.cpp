// Bad input files and failing reports, run through the program as a process: the exit
// status, standard error and the report, one table row per situation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/projection_ordering.h"
#include "estimation_fixtures.h"
#include "random/projections.h"
#include "test_support.h"

namespace aor {
namespace {

using testing::isPermutation;

using testing::fileExists;
using testing::lines;
using testing::ProcessResult;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;
using testing::writeFile;

constexpr int kPoints = 10000;
constexpr int kCoordinates = 100;
constexpr int kNumbers = kPoints * kCoordinates;
constexpr const char* kOldReport = "an earlier report\n";

// `count` numbers of a fixed pseudo-random data set, 100 per line; the number at 0-based
// position j is replaced by override(j) when that gives a token.
std::string dataSet(
    int count, const std::function<std::string(int)>& override = [](int) { return ""; }) {
  std::mt19937 engine(12345);
  std::normal_distribution<double> gauss;
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 12);
  char buffer[32];
  for (int j = 0; j < count; ++j) {
    std::string token = override(j);
    if (token.empty()) {
      std::snprintf(buffer, sizeof buffer, "%.6f", gauss(engine));
      token = buffer;
    }
    text += token;
    text += (j + 1) % kCoordinates == 0 ? '\n' : ' ';
  }
  return text;
}

enum class Report {
  kUntouched,  // the earlier report is still there, byte for byte
  kRanking,    // a complete ranking replaced the earlier report
  kNotAFile,   // the report path was made unusable; it is left as it was
};

struct BadInputCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;  // Test.txt and the report path
  int exitStatus;
  // Standard error: the exact text when `exactError`, otherwise one line holding every part.
  bool exactError;
  std::vector<std::string> errorParts;
  Report report;
};

void writeInput(const TempDir& dir, const std::string& text) {
  writeFile(dir.file("Test.txt"), text);
}

// A complete ranking: 10000 lines "POINT SCORE", every point once, scores ascending.
void expectCompleteRanking(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> report = lines(text);
  ASSERT_EQ(report.size(), static_cast<std::size_t>(kPoints));
  std::set<int> points;
  double previous = -std::numeric_limits<double>::infinity();
  for (const std::string& line : report) {
    const std::size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    const int point = std::stoi(line.substr(0, blank));
    const double score = std::strtod(line.c_str() + blank + 1, nullptr);
    EXPECT_GE(point, 1) << line;
    EXPECT_LE(point, kPoints) << line;
    EXPECT_TRUE(std::isfinite(score)) << line;
    EXPECT_LE(previous, score) << line;
    points.insert(point);
    previous = score;
  }
  EXPECT_EQ(points.size(), static_cast<std::size_t>(kPoints));
}

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BadInputCase& c, std::ostream* out) {
  *out << c.name;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, StatusMessagesAndReport) {
  const BadInputCase& c = GetParam();
  TempDir dir;
  const std::string reportPath = dir.file("_aPARALLEL.txt");
  writeFile(reportPath, kOldReport);
  c.prepare(dir);

  const ProcessResult run = runProcess({AOR_PROGRAM_PATH}, dir.path());

  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.standardError;
  if (c.exactError) {
    std::string expected;
    for (const std::string& part : c.errorParts) {
      expected += part;
    }
    EXPECT_EQ(run.standardError, expected);
  } else {
    EXPECT_EQ(lines(run.standardError).size(), 1U) << run.standardError;
    for (const std::string& part : c.errorParts) {
      EXPECT_NE(run.standardError.find(part), std::string::npos)
          << "missing \"" << part << "\" in: " << run.standardError;
    }
  }

  switch (c.report) {
    case Report::kUntouched:
      // Refused input: nothing ran, nothing was written.
      EXPECT_EQ(run.standardOutput, "");
      EXPECT_EQ(readFile(reportPath), kOldReport);
      break;
    case Report::kRanking:
      EXPECT_EQ(lines(run.standardOutput).size(), 6U) << run.standardOutput;
      expectCompleteRanking(readFile(reportPath));
      break;
    case Report::kNotAFile:
      // The run itself went through: the console lines came as usual.
      EXPECT_EQ(lines(run.standardOutput).size(), 6U) << run.standardOutput;
      EXPECT_FALSE(std::filesystem::is_regular_file(reportPath));
      break;
  }
}

void noInput(const TempDir&) {}

const BadInputCase kRefusedInputs[] = {
    {"MissingFile", noInput, 1, true, {"file could not be opened\n"}, Report::kUntouched},
    {"InputIsADirectory",
     [](const TempDir& dir) { std::filesystem::create_directory(dir.file("Test.txt")); },
     1,
     true,
     {"cannot read \"Test.txt\": read error after 0 numbers (line 1): Is a directory\n"},
     Report::kUntouched},
    {"LetterInTheMiddleOfASmallFile",
     [](const TempDir& dir) { writeInput(dir, "1.5 2.5\n3.5 4x5 6.5\n"); },
     1,
     true,
     {"cannot read \"Test.txt\": number 4 (line 2) is not a decimal number: \"4x5\"\n"},
     Report::kUntouched},
    {"LetterInTheMiddleOfAFullFile",
     [](const TempDir& dir) {
       writeInput(dir, dataSet(kNumbers, [](int j) { return j == 567890 ? "0.25e" : ""; }));
     },
     1,
     true,
     {"cannot read \"Test.txt\": number 567891 (line 5679) is not a decimal number: "
      "\"0.25e\"\n"},
     Report::kUntouched},
    {"CommaSeparator",
     [](const TempDir& dir) { writeInput(dir, "1.5,2.5 3\n"); },
     1,
     true,
     {"cannot read \"Test.txt\": number 1 (line 1) is not a decimal number: \"1.5,2.5\"\n"},
     Report::kUntouched},
    {"NotANumber",
     [](const TempDir& dir) { writeInput(dir, "1 2\nnan 4\n"); },
     1,
     true,
     {"cannot read \"Test.txt\": number 3 (line 2) is not a decimal number: \"nan\"\n"},
     Report::kUntouched},
    {"BeyondTheDoubleRange",
     [](const TempDir& dir) { writeInput(dir, "0.5\r\n1e999\r\n"); },
     1,
     true,
     {"cannot read \"Test.txt\": number 2 (line 2) is outside the double range: \"1e999\"\n"},
     Report::kUntouched},
    {"LongBinaryToken",
     [](const TempDir& dir) { writeInput(dir, "7 " + std::string(100, '\x01') + "\n"); },
     1,
     true,
     {"cannot read \"Test.txt\": number 2 (line 1) is not a decimal number: \"" +
      [] {
        std::string escaped;
        for (int i = 0; i < 40; ++i) {
          escaped += "\\x01";
        }
        return escaped;
      }() +
      "\"... (100 bytes)\n"},
     Report::kUntouched},
};

INSTANTIATE_TEST_SUITE_P(RefusedInput, BadInput, ::testing::ValuesIn(kRefusedInputs),
                         [](const auto& item) { return std::string(item.param.name); });

// Every coordinate 0: all points are one.
const std::string kAllPointsCoincide =
    "warning: \"Test.txt\": 10000 points coincide with another point (points 1, 2, 3, 4, 5, "
    "...); their angles are undefined and their scores arbitrary\n";

// These load and run the whole pipeline on 10000 points: each row is one full run.
const BadInputCase kRunningInputs[] = {
    {"EmptyFile",
     [](const TempDir& dir) { writeInput(dir, ""); },
     0,
     true,
     {"warning: \"Test.txt\" holds 0 numbers, expected 1000000; the missing coordinates are "
      "set to 0\n",
      kAllPointsCoincide},
     Report::kRanking},
    {"WhitespaceOnly",
     [](const TempDir& dir) { writeInput(dir, " \n\t\r\n\v\f \n"); },
     0,
     true,
     {"warning: \"Test.txt\" holds 0 numbers, expected 1000000; the missing coordinates are "
      "set to 0\n",
      kAllPointsCoincide},
     Report::kRanking},
    {"OneNumberMissing",
     [](const TempDir& dir) { writeInput(dir, dataSet(kNumbers - 1)); },
     0,
     true,
     {"warning: \"Test.txt\" holds 999999 numbers, expected 1000000; the missing coordinates "
      "are set to 0\n"},
     Report::kRanking},
    {"OneNumberTooMany",
     [](const TempDir& dir) { writeInput(dir, dataSet(kNumbers + 1)); },
     0,
     true,
     {"warning: \"Test.txt\" holds 1000001 numbers, expected 1000000; the numbers after the "
      "first 1000000 are written over the coordinates again from point 1 on\n"},
     Report::kRanking},
    // Points far out at the edge of the double range: their projections overflow to
    // infinities and, where the overflows have both signs, to NaN.
    {"ValuesAtTheEdgeOfTheDoubleRange",
     [](const TempDir& dir) {
       writeInput(dir, dataSet(kNumbers, [](int j) -> std::string {
                    const int point = j / kCoordinates;
                    if (point == 10 || point == 4000) {
                      return "1e308";
                    }
                    if (point == 20) {
                      return "-1e308";
                    }
                    if (point == 30 || point == 9999) {
                      return j % 2 == 0 ? "1e308" : "-1e308";
                    }
                    return "";
                  }));
     },
     0,
     true,
     {"warning: \"Test.txt\": 4 points coincide with another point (points 11, 31, 4001, "
      "10000); their angles are undefined and their scores arbitrary\n"},
     Report::kRanking},
    {"ReportPathIsADirectory",
     [](const TempDir& dir) {
       writeInput(dir, dataSet(kNumbers));
       std::filesystem::remove(dir.file("_aPARALLEL.txt"));
       std::filesystem::create_directory(dir.file("_aPARALLEL.txt"));
     },
     1,
     false,
     {"\"_aPARALLEL.txt\"", "Is a directory"},
     Report::kNotAFile},
    {"ReportOnAFullDevice",
     [](const TempDir& dir) {
       writeInput(dir, dataSet(kNumbers));
       std::filesystem::remove(dir.file("_aPARALLEL.txt"));
       std::filesystem::create_symlink("/dev/full", dir.file("_aPARALLEL.txt"));
     },
     1,
     false,
     {"\"_aPARALLEL.txt\"", "No space left on device"},
     Report::kNotAFile},
};

INSTANTIATE_TEST_SUITE_P(RunningInput, BadInput, ::testing::ValuesIn(kRunningInputs),
                         [](const auto& item) { return std::string(item.param.name); });

// The ordering on points whose projections would leave the double range: the points are
// scaled by a power of two first, so every row is a permutation in ascending order of
// finite projected values, while the unscaled values overflow and even give NaN.
TEST(OrderProjections, ValuesLeavingTheDoubleRangeStillGivePermutations) {
  constexpr int32_t kSmallPoints = 40;
  constexpr int32_t kDims = 6;
  constexpr int32_t kVectors = 30;
  PointMatrix points(kSmallPoints, kDims);
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double& x : points.values) {
    x = unit(engine);
  }
  for (int32_t c = 0; c < kDims; ++c) {
    points.at(3, c) = 1e308;
    points.at(17, c) = -1e308;
    points.at(25, c) = c % 2 == 0 ? 1e308 : -1e308;
    points.at(26, c) = c % 2 == 0 ? 1e308 : -1e308;
  }
  ProjectionMatrix projections(kVectors, kDims);
  fillProjectionsFromSeed(projections, 8);
  OrderTable table(kVectors, kSmallPoints);
  orderProjections(table, points, projections, 3);
  const double scale = projectionScale(points, projections);
  PointMatrix scaled = points;
  for (double& x : scaled.values) {
    x *= scale;
  }

  int infinities = 0;
  int nans = 0;
  for (int32_t i = 0; i < kVectors; ++i) {
    ASSERT_TRUE(isPermutation(table.row(i), kSmallPoints)) << "row " << i;
    double previous = -std::numeric_limits<double>::infinity();
    for (int32_t k = 0; k < kSmallPoints; ++k) {
      const int32_t point = table.at(i, k);
      const double value = dotProduct(projections.row(i), scaled.row(point), kDims);
      EXPECT_TRUE(std::isfinite(value)) << "row " << i << " position " << k;
      EXPECT_LE(previous, value) << "row " << i << " position " << k;
      previous = value;
      const double unscaled = dotProduct(projections.row(i), points.row(point), kDims);
      infinities += std::isinf(unscaled) ? 1 : 0;
      nans += std::isnan(unscaled) ? 1 : 0;
    }
  }
  // The fixture does reach both: overflowing sums and sums of opposite overflows.
  EXPECT_GT(infinities, 0);
  EXPECT_GT(nans, 0);
}

}  // namespace
}  // namespace aor
