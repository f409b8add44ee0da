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
  std::string text;           // the token's first bytes, at most kLoadErrorTextLimit of them
  std::size_t tokenSize = 0;  // the token's full size in bytes
  std::error_code readError;  // kReadError only
};

inline constexpr std::size_t kLoadErrorTextLimit = 40;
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
// blocks of `bufferSize` bytes (a block grows when one token does not fit). Afterwards the
// stream has eofbit set at the end of its input, failbit after a bad token, badbit after a
// read error.
LoadResult loadPoints(std::istream& in, PointMatrix& points,
                      std::size_t bufferSize = kLoadBufferSize);

// `bytes` in double quotes, bytes outside printable ASCII (and quotes and backslashes) as
// \xHH, so that a message never carries control bytes to the terminal. A loader token
// never holds a blank, so the blank that other messages may show needs no escape.
std::string quoteForMessage(std::string_view bytes);

// One line for the user: `displayName`, the failing number's ordinal, its line, and the
// token (cut to kLoadErrorTextLimit bytes, bytes outside printable ASCII as \xHH); for a
// read error the count of numbers read before it, the line, and the reason.
std::string describeLoadError(const LoadError& error, std::string_view displayName);

// A warning line when `numberCount` differs from `expected`, saying what the loading did
// with the difference; nothing when they agree.
std::optional<std::string> describeCountMismatch(int64_t numberCount, int64_t expected,
                                                 std::string_view displayName);

}  // namespace aor
