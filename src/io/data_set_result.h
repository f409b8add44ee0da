// What reading a data set gives: the points, or why the data set was refused. Shared by the
// text and .npy readers and the dispatch between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/work_arrays.h"
#include "io/message_text.h"

namespace aor::general {

// The fewest points a data set may hold unless its reader is given another minimum (as for
// new points scored against a reference set).
inline constexpr int32_t kMinimumPointCount = 3;

// Why a data set was refused. `line` is the 1-based physical line (0 when the whole input
// is concerned), `column` the 1-based field of that line (0 when the whole line is).
struct DataSetError {
  enum class Kind {
    kNotANumber,     // a field without the number syntax
    kOutOfRange,     // the number syntax, but beyond the double range
    kEmptyField,     // nothing between two commas or semicolons, or before or after one
    kRaggedLine,     // a different number of fields than the first data line
    kNoData,         // no data line at all
    kTooFewPoints,   // fewer data lines than the reader's minimum (`needed`)
    kTooLarge,       // more points or columns than the run's 32-bit indices can hold
    kReadError,      // the stream failed while reading
    kNpyRefused,     // a .npy file that cannot be read as a data set: `reason` says why
    kNotFinite,      // a .npy value that is NaN or infinite: `line` is the point, `column`
                     // the coordinate (both 1-based), `field` the value as text
    kHeaderTooLong,  // a header line longer than `expected` bytes
  };
  Kind kind = Kind::kNotANumber;
  int64_t line = 0;
  int64_t column = 0;
  FoundText field;                      // kNotANumber, kOutOfRange: the field as found
  int64_t found = 0;                    // kRaggedLine: fields on `line`; kTooFewPoints: points read
  int64_t expected = 0;                 // kRaggedLine: fields of the first data line
  int64_t referenceLine = 0;            // kRaggedLine: the first data line
  int64_t needed = kMinimumPointCount;  // kTooFewPoints: the fewest points accepted
  std::string reason;                   // kNpyRefused
};

struct DataSet {
  PointMatrix points;                 // row p = the p-th data line (0-based)
  std::optional<int64_t> headerLine;  // the line skipped as a header of names, if any
  // The first data line, when it separates its numbers by both commas and semicolons, as
  // numbers with a decimal comma between semicolons do: read, but the user is warned.
  std::optional<int64_t> mixedDelimiterLine;
};

struct DataSetResult {
  DataSet dataSet;
  std::optional<DataSetError> error;
};

// One line for the user, naming `displayName`, the line and column and what was found
// there.
std::string describeDataSetError(const DataSetError& error, std::string_view displayName);

}  // namespace aor::general
