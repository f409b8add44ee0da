// Fuzz target for the general front end's data set parser and labels parser.
//
// Input layout: byte 0 selects the parser (even: data set, odd: labels) and, for labels,
// the point count (1..64); for a data set its bit 1 puts the .npy magic bytes in front of
// the rest, so that the .npy reader is reached at once. The rest is the file's contents.
// Properties checked:
//  - an accepted data set has rows x cols values, at least 3 rows, every value finite;
//    written out again in the shortest round-trip form and read back it gives the same
//    shape and the same bits; with a byte-order mark in front it gives the same again;
//  - a refused data set names a line within the input and a column within that line, in
//    a message of one line; found text is cut to its limit and its size kept;
//  - text gives what the line-by-line reader gives, the same points to the bit or the same
//    refusal;
//  - an accepted .npy array holds, as doubles, the float64 or float32 values that end the
//    input; a refused one gives one line naming the input;
//  - accepted labels are a consistent set of 1-based points, neither none nor all; refused
//    labels give one line naming the file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "general/outlier_labels.h"
#include "io/data_set.h"
#include "io/npy_data_set.h"
#include "io/text_data_set.h"

namespace {

using aor::general::DataSetError;
using aor::general::DataSetResult;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "data_set_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) {
    fail(what, detail);
  }
}

DataSetResult parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  return aor::general::readDataSet(in);
}

int64_t lineCount(std::string_view text) {
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The physical line `number` (1-based) of `text`.
std::string_view lineOf(std::string_view text, int64_t number) {
  for (int64_t n = 1; n < number; ++n) {
    text.remove_prefix(std::min(text.size(), text.find('\n') + 1));
  }
  return text.substr(0, text.find('\n'));
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The points of an accepted .npy array are the last rows x cols values of the input, as
// float64 or as float32.
template <class T>
bool valuesEndTheInput(std::string_view input, const aor::PointMatrix& points) {
  const std::size_t bytes = points.values.size() * sizeof(T);
  if (bytes > input.size()) {
    return false;
  }
  const char* data = input.data() + input.size() - bytes;
  for (std::size_t k = 0; k < points.values.size(); ++k) {
    T item;
    std::memcpy(&item, data + k * sizeof(T), sizeof item);
    if (!sameBits(static_cast<double>(item), points.values[k])) {
      return false;
    }
  }
  return true;
}

void checkNpy(std::string_view input, const DataSetResult& result) {
  if (result.error) {
    const std::string message = aor::general::describeDataSetError(*result.error, "in");
    check(message.rfind("in: ", 0) == 0, "message does not name the input", message);
    check(message.find('\n') == std::string::npos, "message spans lines", message);
    return;
  }
  check(valuesEndTheInput<double>(input, result.dataSet.points) ||
            valuesEndTheInput<float>(input, result.dataSet.points),
        "values are not those at the end of the input", input);
}

void checkSameResult(std::string_view text, const DataSetResult& result,
                     const DataSetResult& expected);

// The block reader agrees with the line-by-line one, on one thread and cutting its blocks
// into three parts.
void checkSameAsLineByLine(std::string_view text, const DataSetResult& result) {
  std::istringstream in{std::string(text)};
  const DataSetResult expected = aor::general::readDataSetLineByLine(in);
  std::istringstream again{std::string(text)};
  checkSameResult(text, aor::general::readDataSet(again, 3), expected);
  checkSameResult(text, result, expected);
}

void checkSameResult(std::string_view text, const DataSetResult& result,
                     const DataSetResult& expected) {
  check(result.error.has_value() == expected.error.has_value(), "readers disagree on refusal",
        text);
  if (expected.error) {
    check(aor::general::describeDataSetError(*result.error, "in") ==
              aor::general::describeDataSetError(*expected.error, "in"),
          "readers give different refusals", text);
    return;
  }
  const aor::PointMatrix& a = result.dataSet.points;
  const aor::PointMatrix& b = expected.dataSet.points;
  check(a.rows == b.rows && a.cols == b.cols && a.values.size() == b.values.size() &&
            result.dataSet.headerLine == expected.dataSet.headerLine,
        "readers give different shapes", text);
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    check(sameBits(a.values[k], b.values[k]), "readers give different values", text);
  }
}

void checkDataSet(std::string_view text) {
  const DataSetResult result = parse(text);
  const bool npy = text.substr(0, aor::general::kNpyMagic.size()) == aor::general::kNpyMagic;
  if (npy) {
    checkNpy(text, result);
  } else {
    checkSameAsLineByLine(text, result);
  }
  if (result.error && npy) {
    return;
  }
  if (result.error) {
    const DataSetError& error = *result.error;
    const std::string message = aor::general::describeDataSetError(error, "in");
    check(message.find('\n') == std::string::npos, "message spans lines", message);
    check(error.line >= 0 && error.line <= lineCount(text), "error line outside the input",
          message);
    if (error.column > 0) {
      // A line holds at most one field per byte, and one more after a final delimiter.
      check(error.line > 0 &&
                error.column <= static_cast<int64_t>(lineOf(text, error.line).size()) + 1,
            "error column outside the line", message);
    }
    const bool hasField = error.kind == DataSetError::Kind::kNotANumber ||
                          error.kind == DataSetError::Kind::kOutOfRange;
    if (hasField) {
      check(error.field.head.size() == std::min(error.field.size, aor::kFoundTextLimit),
            "found text not cut to its limit", message);
      check(error.field.size > 0, "an empty field reported as a number", message);
    }
    return;
  }
  const aor::PointMatrix& points = result.dataSet.points;
  check(points.rows >= aor::general::kMinimumPointCount, "too few points accepted", text);
  check(points.cols >= 1, "no columns accepted", text);
  check(points.values.size() ==
            static_cast<std::size_t>(points.rows) * static_cast<std::size_t>(points.cols),
        "values are not rows x cols", text);
  for (const double value : points.values) {
    check(std::isfinite(value), "a value that is not finite", text);
  }
  if (result.dataSet.headerLine) {
    check(*result.dataSet.headerLine >= 1 && *result.dataSet.headerLine <= lineCount(text),
          "header line outside the input", text);
  }

  std::string written;
  for (int32_t r = 0; r < points.rows; ++r) {
    for (int32_t c = 0; c < points.cols; ++c) {
      char number[32];
      const auto [end, ec] = std::to_chars(number, number + sizeof number, points.at(r, c));
      check(ec == std::errc(), "a value that cannot be written", text);
      written.append(number, end);
      written += c + 1 < points.cols ? ',' : '\n';
    }
  }
  const DataSetResult again = parse(written);
  check(!again.error, "written points are refused", written);
  check(!again.dataSet.headerLine, "written points have a header", written);
  const aor::PointMatrix& reread = again.dataSet.points;
  check(reread.rows == points.rows && reread.cols == points.cols, "shape differs", written);
  for (std::size_t k = 0; k < points.values.size(); ++k) {
    check(sameBits(reread.values[k], points.values[k]), "a value differs read back", written);
  }

  if (!npy && text.substr(0, 3) != "\xef\xbb\xbf") {
    const DataSetResult marked = parse("\xef\xbb\xbf" + std::string(text));
    check(!marked.error, "a byte-order mark makes the data set refused", text);
    check(marked.dataSet.headerLine == result.dataSet.headerLine, "a mark moves the header", text);
    check(marked.dataSet.points.values.size() == points.values.size(), "a mark changes the size",
          text);
    for (std::size_t k = 0; k < points.values.size(); ++k) {
      check(sameBits(marked.dataSet.points.values[k], points.values[k]), "a mark changes a value",
            text);
    }
  }
}

void checkLabels(std::string_view text, int64_t pointCount) {
  std::istringstream in{std::string(text)};
  const aor::general::LabelsResult labels =
      aor::general::readOutlierLabels(in, pointCount, "labels.txt");
  if (labels.error) {
    check(labels.error->rfind("labels.txt: ", 0) == 0, "message does not name the file",
          *labels.error);
    check(labels.error->find('\n') == std::string::npos, "message spans lines", *labels.error);
    return;
  }
  check(labels.isOutlier.size() == static_cast<std::size_t>(pointCount), "wrong label count", text);
  const auto listed = std::count(labels.isOutlier.begin(), labels.isOutlier.end(), true);
  check(listed == labels.outlierCount, "outlier count differs from the flags", text);
  check(listed > 0 && listed < pointCount, "none or all points accepted as outliers", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const uint8_t mode = size > 0 ? data[0] : 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 1),
                              size - std::min<std::size_t>(size, 1));
  if ((mode & 1) == 0) {
    if ((mode & 2) != 0) {
      checkDataSet(std::string(aor::general::kNpyMagic) + std::string(text));
    } else {
      checkDataSet(text);
    }
  } else {
    checkLabels(text, 1 + ((mode >> 1) & 63));
  }
  return 0;
}
