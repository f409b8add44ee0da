#include "driver/number_syntax.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace aor {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Written exponents saturate here, far beyond the double range, so that no input can
// overflow the exponent arithmetic.
constexpr int64_t kExponentSaturation = int64_t{1} << 40;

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
    int64_t written = 0;
    for (; pos < token.size(); ++pos) {
      written = std::min(kExponentSaturation, written * 10 + (token[pos] - '0'));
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

NumberReading readDecimalNumber(std::string_view token) {
  NumberReading reading;
  if (!hasDecimalNumberSyntax(token)) {
    return reading;
  }
  reading.kind = NumberKind::kOutOfRange;
  // from_chars takes no plus sign; the syntax check has left nothing else it would read
  // differently from the stream (it would also take "inf", "nan" and more).
  const bool negative = token.front() == '-';
  const std::size_t skip = token.front() == '+' || negative ? 1 : 0;
  const char* first = token.data() + skip;
  const char* last = token.data() + token.size();
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ptr != last) {
    return reading;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Either too large or too small to be represented. The stream fails on the first and
    // gives the correctly rounded zero for the second (a non-zero subnormal result is not
    // out of range). Which one it is follows from the magnitude of the leading digit: an
    // overflow needs at least 10^308, an underflow at most about 2.5 * 10^-324.
    if (leadingDigitExponent(token) >= 0) {
      return reading;
    }
    value = 0.0;
  } else if (result.ec != std::errc()) {
    return reading;
  }
  reading.kind = NumberKind::kValue;
  reading.value = negative ? -value : value;
  return reading;
}

std::optional<double> parseDecimalNumber(std::string_view token) {
  const NumberReading reading = readDecimalNumber(token);
  if (reading.kind != NumberKind::kValue) {
    return std::nullopt;
  }
  return reading.value;
}

void DecimalNumberScanner::reset() {
  state_ = State::kStart;
  negative_ = false;
  digits_.clear();
  stickyDigit_ = false;
  pointShift_ = 0;
  exponentNegative_ = false;
  exponent_ = 0;
}

void DecimalNumberScanner::keepDigit(char digit) {
  if (digits_.size() < kKeptDigits) {
    digits_ += digit;
  } else if (digit != '0') {
    stickyDigit_ = true;
  }
}

void DecimalNumberScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    const bool digit = isDigit(c);
    const bool sign = c == '+' || c == '-';
    const bool exponentMark = c == 'e' || c == 'E';
    switch (state_) {
      case State::kStart:
        if (sign) {
          negative_ = c == '-';
          state_ = State::kSign;
          continue;
        }
        [[fallthrough]];
      case State::kSign:
      case State::kInteger:
        if (digit) {
          // Leading zeros move nothing; every later integer digit moves the point right.
          if (!digits_.empty() || c != '0') {
            keepDigit(c);
            ++pointShift_;
          }
          state_ = State::kInteger;
        } else if (c == '.') {
          state_ = state_ == State::kInteger ? State::kFraction : State::kBarePoint;
        } else if (exponentMark && state_ == State::kInteger) {
          state_ = State::kExponentMark;
        } else {
          state_ = State::kBroken;
        }
        break;
      case State::kBarePoint:
      case State::kFraction:
        if (digit) {
          // A zero before the first significant digit moves the point left.
          if (digits_.empty() && c == '0') {
            --pointShift_;
          } else {
            keepDigit(c);
          }
          state_ = State::kFraction;
        } else if (exponentMark && state_ == State::kFraction) {
          state_ = State::kExponentMark;
        } else {
          state_ = State::kBroken;
        }
        break;
      case State::kExponentMark:
        if (sign) {
          exponentNegative_ = c == '-';
          state_ = State::kExponentSign;
          break;
        }
        [[fallthrough]];
      case State::kExponentSign:
      case State::kExponentDigits:
        if (digit) {
          exponent_ = std::min(kExponentSaturation, exponent_ * 10 + (c - '0'));
          state_ = State::kExponentDigits;
        } else {
          state_ = State::kBroken;
        }
        break;
      case State::kBroken:
        return;
    }
  }
}

std::string DecimalNumberScanner::boundedForm() const {
  if (state_ != State::kInteger && state_ != State::kFraction && state_ != State::kExponentDigits) {
    return {};
  }
  std::string form = negative_ ? "-" : "";
  if (digits_.empty()) {
    return form + "0";
  }
  // pointShift_ is bounded by the token's length, the exponent by its saturation.
  const int64_t exponent = pointShift_ + (exponentNegative_ ? -exponent_ : exponent_);
  form += "0.";
  form += digits_;
  if (stickyDigit_) {
    form += '1';
  }
  form += 'e';
  form += std::to_string(exponent);
  return form;
}

NumberReading DecimalNumberScanner::finish() const {
  const std::string form = boundedForm();
  return form.empty() ? NumberReading{} : readDecimalNumber(form);
}

}  // namespace aor
