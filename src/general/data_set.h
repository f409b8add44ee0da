// Data sets of any size: text with one point per line, or a NumPy .npy array; the sizes are
// taken from the file.
#pragma once

#include <cstddef>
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
    kNpyRefused,    // a .npy file that cannot be read as a data set: `reason` says why
    kNotFinite,     // a .npy value that is NaN or infinite: `line` is the point, `column`
                    // the coordinate (both 1-based), `field` the value as text
  };
  Kind kind = Kind::kNotANumber;
  int64_t line = 0;
  int64_t column = 0;
  FoundText field;            // kNotANumber, kOutOfRange: the field as found
  int64_t found = 0;          // kRaggedLine: fields on `line`; kTooFewPoints: points read
  int64_t expected = 0;       // kRaggedLine: fields of the first data line
  int64_t referenceLine = 0;  // kRaggedLine: the first data line
  std::string reason;         // kNpyRefused
};

struct DataSet {
  PointMatrix points;                 // row p = the p-th data line (0-based)
  std::optional<int64_t> headerLine;  // the line skipped as a header of names, if any
};

struct DataSetResult {
  DataSet dataSet;
  std::optional<DataSetError> error;
};

// Reads a data set. Input that starts with the .npy magic bytes (kNpyMagic) is a NumPy
// array (readNpyDataSet in npy_data_set.h); anything else is text, as follows. A UTF-8 byte-order
// mark (EF BB BF) at the very start is skipped. Lines are separated by line feeds (a carriage
// return before one is a separator like any other blank). Blank lines and lines whose first
// non-blank byte is '#' are skipped. Fields are separated by runs of blanks (space, tab, carriage
// return, vertical tab, form feed) or by one comma or semicolon with optional blanks around it; a
// comma or semicolon with no field before or after it is an empty field and refused. The
// first remaining line is a header of names, and skipped, when one of its fields is not
// empty and not a number; from then on every field must be one whole number
// (parseDecimalNumber) and every data line must have as many fields as the first one.
// At least kMinimumPointCount data lines are needed. Text is read in blocks of
// kTextBlockBytes and its common lines are converted in one pass, on `threads` threads at
// once (a block of kTextBlockBytes each) after the first data line; the result, refusals
// included, is readDataSetLineByLine's for any number of threads.
DataSetResult readDataSet(std::istream& in, int threads = 1);

// The text rules above applied to the stream one std::getline at a time: the
// straightforward form of readDataSet for text, against which it is tested and measured.
DataSetResult readDataSetLineByLine(std::istream& in);

inline constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;

// A stream's bytes in blocks as large as the caller asks for. A failure of the stream
// (its buffer throwing, as std::getline would report by the bad state) ends the input and
// is remembered; no byte that the stream delivered before it is lost.
class InputBlocks {
 public:
  explicit InputBlocks(std::istream& in);

  // Up to `room` bytes at `destination`; 0 at the end of the input or after a failure.
  std::size_t take(char* destination, std::size_t room);
  bool failed() const { return failed_; }
  // Bytes that can be taken without waiting (the rest of a file, of a string): a lower
  // bound, 0 when unknown.
  std::streamsize availableHint() const;

 private:
  std::streambuf* buffer_;  // null once the input has ended
  bool failed_ = false;
};

// Removes a UTF-8 byte-order mark (EF BB BF) from the start of a file's first line.
void skipByteOrderMark(std::string& firstLine);

// One line for the user, naming `displayName`, the line and column and what was found
// there.
std::string describeDataSetError(const DataSetError& error, std::string_view displayName);

}  // namespace aor::general
