#include "driver/number_syntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace aor {
namespace {

uint64_t bitsOf(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// What the classic-locale stream makes of a whole token: a value only when it converts
// and nothing of the token is left over.
std::optional<double> streamRead(const std::string& token) {
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  if (in.fail() || !in.eof()) {
    return std::nullopt;
  }
  return value;
}

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
constexpr double kMinNormal = std::numeric_limits<double>::min();

TEST(ParseDecimalNumber, ValidTokensGiveTheNearestDouble) {
  const struct {
    const char* token;
    double expected;
  } cases[] = {
      {"-1.5e-3", -1.5e-3},
      {"+2", 2.0},
      {"7", 7.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"+.5e+3", 500.0},
      {"-.25", -0.25},
      {"1.e2", 100.0},
      {"1E2", 100.0},
      {"1e+02", 100.0},
      {"00012.500", 12.5},
      {"0", 0.0},
      {"0.0e0", 0.0},
      {"0.1", 0.1},
      {"3.25e+1", 32.5},
      // Correct rounding needs every digit: 2^53 + 1 is a tie that goes to even, and any
      // digit after it tips the balance.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.00000000000000000000000000000001", 9007199254740994.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      // The ends of the range: the largest double, the smallest normal and subnormal.
      {"1.7976931348623157e308", kMax},
      {"1.7976931348623158e308", kMax},
      {"-1.7976931348623157e+308", -kMax},
      {"2.2250738585072014e-308", kMinNormal},
      {"4.9406564584124654e-324", kMinSubnormal},
      {"3e-324", kMinSubnormal},
      {"2.4703282292062328e-324", kMinSubnormal},  // just above half the smallest
      // Below half the smallest subnormal the value rounds to zero, as with the stream.
      {"2.4703282292062327e-324", 0.0},
      {"1e-400", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0e99999999999999999999", 0.0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000001e69", 1.0},
  };
  for (const auto& c : cases) {
    const std::optional<double> value = parseDecimalNumber(c.token);
    ASSERT_TRUE(value.has_value()) << c.token;
    EXPECT_EQ(bitsOf(*value), bitsOf(c.expected)) << c.token << " gave " << *value;
    EXPECT_TRUE(hasDecimalNumberSyntax(c.token)) << c.token;
  }
}

TEST(ParseDecimalNumber, KeepsTheSignOfZero) {
  for (const char* token : {"-0", "-0.0", "-.0e5", "-1e-400"}) {
    const std::optional<double> value = parseDecimalNumber(token);
    ASSERT_TRUE(value.has_value()) << token;
    EXPECT_EQ(*value, 0.0) << token;
    EXPECT_TRUE(std::signbit(*value)) << token;
  }
  EXPECT_FALSE(std::signbit(*parseDecimalNumber("+0")));
}

TEST(ParseDecimalNumber, RejectsEverythingElse) {
  const std::string invalid[] = {
      "",
      "+",
      "-",
      ".",
      "+.",
      "e5",
      ".e5",
      "1e",
      "1e+",
      "1E-",
      "1ee5",
      "1e5.5",
      "1e5e",
      "1,2",
      "1.5.3",
      "12abc",
      "1-2",
      "+-1",
      "--1",
      "1d5",
      "1f",
      // Other spellings that the C library would take.
      "nan",
      "NaN",
      "-nan",
      "inf",
      "+inf",
      "-inf",
      "Infinity",
      "0x1p3",
      "0x10",
      "0X1.8P1",
      // Surrounding or embedded separators and other bytes.
      " 1",
      "1 ",
      "1\n",
      "\t1",
      std::string("1\0", 2),
      "1\xc2\xa0",
      "\xd9\xa1",
  };
  for (const std::string& token : invalid) {
    EXPECT_FALSE(parseDecimalNumber(token).has_value()) << '"' << token << '"';
    EXPECT_FALSE(hasDecimalNumberSyntax(token)) << '"' << token << '"';
  }
}

TEST(ParseDecimalNumber, ValuesBeyondTheDoubleRangeHaveTheSyntaxButNoValue) {
  for (const char* token : {"1e999", "-1e999", "1e309", "1.7976931348623159e308", "-18e307",
                            "99999999999999999999e300", "1e99999999999999999999", "0.000001e315"}) {
    EXPECT_TRUE(hasDecimalNumberSyntax(token)) << token;
    EXPECT_FALSE(parseDecimalNumber(token).has_value()) << token;
  }
}

// Tokens of every shape of the syntax, with magnitudes across the whole range and beyond.
std::vector<std::string> generatedTokens() {
  std::mt19937_64 engine(7);
  auto pick = [&](uint64_t n) { return static_cast<std::size_t>(engine() % n); };
  auto digits = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += static_cast<char>('0' + pick(10));
    }
    return text;
  };
  std::vector<std::string> tokens;
  for (int i = 0; i < 20000; ++i) {
    std::string token = pick(3) == 0 ? "" : (pick(2) == 0 ? "-" : "+");
    // Short, 17-digit and long mantissas (long ones take the slow conversion path).
    const std::size_t lengths[] = {1 + pick(5), 15 + pick(5), 20 + pick(40), 700 + pick(200)};
    const std::size_t length = lengths[pick(4)];
    const std::size_t point = pick(length + 2);
    const std::string mantissa = (pick(4) == 0 ? std::string(pick(30), '0') : "") + digits(length);
    if (point <= mantissa.size() && pick(3) != 0) {
      token += mantissa.substr(0, point) + "." + mantissa.substr(point);
    } else {
      token += mantissa;
    }
    if (pick(4) != 0) {
      token += pick(2) == 0 ? "e" : "E";
      token += pick(3) == 0 ? "+" : (pick(2) == 0 ? "-" : "");
      token += std::to_string(pick(pick(5) == 0 ? 1100 : 330));
    }
    tokens.push_back(token);
  }
  // Halfway cases between neighbouring doubles, written exactly: the nearest-even rule
  // decides them, and one more digit settles them either way.
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  for (int i = 0; i < 2000; ++i) {
    const double low = std::ldexp(unit(engine), static_cast<int>(pick(2000)) - 1000);
    const double high = std::nextafter(low, 2 * low);
    std::ostringstream midpoint;
    midpoint.imbue(std::locale::classic());
    midpoint.precision(800);
    midpoint << std::scientific
             << static_cast<long double>(low) / 2 + static_cast<long double>(high) / 2;
    tokens.push_back(midpoint.str());
  }
  return tokens;
}

TEST(ParseDecimalNumber, SameDoublesAsTheClassicStream) {
  int outOfRange = 0;
  int underflowing = 0;
  for (const std::string& token : generatedTokens()) {
    ASSERT_TRUE(hasDecimalNumberSyntax(token)) << token;
    const std::optional<double> parsed = parseDecimalNumber(token);
    const std::optional<double> streamed = streamRead(token);
    ASSERT_EQ(parsed.has_value(), streamed.has_value()) << token;
    if (parsed) {
      ASSERT_EQ(bitsOf(*parsed), bitsOf(*streamed)) << token;
      underflowing +=
          *parsed == 0.0 && token.find_first_of("123456789") < token.find_first_of("eE");
    } else {
      ++outOfRange;
    }
  }
  // The generated set reaches both ends beyond the range.
  EXPECT_GT(outOfRange, 100);
  EXPECT_GT(underflowing, 100);
}

}  // namespace
}  // namespace aor
