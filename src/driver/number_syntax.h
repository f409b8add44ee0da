// The number syntax of the input files.
#pragma once

#include <optional>
#include <string_view>

namespace aor {

// Parses one whole token: an optional sign, decimal digits with an optional decimal point
// (at least one digit), and an optional exponent (e or E, an optional sign, digits). The
// result is the nearest double, as a C++ stream's extraction in the classic locale gives
// it. Anything else is not a number and gives no value: other characters, "nan", "inf",
// hexadecimal forms, and values outside the double range.
std::optional<double> parseDecimalNumber(std::string_view token);

// True when `token` as a whole has the syntax above, whatever its magnitude: a token for
// which this holds and parseDecimalNumber gives no value lies outside the double range.
bool hasDecimalNumberSyntax(std::string_view token);

}  // namespace aor
