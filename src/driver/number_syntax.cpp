#include "driver/number_syntax.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace aor {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal exponent of the leading non-zero digit of a token that has the number
// syntax and is not zero: 2 for "123", -3 for "0.00123e0", 0 for "0.1e1". Exponent digits
// saturate far beyond the double range, so no input can overflow the arithmetic.
int64_t leadingDigitExponent(std::string_view token) {
  std::size_t pos = 0;
  if (token[pos] == '+' || token[pos] == '-') {
    ++pos;
  }
  int64_t exponent = 0;
  bool found = false;
  for (; pos < token.size() && isDigit(token[pos]); ++pos) {
    if (found) {
      ++exponent;
    } else if (token[pos] != '0') {
      found = true;
    }
  }
  if (pos < token.size() && token[pos] == '.') {
    ++pos;
    for (; pos < token.size() && isDigit(token[pos]) && !found; ++pos) {
      --exponent;
      found = token[pos] != '0';
    }
    while (pos < token.size() && isDigit(token[pos])) {
      ++pos;
    }
  }
  if (pos < token.size()) {  // e or E
    ++pos;
    const bool negative = token[pos] == '-';
    if (token[pos] == '+' || token[pos] == '-') {
      ++pos;
    }
    constexpr int64_t kSaturation = int64_t{1} << 40;
    int64_t written = 0;
    for (; pos < token.size(); ++pos) {
      written = std::min(kSaturation, written * 10 + (token[pos] - '0'));
    }
    exponent += negative ? -written : written;
  }
  return exponent;
}

}  // namespace

bool hasDecimalNumberSyntax(std::string_view token) {
  std::size_t pos = 0;
  const std::size_t size = token.size();
  if (pos < size && (token[pos] == '+' || token[pos] == '-')) {
    ++pos;
  }
  std::size_t digits = 0;
  for (; pos < size && isDigit(token[pos]); ++pos) {
    ++digits;
  }
  if (pos < size && token[pos] == '.') {
    ++pos;
    for (; pos < size && isDigit(token[pos]); ++pos) {
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (pos < size && (token[pos] == 'e' || token[pos] == 'E')) {
    ++pos;
    if (pos < size && (token[pos] == '+' || token[pos] == '-')) {
      ++pos;
    }
    const std::size_t exponentStart = pos;
    while (pos < size && isDigit(token[pos])) {
      ++pos;
    }
    if (pos == exponentStart) {
      return false;
    }
  }
  return pos == size;
}

std::optional<double> parseDecimalNumber(std::string_view token) {
  if (!hasDecimalNumberSyntax(token)) {
    return std::nullopt;
  }
  // from_chars takes no plus sign; the syntax check has left nothing else it would read
  // differently from the stream (it would also take "inf", "nan" and more).
  const bool negative = token.front() == '-';
  const std::size_t skip = token.front() == '+' || negative ? 1 : 0;
  const char* first = token.data() + skip;
  const char* last = token.data() + token.size();
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ptr != last) {
    return std::nullopt;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Either too large or too small to be represented. The stream fails on the first and
    // gives the correctly rounded zero for the second (a non-zero subnormal result is not
    // out of range). Which one it is follows from the magnitude of the leading digit: an
    // overflow needs at least 10^308, an underflow at most about 2.5 * 10^-324.
    if (leadingDigitExponent(token) >= 0) {
      return std::nullopt;
    }
    value = 0.0;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace aor
