#include "general/ranking_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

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

std::optional<std::string> writeRankingOutput(std::FILE* file, const ScoreList& scores,
                                              const FirstMomentSums& firstMoments,
                                              const SecondMoments& secondMoments,
                                              OutputFormat format, const std::string& displayName) {
  std::string text;
  std::size_t rank = 0;
  errno = 0;
  const auto flushText = [&](bool force) {
    if (text.size() < (std::size_t{1} << 16) && !force) {
      return true;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    text.clear();
    return written;
  };
  if (format == OutputFormat::kCsv) {
    text += "rank,point,score,first_moment,second_moment\n";
  }
  bool ok = true;
  for (const IndexedValue& record : scores) {
    ++rank;
    if (format == OutputFormat::kReport) {
      text += formatReportLine(record);
    } else {
      const auto p = static_cast<std::size_t>(record.index);
      text += std::to_string(rank) + ',' + std::to_string(p + 1) + ',' +
              formatShortest(record.value) + ',' + formatShortest(firstMoments[p]) + ',' +
              formatShortest(secondMoments[p]);
    }
    text += '\n';
    if (!flushText(false)) {
      ok = false;
      break;
    }
  }
  ok = ok && flushText(true) && std::fflush(file) == 0;
  if (!ok) {
    return describeIoFailure("write", displayName, errno);
  }
  return std::nullopt;
}

}  // namespace aor::general
