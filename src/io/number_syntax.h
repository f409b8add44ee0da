// The number syntax of the input files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aor {

// Parses one whole token: an optional sign, decimal digits with an optional decimal point
// (at least one digit), and an optional exponent (e or E, an optional sign, digits). The
// result is the nearest double, as a C++ stream's extraction in the classic locale gives
// it. Anything else is not a number and gives no value: other characters, "nan", "inf",
// hexadecimal forms, and values outside the double range.
std::optional<double> parseDecimalNumber(std::string_view token);

// What a token is: a number with its value, or which of the two refusals applies.
enum class NumberKind {
  kValue,       // the number syntax and within the double range (or rounding to zero)
  kNotANumber,  // not the number syntax
  kOutOfRange,  // the number syntax, but beyond the double range
};

struct NumberReading {
  NumberKind kind = NumberKind::kNotANumber;
  double value = 0.0;  // kValue only
};

// parseDecimalNumber's rules in one pass, telling the two refusals apart.
NumberReading readDecimalNumber(std::string_view token);

// The common case of readDecimalNumber, in one pass and without building anything: true,
// with the value readDecimalNumber gives, when `token` has the number syntax and converts
// to a double within the range that does not round to zero from below it (a zero written
// as one is fine). False for every other token, which readDecimalNumber then decides.
bool convertCommonDecimalNumber(std::string_view token, double& value);

// The same for a token whose end is not known yet: reads the number syntax from `first` on
// and stops at the first byte that does not continue it, returning that position (the
// caller checks that the token ends there) with the value that convertCommonDecimalNumber
// gives the bytes read; nullptr when they are not a complete number or not one it takes.
const char* scanCommonDecimalNumber(const char* first, const char* last, double& value);

// scanCommonDecimalNumber in word operations only, without the processor's vector
// instructions that scanCommonDecimalNumber uses where it has them: the same results, kept
// for processors without them and to test the two against each other.
const char* scanCommonDecimalNumberPortably(const char* first, const char* last, double& value);

// True when `token` as a whole has the syntax above, whatever its magnitude: a token for
// which this holds and parseDecimalNumber gives no value lies outside the double range.
bool hasDecimalNumberSyntax(std::string_view token);

// Reads one token that arrives in pieces, holding a bounded amount of it whatever its
// length: the syntax is checked byte by byte, and the mantissa is kept as its first
// kKeptDigits significant digits, a sticky non-zero digit when any later digit is not
// zero, and a decimal exponent that takes up the leading zeros, the position of the
// decimal point and the written exponent (whose digits saturate). A double lies within
// half a unit of the last place of at most kKeptDigits significant digits from any
// rounding boundary, so this form converts to exactly the double of the whole token.
class DecimalNumberScanner {
 public:
  static constexpr std::size_t kKeptDigits = 768;

  // Forgets the token so far: the next byte fed is the first of a new token.
  void reset();
  // The next bytes of the token. Once a byte breaks the number syntax the token is not a
  // number, and later bytes are ignored.
  void feed(std::string_view bytes);
  // True once a byte has broken the syntax.
  bool broken() const { return state_ == State::kBroken; }
  // The token as fed so far, taken as complete.
  NumberReading finish() const;
  // The bounded form ("-0.123e45", "0" for a zero) of a token with the number syntax;
  // empty when the token so far is not a complete number.
  std::string boundedForm() const;

 private:
  enum class State : uint8_t {
    kStart,
    kSign,
    kInteger,         // digits before any point: complete
    kBarePoint,       // a point with no digit yet
    kFraction,        // after the point, with a digit before or after it: complete
    kExponentMark,    // e or E
    kExponentSign,    // e or E and a sign
    kExponentDigits,  // complete
    kBroken,
  };

  void keepDigit(char digit);

  State state_ = State::kStart;
  bool negative_ = false;
  std::string digits_;        // significant digits, the first one not zero
  bool stickyDigit_ = false;  // a non-zero digit after the kept ones
  int64_t pointShift_ = 0;    // the value is 0.digits_ x 10^(pointShift_ + exponent)
  bool exponentNegative_ = false;
  int64_t exponent_ = 0;  // the written exponent's magnitude, saturated
};

}  // namespace aor
