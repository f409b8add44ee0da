// The known outliers of a data set, for judging a ranking.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aor::general {

struct LabelsResult {
  std::vector<bool> isOutlier;  // one entry per point, 0-based
  int64_t outlierCount = 0;
  std::optional<std::string> error;  // a message naming the file and the line
};

// Reads 1-based point numbers (the numbers of the ranking's lines), one per line, for a
// data set of `pointCount` points. A UTF-8 byte-order mark at the start is skipped. Blank lines and
// lines whose first non-blank byte is '#' are skipped; blanks around a number are allowed. Refused,
// with the line and what was found: anything but decimal digits, numbers outside 1..pointCount, a
// point listed twice, no labels at all, and labels for every point (the metrics need both kinds of
// points).
LabelsResult readOutlierLabels(std::istream& in, int64_t pointCount, std::string_view displayName);

}  // namespace aor::general
