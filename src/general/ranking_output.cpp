#include "general/ranking_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "driver/report.h"
#include "io/message_text.h"

namespace aor::general {

void rankScores(ScoreList& scores) {
  std::sort(scores.begin(), scores.end(), lessByValueNanLast);
}

std::string formatShortest(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

namespace {

// Lines formatted together by one thread, and blocks per thread in each round of the team.
constexpr std::size_t kBlockLines = 8192;
constexpr std::size_t kBlocksPerThread = 4;

// The lines of records [first, last) of the ranking, appended to `text`: the ones
// writeRankingOutput writes, rank k + 1 for record k.
void appendLines(std::string& text, const ScoreList& scores, std::size_t first, std::size_t last,
                 const FirstMomentSums& firstMoments, const SecondMoments& secondMoments,
                 OutputFormat format) {
  for (std::size_t k = first; k < last; ++k) {
    const IndexedValue& record = scores[k];
    if (format == OutputFormat::kReport) {
      text += formatReportLine(record);
    } else {
      const auto p = static_cast<std::size_t>(record.index);
      text += std::to_string(k + 1) + ',' + std::to_string(p + 1) + ',' +
              formatShortest(record.value) + ',' + formatShortest(firstMoments[p]) + ',' +
              formatShortest(secondMoments[p]);
    }
    text += '\n';
  }
}

}  // namespace

std::optional<std::string> writeRankingOutput(std::FILE* file, const ScoreList& scores,
                                              const FirstMomentSums& firstMoments,
                                              const SecondMoments& secondMoments,
                                              OutputFormat format, const std::string& displayName,
                                              int32_t threads) {
  std::string text;
  errno = 0;
  const auto write = [&](const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  };
  if (format == OutputFormat::kCsv) {
    text += "rank,point,score,first_moment,second_moment\n";
  }
  bool ok = write(text);
  // Rounds of blocks: the team formats a round's blocks, each into its own text, and they
  // are written in order, so the bytes are those of the lines formatted one after another.
  const int32_t team = std::max(threads, 1);
  const std::size_t blockCount = (scores.size() + kBlockLines - 1) / kBlockLines;
  std::vector<std::string> blocks(
      std::min(blockCount, kBlocksPerThread * static_cast<std::size_t>(team)));
  for (std::size_t round = 0; ok && round < blockCount; round += blocks.size()) {
    const auto count = static_cast<int64_t>(std::min(blocks.size(), blockCount - round));
    // An allocation that fails inside the team is carried out of it (a throw there would
    // end the process).
    bool outOfMemory = false;
#pragma omp parallel for schedule(dynamic) num_threads(team) reduction(|| : outOfMemory)
    for (int64_t b = 0; b < count; ++b) {
      std::string& block = blocks[static_cast<std::size_t>(b)];
      const std::size_t first = (round + static_cast<std::size_t>(b)) * kBlockLines;
      try {
        block.clear();
        appendLines(block, scores, first, std::min(first + kBlockLines, scores.size()),
                    firstMoments, secondMoments, format);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    }
    if (outOfMemory) {
      throw std::bad_alloc();
    }
    for (int64_t b = 0; ok && b < count; ++b) {
      ok = write(blocks[static_cast<std::size_t>(b)]);
    }
  }
  ok = ok && std::fflush(file) == 0;
  if (!ok) {
    return describeIoFailure("write", displayName, errno);
  }
  return std::nullopt;
}

}  // namespace aor::general
