// Text data sets of any size: one point per line, the sizes taken from the file.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "driver/message_text.h"
#include "driver/work_arrays.h"

namespace aor::general {

inline constexpr int32_t kMinimumPointCount = 3;

// Why a data set was refused. `line` is the 1-based physical line (0 when the whole input
// is concerned), `column` the 1-based field of that line (0 when the whole line is).
struct DataSetError {
  enum class Kind {
    kNotANumber,    // a field without the number syntax
    kOutOfRange,    // the number syntax, but beyond the double range
    kEmptyField,    // nothing between two commas or semicolons, or before or after one
    kRaggedLine,    // a different number of fields than the first data line
    kNoData,        // no data line at all
    kTooFewPoints,  // fewer than kMinimumPointCount data lines
    kTooLarge,      // more points or columns than the run's 32-bit indices can hold
    kReadError,     // the stream failed while reading
  };
  Kind kind = Kind::kNotANumber;
  int64_t line = 0;
  int64_t column = 0;
  FoundText field;            // kNotANumber, kOutOfRange: the field as found
  int64_t found = 0;          // kRaggedLine: fields on `line`; kTooFewPoints: points read
  int64_t expected = 0;       // kRaggedLine: fields of the first data line
  int64_t referenceLine = 0;  // kRaggedLine: the first data line
};

struct DataSet {
  PointMatrix points;                 // row p = the p-th data line (0-based)
  std::optional<int64_t> headerLine;  // the line skipped as a header of names, if any
};

struct DataSetResult {
  DataSet dataSet;
  std::optional<DataSetError> error;
};

// Reads a data set. A UTF-8 byte-order mark (EF BB BF) at the very start is skipped. Lines
// are separated by line feeds (a carriage return before one is a
// separator like any other blank). Blank lines and lines whose first non-blank byte is '#'
// are skipped. Fields are separated by runs of blanks (space, tab, carriage return,
// vertical tab, form feed) or by one comma or semicolon with optional blanks around it; a
// comma or semicolon with no field before or after it is an empty field and refused. The
// first remaining line is a header of names, and skipped, when one of its fields is not
// empty and not a number; from then on every field must be one whole number
// (parseDecimalNumber) and every data line must have as many fields as the first one.
// At least kMinimumPointCount data lines are needed.
DataSetResult readDataSet(std::istream& in);

// Removes a UTF-8 byte-order mark (EF BB BF) from the start of a file's first line.
void skipByteOrderMark(std::string& firstLine);

// One line for the user, naming `displayName`, the line and column and what was found
// there.
std::string describeDataSetError(const DataSetError& error, std::string_view displayName);

}  // namespace aor::general
