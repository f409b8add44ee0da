#include "driver/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include "estimation/projection_ordering.h"

namespace aor {

namespace {

std::string failure(const std::string& displayName, const char* what, int error) {
  std::string message = "cannot " + std::string(what) + " \"" + displayName + "\"";
  if (error != 0) {
    message += ": ";
    message += std::strerror(error);
  }
  return message;
}

}  // namespace

std::string formatReportLine(const IndexedValue& record) {
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << (static_cast<int64_t>(record.index) + 1) << ' ' << record.value;
  return line.str();
}

std::optional<std::string> writeRanking(ScoreList& scores, const std::string& path,
                                        const std::string& displayName) {
  std::sort(scores.begin(), scores.end(), lessByValueNanLast);

  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return failure(displayName, "create", errno);
  }
  for (const IndexedValue& record : scores) {
    std::string line = formatReportLine(record);
    line += '\n';
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0) {
      const int error = errno;
      std::fclose(file);
      return failure(displayName, "write", error);
    }
  }
  errno = 0;
  if (std::fclose(file) != 0) {
    return failure(displayName, "close", errno);
  }
  return std::nullopt;
}

std::optional<std::string> writeRanking(ScoreList& scores) {
  return writeRanking(scores, kReportFileName, kReportFileName);
}

}  // namespace aor
