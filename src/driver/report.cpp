/*
 * Turns scores into the ranking file: the caller's list is sorted in place, each record becomes
 * one flushed line, and the output is committed only after the last line succeeds.
 */
#include "driver/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <locale>
#include <sstream>

#include "io/message_text.h"
#include "io/output_file.h"

namespace aor {

std::string formatReportLine(const IndexedValue& record) {
  std::ostringstream line;
  line.imbue(std::locale::classic());
  // Widened before the addition, so the largest int32_t index cannot overflow; index 0 prints as
  // 1.
  line << (static_cast<int64_t>(record.index) + 1) << ' ' << record.value;
  return line.str();
}

std::optional<std::string> writeRanking(ScoreList& scores, const std::string& path,
                                        const std::string& displayName) {
  std::sort(scores.begin(), scores.end(), lessByValueNanLast);

  OutputFile output;
  if (auto failure = output.open(path, displayName)) {
    return failure;
  }
  std::FILE* const file = output.stream();
  for (const IndexedValue& record : scores) {
    std::string line = formatReportLine(record);
    line += '\n';
    // Cleared so that a failure which sets no errno is not reported with an earlier call's code.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0) {
      // Saved first, since discard may change errno.
      const int error = errno;
      output.discard();
      return describeIoFailure("write", displayName, error);
    }
  }
  return output.commit();
}

std::optional<std::string> writeRanking(ScoreList& scores) {
  return writeRanking(scores, kReportFileName, kReportFileName);
}

}  // namespace aor
