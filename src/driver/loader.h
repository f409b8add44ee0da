// The data set loader of the specified program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/work_arrays.h"
#include "io/message_text.h"

namespace aor {

// Why the loading stopped before the end of the input.
struct LoadError {
  enum class Kind {
    kNotANumber,  // a token without the number syntax (see number_syntax.h)
    kOutOfRange,  // the number syntax, but beyond the double range
    kReadError,   // the stream's buffer reported a failure
  };
  Kind kind = Kind::kNotANumber;
  int64_t ordinal = 0;        // 1-based ordinal of the failing number (the next one for kReadError)
  int64_t line = 0;           // 1-based line of the failing token, or the line reading had reached
  FoundText token;            // the failing token (not for kReadError)
  std::error_code readError;  // kReadError only
};
inline constexpr std::size_t kLoadBufferSize = std::size_t{1} << 20;

struct LoadResult {
  int64_t numberCount = 0;  // numbers read (and stored) before the end or the error
  std::optional<LoadError> error;
};

// Fills `points` from whitespace-separated decimal numbers (blank, tab, line feed,
// carriage return, vertical tab, form feed). Number j of the input (0-based) goes to
// row-major entry j mod (rows x cols): the numbers fill the matrix row by row, and once it
// is full they overwrite it again from row 0 on, so entry k ends up holding the last
// number j with j mod (rows x cols) == k. Entries that no number reaches keep their value.
// Every token must be one whole number (parseDecimalNumber); the first one that is not, or
// a read error, ends the loading with `error` set, and entries from that number on keep
// their value. A stream that is not good on entry gives no numbers. The input is read in
// blocks of `bufferSize` bytes, and a token is never held beyond its block: one that goes on
// past the end of a block is checked as its bytes arrive (DecimalNumberScanner), so that a
// token of any length costs a bounded amount of memory, and one that breaks the syntax is
// skipped to its end, counting its bytes. Afterwards the stream has eofbit set at the end of
// its input, failbit after a bad token, badbit after a read error.
LoadResult loadPoints(std::istream& in, PointMatrix& points,
                      std::size_t bufferSize = kLoadBufferSize);

// One line for the user: `displayName`, the failing number's ordinal, its line, and the
// token (FoundText::render); for a
// read error the count of numbers read before it, the line, and the reason.
std::string describeLoadError(const LoadError& error, std::string_view displayName);

// A warning line when `numberCount` differs from `expected`, saying what the loading did
// with the difference; nothing when they agree.
std::optional<std::string> describeCountMismatch(int64_t numberCount, int64_t expected,
                                                 std::string_view displayName);

}  // namespace aor
