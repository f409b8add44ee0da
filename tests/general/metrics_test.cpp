// Ranking metrics against known outliers, and the labels file that names them.
#include <gtest/gtest.h>

#include "test_support.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "general/metrics.h"
#include "general/outlier_labels.h"

namespace aor::general {
namespace {

// Scores in point order: record p carries point p.
ScoreList scoresOf(const std::vector<double>& values) {
  ScoreList scores;
  for (std::size_t p = 0; p < values.size(); ++p) {
    scores.push_back({static_cast<int32_t>(p), values[p]});
  }
  return scores;
}

struct MetricsCase {
  const char* name;
  std::vector<double> scores;
  std::vector<bool> isOutlier;
  double rocAuc;
  double averagePrecision;
  double precisionAtN;
};

// Worked by hand; the ranking lists points by ascending score.
const MetricsCase kMetricsCases[] = {
    // Ranking p0 p2 p4 p1 p3 = O I I O I. AUC: p0 is below all 3 inliers, p1 below p3 only:
    // 4 of 6 pairs. AP: precision 1/1 at p0 and 2/4 at p1. Top 2: p0, p2.
    {"no ties",
     {0.1, 0.5, 0.2, 0.9, 0.3},
     {true, true, false, false, false},
     4.0 / 6.0,
     (1.0 + 0.5) / 2.0,
     0.5},
    // Tie groups [p0] [p1 p2 p3] [p4] [p5] = [I] [O I I] [O] [I]. AUC: p1 is below p5 and
    // tied with p2, p3 (1 + 2 halves), p4 below p5 (1): 3 of 8 pairs. AP: after the group
    // of p1, 1 outlier in 4 points; after p4, 2 in 5. Top 2: p0 and one of the three tied
    // places, which holds an outlier with probability 1/3: 1/3 of an outlier in 2.
    {"ties",
     {1, 2, 2, 2, 3, 4},
     {false, true, false, false, true, false},
     3.0 / 8.0,
     (1.0 / 4.0 + 2.0 / 5.0) / 2.0,
     1.0 / 6.0},
    // Negative scores rank first: they are the most outlying.
    {"perfect", {-2, 5, -1, 3}, {true, false, true, false}, 1.0, 1.0, 1.0},
    {"reversed", {9, 1, 2, 8}, {true, false, false, true}, 0.0, (1.0 / 3.0 + 2.0 / 4.0) / 2.0, 0.0},
    // All tied: every pair is half concordant; precision 1/3 after the only group; the top
    // 1 of 3 tied places holds 1/3 of an outlier.
    {"all tied", {7, 7, 7}, {false, true, false}, 0.5, 1.0 / 3.0, 1.0 / 3.0},
};

class RankingMetricsCase : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(RankingMetricsCase, MatchesTheHandWorkedValues) {
  const MetricsCase& c = GetParam();
  ScoreList scores = scoresOf(c.scores);
  const RankingMetrics metrics = evaluateRanking(scores, c.isOutlier);
  EXPECT_DOUBLE_EQ(metrics.rocAuc, c.rocAuc);
  EXPECT_DOUBLE_EQ(metrics.averagePrecision, c.averagePrecision);
  EXPECT_DOUBLE_EQ(metrics.precisionAtN, c.precisionAtN);
  // The order of the records does not matter.
  std::reverse(scores.begin(), scores.end());
  const RankingMetrics reversed = evaluateRanking(scores, c.isOutlier);
  EXPECT_EQ(reversed.rocAuc, metrics.rocAuc);
  EXPECT_EQ(reversed.averagePrecision, metrics.averagePrecision);
  EXPECT_EQ(reversed.precisionAtN, metrics.precisionAtN);
}

INSTANTIATE_TEST_SUITE_P(Cases, RankingMetricsCase, ::testing::ValuesIn(kMetricsCases),
                         [](const ::testing::TestParamInfo<MetricsCase>& item) {
                           return aor::testing::testNameFrom(item.param.name);
                         });

LabelsResult readLabels(const std::string& text, int64_t pointCount) {
  std::istringstream in(text);
  return readOutlierLabels(in, pointCount, "labels.txt");
}

TEST(OutlierLabels, OneBasedNumbersWithCommentsAndBlanks) {
  const LabelsResult labels = readLabels("# planted\n5\n\n  1 \r\n#2\n3\n", 6);
  ASSERT_FALSE(labels.error) << *labels.error;
  EXPECT_EQ(labels.isOutlier, (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_EQ(labels.outlierCount, 3);
}

// A byte-order mark is skipped at the start only: the first number is read, and the mark
// anywhere else is not a digit.
TEST(OutlierLabels, ByteOrderMarkAtTheStartIsSkipped) {
  const LabelsResult labels = readLabels(
      "\xef\xbb\xbf"
      "2\n4\n",
      4);
  ASSERT_FALSE(labels.error) << *labels.error;
  EXPECT_EQ(labels.isOutlier, (std::vector<bool>{false, true, false, true}));
  const LabelsResult later = readLabels(
      "2\n\xef\xbb\xbf"
      "4\n",
      4);
  ASSERT_TRUE(later.error);
  EXPECT_EQ(*later.error,
            "labels.txt: line 2: \"\\xef\\xbb\\xbf4\" is not a point number (one 1-based "
            "number per line)");
}

struct RefusedLabelsCase {
  const char* name;
  const char* text;
  const char* message;
};

const RefusedLabelsCase kRefusedLabels[] = {
    {"zero", "1\n0\n",
     "labels.txt: line 2: point \"0\" is outside 1..4 (point numbers are 1-based)"},
    {"beyond the points", "5\n",
     "labels.txt: line 1: point \"5\" is outside 1..4 (point numbers are 1-based)"},
    {"beyond 64 bits", "99999999999999999999\n",
     "labels.txt: line 1: point \"99999999999999999999\" is outside 1..4 (point numbers are "
     "1-based)"},
    {"negative", "-1\n",
     "labels.txt: line 1: \"-1\" is not a point number (one 1-based number per line)"},
    {"fraction", "2.0\n",
     "labels.txt: line 1: \"2.0\" is not a point number (one 1-based number per line)"},
    {"two on a line", "1 2\n",
     "labels.txt: line 1: \"1 2\" is not a point number (one 1-based number per line)"},
    {"listed twice", "2\n# again\n2\n", "labels.txt: line 3: point 2 is already listed on line 1"},
    {"none", "# nothing\n\n", "labels.txt: no point numbers"},
    {"long line cut", "12345678901234567890123456789012345678901234567890x\n",
     "labels.txt: line 1: \"1234567890123456789012345678901234567890\"... (51 bytes) is not "
     "a point number (one 1-based number per line)"},
    {"every point", "1\n2\n3\n4\n",
     "labels.txt: every point is listed; the metrics need points of both kinds"},
};

class RefusedLabels : public ::testing::TestWithParam<RefusedLabelsCase> {};

TEST_P(RefusedLabels, SaysWhereAndWhat) {
  const RefusedLabelsCase& c = GetParam();
  const LabelsResult labels = readLabels(c.text, 4);
  ASSERT_TRUE(labels.error);
  EXPECT_EQ(*labels.error, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLabels, ::testing::ValuesIn(kRefusedLabels),
                         [](const ::testing::TestParamInfo<RefusedLabelsCase>& item) {
                           return aor::testing::testNameFrom(item.param.name);
                         });

}  // namespace
}  // namespace aor::general
