// The ranking's lines: formatted in blocks on several threads, the bytes of the lines
// written one after another.
#include "general/ranking_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/report.h"
#include "test_support.h"

namespace aor::general {
namespace {

std::string written(const ScoreList& scores, const FirstMomentSums& first,
                    const SecondMoments& second, OutputFormat format, int32_t threads) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_FALSE(writeRankingOutput(file, scores, first, second, format, "out", threads));
  std::string bytes;
  std::rewind(file);
  char buffer[1 << 16];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    bytes.append(buffer, got);
  }
  std::fclose(file);
  return bytes;
}

// More records than two rounds of blocks on three threads, the last block cut short: every
// thread count gives the same bytes, which are the lines one per record, in rank order.
TEST(RankingOutput, SameBytesForAnyThreadCount) {
  const std::size_t n = 8192 * 4 * 3 * 2 + 1234;
  ScoreList scores(n);
  FirstMomentSums first(n);
  SecondMoments second(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto point = static_cast<int32_t>((k * 7919) % n);
    scores[k] = {point, 1.0 / static_cast<double>(k + 3)};
    first[static_cast<std::size_t>(point)] = 0.5 + static_cast<double>(k) * 1e-7;
    second[static_cast<std::size_t>(point)] = 1e-300 * static_cast<double>(k);
  }
  for (const OutputFormat format : {OutputFormat::kCsv, OutputFormat::kReport}) {
    const std::string one = written(scores, first, second, format, 1);
    for (const int32_t threads : {3, 8}) {
      EXPECT_TRUE(written(scores, first, second, format, threads) == one) << threads;
    }
    const std::vector<std::string> lines = testing::lines(one);
    const std::size_t header = format == OutputFormat::kCsv ? 1 : 0;
    ASSERT_EQ(lines.size(), n + header);
    const std::size_t last = n - 1;
    if (format == OutputFormat::kCsv) {
      EXPECT_EQ(lines[0], "rank,point,score,first_moment,second_moment");
      EXPECT_EQ(lines[n], std::to_string(n) + ',' + std::to_string(scores[last].index + 1) + ',' +
                              formatShortest(scores[last].value) + ',' +
                              formatShortest(first[static_cast<std::size_t>(scores[last].index)]) +
                              ',' +
                              formatShortest(second[static_cast<std::size_t>(scores[last].index)]));
    } else {
      EXPECT_EQ(lines[8192], formatReportLine(scores[8192]));
      EXPECT_EQ(lines[last], formatReportLine(scores[last]));
    }
  }
}

}  // namespace
}  // namespace aor::general
