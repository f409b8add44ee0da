#include "driver/loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace aor {
namespace {

// A 3 x 4 matrix keeps the rules visible: N = 12 numbers per pass.
constexpr int32_t kRows = 3;
constexpr int32_t kCols = 4;
constexpr int32_t kN = kRows * kCols;

PointMatrix load(const std::string& text) {
  PointMatrix points(kRows, kCols);
  std::istringstream in(text);
  loadPoints(in, points);
  return points;
}

// The numbers 1..count separated by `separator`, with `tail` after the last one.
std::string numbers(int count, const std::string& separator, const std::string& tail = "") {
  std::string text;
  for (int j = 1; j <= count; ++j) {
    text += std::to_string(j);
    text += j < count ? separator : tail;
  }
  return text;
}

std::vector<double> entries(const PointMatrix& points) { return points.values; }

std::vector<double> sequence(int count) {
  std::vector<double> values(kN, 0.0);
  for (int j = 0; j < count && j < kN; ++j) {
    values[static_cast<std::size_t>(j)] = j + 1;
  }
  return values;
}

struct LayoutCase {
  const char* name;
  std::string text;
};

TEST(LoadPoints, LayoutInLinesCarriesNoMeaning) {
  const LayoutCase cases[] = {
      {"one per line, final newline", numbers(kN, "\n", "\n")},
      {"all on one line, no final newline", numbers(kN, " ")},
      {"one row per line", "1 2 3 4\n5 6 7 8\n9 10 11 12\n"},
      {"tabs and runs of blanks", "  1\t2   3\t\t4\n\n5 6 7 8 9 10 11 12 \t\n"},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(entries(load(c.text)), sequence(kN)) << c.name;
  }
}

TEST(LoadPoints, FewerNumbersLeaveTheRestZero) {
  const PointMatrix points = load(numbers(kN - 1, " ", "\n"));
  EXPECT_EQ(entries(points), sequence(kN - 1));
  EXPECT_EQ(points.at(kRows - 1, kCols - 1), 0.0);
}

TEST(LoadPoints, EmptyOrWhitespaceOnlyLeavesEverythingZero) {
  for (const std::string text : {"", " \n\t \n"}) {
    EXPECT_EQ(entries(load(text)), std::vector<double>(kN, 0.0)) << '"' << text << '"';
  }
}

TEST(LoadPoints, SurplusNumbersOverwriteFromRowZero) {
  // N + 1 numbers: entry 0 holds the last one; the others positions 1..N-1.
  std::vector<double> expected = sequence(kN);
  expected[0] = kN + 1;
  EXPECT_EQ(entries(load(numbers(kN + 1, " ", "\n"))), expected);

  // 2N + 3: entry k holds the last number whose position j has j mod N == k.
  std::vector<double> twice(kN);
  for (int k = 0; k < kN; ++k) {
    twice[static_cast<std::size_t>(k)] = k < 3 ? 2 * kN + k + 1 : kN + k + 1;
  }
  EXPECT_EQ(entries(load(numbers(2 * kN + 3, " "))), twice);
}

TEST(LoadPoints, ReadsSignsPointsAndExponents) {
  const PointMatrix points = load("-1.5e-3 +2 7 .5 1E2 -0 3.25e+1");
  EXPECT_EQ(points.at(0, 0), -1.5e-3);
  EXPECT_EQ(points.at(0, 1), 2.0);
  EXPECT_EQ(points.at(0, 2), 7.0);
  EXPECT_EQ(points.at(0, 3), 0.5);
  EXPECT_EQ(points.at(1, 0), 100.0);
  EXPECT_TRUE(std::signbit(points.at(1, 1)));
  EXPECT_EQ(points.at(1, 2), 32.5);
}

TEST(LoadPoints, AFailedExtractionNeverTouchesItsEntry) {
  PointMatrix points(kRows, kCols);
  std::fill(points.values.begin(), points.values.end(), -9.0);
  std::istringstream in("1 2 x 4");
  loadPoints(in, points);  // must end although the stream never reaches the end
  EXPECT_EQ(points.at(0, 0), 1.0);
  EXPECT_EQ(points.at(0, 1), 2.0);
  EXPECT_EQ(points.at(0, 2), -9.0);
  EXPECT_EQ(points.at(kRows - 1, kCols - 1), -9.0);
}

}  // namespace
}  // namespace aor
