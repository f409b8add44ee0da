/*
 * Reads a list of 1-based point numbers into one flag per point and stops at the first line it
 * refuses. Each line is trimmed, skipped or checked, then recorded in the flags, the count and a
 * table of line numbers; the checks that need the whole list follow the loop. When error is set,
 * the flags and the count hold only what was read so far, so a caller must look at error first.
 */
#include "general/outlier_labels.h"

#include <charconv>
#include <system_error>

#include "io/text_data_set.h"

namespace aor::general {

namespace {

// No line feed here, since getline removes it; '\r' is what remains of a Windows line end.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return !text.empty();
}

}  // namespace

LabelsResult readOutlierLabels(std::istream& in, int64_t pointCount, std::string_view displayName) {
  LabelsResult result;
  result.isOutlier.assign(static_cast<std::size_t>(pointCount), false);
  // The line that listed each point, for the message about duplicates. 0 means not listed yet,
  // which works because line numbers start at 1.
  std::vector<int64_t> listedOn(static_cast<std::size_t>(pointCount), 0);
  const std::string name(displayName);
  int64_t lineNumber = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      skipByteOrderMark(line);
    }
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') {
      continue;
    }
    const std::string place = name + ": line " + std::to_string(lineNumber) + ": ";
    int64_t point = 0;
    const char* last = text.data() + text.size();
    // Digits only, so the parse can fail only by overflow, which is out of range as well.
    const bool parsed =
        allDigits(text) && std::from_chars(text.data(), last, point).ec == std::errc();
    if (!allDigits(text)) {
      result.error = place + FoundText::of(text).render() +
                     " is not a point number (one 1-based number per line)";
      return result;
    }
    if (!parsed || point < 1 || point > pointCount) {
      result.error = place + "point " + FoundText::of(text).render() + " is outside 1.." +
                     std::to_string(pointCount) + " (point numbers are 1-based)";
      return result;
    }
    // The range check above keeps this inside both vectors: point 1 is index 0.
    const auto index = static_cast<std::size_t>(point - 1);
    if (listedOn[index] != 0) {
      result.error = place + "point " + std::to_string(point) + " is already listed on line " +
                     std::to_string(listedOn[index]);
      return result;
    }
    listedOn[index] = lineNumber;
    result.isOutlier[index] = true;
    ++result.outlierCount;
  }
  // The loop ends in the same way at the end of the file and on a read error, so this test comes
  // first; a list cut short could otherwise pass as complete. The line that failed was not
  // counted, hence the + 1.
  if (in.bad()) {
    result.error = name + ": read error at line " + std::to_string(lineNumber + 1);
  } else if (result.outlierCount == 0) {
    result.error = name + ": no point numbers";
  } else if (result.outlierCount == pointCount) {
    result.error = name + ": every point is listed; the metrics need points of both kinds";
  }
  return result;
}

}  // namespace aor::general
