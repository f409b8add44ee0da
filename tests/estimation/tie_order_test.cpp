// Tied scores are ranked in the order the standard sort leaves them in, which is not point
// order: both the report and the general front end's ranking must keep that order, since the
// fixed program's report is reproduced byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/report.h"
#include "driver/run_parameters.h"
#include "estimation/projection_ordering.h"
#include "general/ranking_output.h"
#include "test_support.h"

namespace aor {
namespace {

// Enough records for the standard sort to partition (short ranges are insertion-sorted,
// which is stable), with only three distinct scores in an irregular pattern.
ScoreList tiedScores() {
  ScoreList scores;
  for (int32_t p = 0; p < 300; ++p) {
    scores.push_back({p, static_cast<double>((p * 37 + p / 7) % 3) * 0.25});
  }
  return scores;
}

std::vector<int32_t> indicesOf(const ScoreList& scores) {
  std::vector<int32_t> indices;
  for (const IndexedValue& record : scores) {
    indices.push_back(record.index);
  }
  return indices;
}

std::vector<int32_t> standardSortOrder() {
  ScoreList scores = tiedScores();
  std::sort(scores.begin(), scores.end(), lessByValueNanLast);
  return indicesOf(scores);
}

TEST(TiedScores, FixtureTellsTheStandardSortFromAStableOne) {
  ScoreList stable = tiedScores();
  std::stable_sort(stable.begin(), stable.end(), lessByValueNanLast);
  EXPECT_NE(indicesOf(stable), standardSortOrder());
}

TEST(TiedScores, ReportKeepsTheStandardSortsOrder) {
  testing::TempDir dir;
  ScoreList scores = tiedScores();
  const std::string path = dir.file("report.txt");
  ASSERT_FALSE(writeRanking(scores, path, "report.txt").has_value());
  std::vector<int32_t> written;
  for (const std::string& line : testing::lines(testing::readFile(path))) {
    written.push_back(std::stoi(line.substr(0, line.find(' '))) - 1);
  }
  EXPECT_EQ(written, standardSortOrder());
}

TEST(TiedScores, GeneralRankingKeepsTheStandardSortsOrder) {
  ScoreList scores = tiedScores();
  general::rankScores(scores);
  EXPECT_EQ(indicesOf(scores), standardSortOrder());
}

}  // namespace
}  // namespace aor
