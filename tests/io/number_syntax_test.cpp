#include "io/number_syntax.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <ostream>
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

// The midpoint of two neighbouring doubles written out exactly (in scientific form, 800
// digits, more than any such midpoint has).
std::string halfwayText(double low, double high) {
  std::ostringstream midpoint;
  midpoint.imbue(std::locale::classic());
  midpoint.precision(800);
  midpoint << std::scientific
           << static_cast<long double>(low) / 2 + static_cast<long double>(high) / 2;
  return midpoint.str();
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
    tokens.push_back(halfwayText(low, high));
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

// --- Tokens read in pieces --------------------------------------------------------------

// factor * base^exponent in decimal digits.
std::string decimalDigits(uint64_t factor, uint64_t base, uint32_t exponent) {
  std::vector<uint64_t> digits = {factor};  // little-endian, each below 10 after carrying
  const auto multiply = [&digits](uint64_t by) {
    uint64_t carry = 0;
    for (uint64_t& digit : digits) {
      const uint64_t product = digit * by + carry;
      digit = product % 10;
      carry = product / 10;
    }
    for (; carry != 0; carry /= 10) {
      digits.push_back(carry % 10);
    }
  };
  multiply(1);
  for (uint32_t k = 0; k < exponent; ++k) {
    multiply(base);
  }
  std::string text;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    text += static_cast<char>('0' + *it);
  }
  return text;
}

// The decimal digits of one less (no borrow past the front: the value is not a power of 10).
std::string oneLess(std::string digits) {
  std::size_t k = digits.size();
  while (digits[--k] == '0') {
    digits[k] = '9';
  }
  --digits[k];
  return digits;
}

NumberReading scanInPieces(const std::string& token, std::size_t piece) {
  DecimalNumberScanner scanner;
  scanner.reset();
  for (std::size_t at = 0; at < token.size(); at += piece) {
    scanner.feed(std::string_view(token).substr(at, piece));
  }
  return scanner.finish();
}

struct LongTokenCase {
  const char* name;
  std::string token;
  NumberKind kind;
  double value;  // kValue only
};

// Values that lie exactly halfway between two doubles decide the rounding by a digit far
// beyond the 768th; leading zeros and long exponents only move the decimal point.
const std::string kSubnormalHalfway = decimalDigits(1, 5, 1076);  // 5 * 2^-1075 * 10^1075
// Halfway between the largest double and 2^1024: (2^54 - 1) 2^970.
const std::string kTopHalfway = decimalDigits((uint64_t{1} << 54) - 1, 2, 970);
const std::string kZeros = std::string(3000, '0');

const LongTokenCase kLongTokens[] = {
    {"tie at 2^53 goes to even", "9007199254740993" + kZeros + "e-3000", NumberKind::kValue,
     9007199254740992.0},
    {"tie at 2^53 and a far non-zero digit", "9007199254740993" + kZeros + "1e-3001",
     NumberKind::kValue, 9007199254740994.0},
    {"subnormal tie goes to even", kSubnormalHalfway + "e-1075", NumberKind::kValue,
     2 * kMinSubnormal},
    {"subnormal tie and a far non-zero digit", kSubnormalHalfway + kZeros + "1e-4076",
     NumberKind::kValue, 3 * kMinSubnormal},
    {"tie above the largest double overflows", kTopHalfway, NumberKind::kOutOfRange, 0.0},
    {"just below that tie is the largest double", oneLess(kTopHalfway) + kZeros + "9e-3001",
     NumberKind::kValue, kMax},
    {"long run of leading zeros", "-0." + std::string(100000, '0') + "15e100002",
     NumberKind::kValue, -15.0},
    {"leading zeros before the point", std::string(100000, '0') + "7.25", NumberKind::kValue, 7.25},
    {"point far into the digits",
     "1" + std::string(400, '0') + "." + std::string(400, '0') + "e-400", NumberKind::kValue, 1.0},
    {"long exponent with leading zeros", "1e" + std::string(100000, '0') + "5", NumberKind::kValue,
     1e5},
    {"huge negative exponent", "1e-" + std::string(50, '9'), NumberKind::kValue, 0.0},
    {"huge positive exponent", "+1e+" + std::string(50, '9'), NumberKind::kOutOfRange, 0.0},
    {"zero with a huge exponent", "0.000e" + std::string(50, '9'), NumberKind::kValue, 0.0},
    {"a million digits", std::string(1000000, '3') + "e-999999", NumberKind::kValue,
     3.3333333333333335},
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LongTokenCase& c, std::ostream* out) {
  *out << c.name;
}

class LongToken : public ::testing::TestWithParam<LongTokenCase> {};

// The bounded form gives what the whole token gives, whatever the pieces it arrives in.
TEST_P(LongToken, BoundedFormConvertsLikeTheWholeToken) {
  const LongTokenCase& c = GetParam();
  const NumberReading whole = readDecimalNumber(c.token);
  ASSERT_EQ(whole.kind, c.kind) << "the fixture itself";
  if (c.kind == NumberKind::kValue) {
    ASSERT_EQ(bitsOf(whole.value), bitsOf(c.value)) << "the fixture itself: " << whole.value;
  }
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.token.size()}) {
    const NumberReading scanned = scanInPieces(c.token, piece);
    EXPECT_EQ(scanned.kind, whole.kind) << "pieces of " << piece;
    EXPECT_EQ(bitsOf(scanned.value), bitsOf(whole.value)) << "pieces of " << piece;
  }
  DecimalNumberScanner scanner;
  scanner.feed(c.token);
  EXPECT_LE(scanner.boundedForm().size(), DecimalNumberScanner::kKeptDigits + 40);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongToken, ::testing::ValuesIn(kLongTokens), [](const auto& item) {
  std::string name = item.param.name;
  for (char& ch : name) {
    ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
  }
  return name;
});

TEST(DecimalNumberScanner, RandomLongMantissasConvertLikeTheWholeToken) {
  std::mt19937 engine(77);
  const auto pick = [&engine](uint32_t n) { return static_cast<uint32_t>(engine() % n); };
  for (int trial = 0; trial < 200; ++trial) {
    std::string digits;
    const uint32_t length = 600 + pick(1400);
    for (uint32_t k = 0; k < length; ++k) {
      // Long runs of one digit bring ties and near-ties beyond the kept digits.
      digits += k > 20 && pick(4) != 0 ? digits.back() : static_cast<char>('0' + pick(10));
    }
    const std::size_t point = pick(length + 1);
    std::string token = std::string(pick(2) == 0 ? "-" : "") + digits.substr(0, point) + "." +
                        digits.substr(point) + "e" +
                        std::to_string(static_cast<int>(pick(700)) - 350 - static_cast<int>(point));
    const NumberReading whole = readDecimalNumber(token);
    const NumberReading scanned = scanInPieces(token, 1 + pick(50));
    ASSERT_EQ(scanned.kind, whole.kind) << token;
    ASSERT_EQ(bitsOf(scanned.value), bitsOf(whole.value)) << token;
  }
}

// The syntax is refused at the first byte that breaks it, exactly where the whole-token
// check refuses the token.
TEST(DecimalNumberScanner, RefusesWhatTheWholeTokenCheckRefuses) {
  const std::string tokens[] = {"",      "+",    "-",     ".",    "+.",    "e5",   ".e5", "1e",
                                "1e+",   "1ee5", "1e5.5", "1,2",  "1.5.3", "+-1",  "nan", "inf",
                                "0x1p3", "5.",   ".5",    "1.e2", "-0",    "1e-5", "7"};
  for (const std::string& token : tokens) {
    const NumberReading whole = readDecimalNumber(token);
    EXPECT_EQ(scanInPieces(token, 1).kind, whole.kind) << '"' << token << '"';
    EXPECT_EQ(bitsOf(scanInPieces(token, 1).value), bitsOf(whole.value)) << token;
  }
  DecimalNumberScanner scanner;
  scanner.feed("12x");
  EXPECT_TRUE(scanner.broken());
  scanner.reset();
  scanner.feed("12e");
  EXPECT_FALSE(scanner.broken());
  EXPECT_EQ(scanner.finish().kind, NumberKind::kNotANumber);
}

// --- The one-pass conversion of the data set reader ----------------------------------

// Tokens at the edges of the one-pass conversion's own paths: an integer of at most 2^53
// times or over a power of ten up to 10^22 is converted by one operation; more digits, a
// larger integer or a larger power go to from_chars. Runs of digits of every length around
// the eight-digit chunks, with and without a point.
std::vector<std::string> commonConversionEdges() {
  std::vector<std::string> tokens = {"9007199254740992",
                                     "9007199254740993",
                                     "9007199254740991",
                                     "9007199254740992e-22",
                                     "9007199254740993e-22",
                                     "9007199254740992e22",
                                     "9007199254740992e23",
                                     "1e22",
                                     "1e23",
                                     "1e-22",
                                     "1e-23",
                                     "4.35e22",
                                     "-7.1e-22",
                                     "123456789e-31",
                                     "1234567890123456789",
                                     "12345678901234567890",
                                     "18446744073709551615",
                                     "18446744073709551616",
                                     "1844674407370955161.6",
                                     "0.1234567890123456789",
                                     "0.12345678901234567890",
                                     "0000000000000000000001",
                                     "0.0000000000000000000001e22",
                                     "1.5e-5",
                                     "1.5E+5",
                                     "-1e0",
                                     "5e-324",
                                     "2e-323",
                                     "1e-310",
                                     "2.2250738585072011e-308",
                                     "2.2250738585072014e-308",
                                     "1.7976931348623157e308",
                                     "1.7976931348623158e308",
                                     "1.7976931348623159e308",
                                     "1e-400",
                                     "-1e-400",
                                     "0e-400",
                                     "0e99999999999999999999",
                                     "1e99999999999999999999",
                                     "-0.0",
                                     "+0",
                                     "+.5",
                                     "-.5e1",
                                     "5.",
                                     "+5.e-1"};
  for (std::size_t length = 1; length <= 26; ++length) {
    const std::string run = std::string("98765432109876543210987654").substr(0, length);
    tokens.push_back(run);
    tokens.push_back("-" + run + ".5");
    tokens.push_back("0." + run);
    tokens.push_back(run.substr(0, length / 2) + "." + run.substr(length / 2) + "e-7");
  }
  // Halfway cases between neighbouring doubles near 1 and near the edges of the exact
  // products, written in full and cut short (which lies below the halfway point).
  for (const double low : {1.0, 1.5, 9007199254740990.0, 1e22, 1e-22, 3e-308}) {
    const double high = std::nextafter(low, 2 * low);
    const std::string full = halfwayText(low, high);
    const std::size_t exponent = full.find('e');
    tokens.push_back(full);
    for (const std::size_t digits : {17U, 18U, 19U, 20U, 25U}) {
      tokens.push_back(full.substr(0, digits + 1) + full.substr(exponent));
    }
  }
  return tokens;
}

// The tokens of the loader's fuzzing seeds, split at blanks.
std::vector<std::string> loaderCorpusTokens() {
  std::vector<std::string> tokens;
  for (const auto& entry : std::filesystem::directory_iterator(AOR_LOADER_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string token;
    while (in >> token) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

// The one-pass conversion gives readDecimalNumber's double whenever it takes a token, and
// declines only what readDecimalNumber refuses or rounds to zero from below the range. Read
// inside a line (followed by a separator and more digits) it stops at the separator with
// the same value.
void expectSameAsReadDecimalNumber(const std::string& token) {
  const NumberReading reading = readDecimalNumber(token);
  double value = 0.0;
  const bool taken = convertCommonDecimalNumber(token, value);
  if (taken) {
    ASSERT_EQ(reading.kind, NumberKind::kValue) << token;
    ASSERT_EQ(bitsOf(value), bitsOf(reading.value)) << token;
  } else if (reading.kind == NumberKind::kValue) {
    const std::size_t mantissaEnd = token.find_first_of("eE");
    ASSERT_EQ(reading.value, 0.0) << token << " declined";
    ASSERT_LT(token.find_first_of("123456789"), mantissaEnd) << token << " declined";
  }
  // The tails reach 16 bytes beyond the sign of any token: the window and the byte-wise
  // reading both see it.
  for (const char* separator : {" ", ",", "\n", ";"}) {
    for (const char* tail : {"12345678", "1234567890123456"}) {
      const std::string line = token + separator + tail;
      double inLine = 0.0;
      const char* const end =
          scanCommonDecimalNumber(line.data(), line.data() + line.size(), inLine);
      // The word operations alone give the same.
      double portably = 0.0;
      const char* const portableEnd =
          scanCommonDecimalNumberPortably(line.data(), line.data() + line.size(), portably);
      ASSERT_EQ(portableEnd, end) << line;
      if (end != nullptr) {
        ASSERT_EQ(bitsOf(portably), bitsOf(inLine)) << line;
      }
      if (taken) {
        ASSERT_EQ(end, line.data() + token.size()) << token;
        ASSERT_EQ(bitsOf(inLine), bitsOf(value)) << token;
      } else {
        ASSERT_TRUE(end == nullptr || end != line.data() + token.size()) << token;
      }
    }
  }
}

TEST(ConvertCommonDecimalNumber, SameDoublesAsReadDecimalNumber) {
  for (const auto& tokens : {commonConversionEdges(), generatedTokens(), loaderCorpusTokens()}) {
    for (const std::string& token : tokens) {
      expectSameAsReadDecimalNumber(token);
      expectSameAsReadDecimalNumber("-" + token);
    }
  }
}

TEST(ConvertCommonDecimalNumber, ShortestFormsOfRandomDoubles) {
  // Every double written in its shortest form (up to 17 digits) and with 9 digits, as data
  // files often hold them, across the whole range.
  std::mt19937_64 engine(11);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = engine();
    // Every exponent but the one of NaN and the infinities, in turn.
    bits = (bits & ~(uint64_t{0x7ff} << 52)) | (static_cast<uint64_t>(i % 0x7ff) << 52);
    double number = 0.0;
    std::memcpy(&number, &bits, sizeof number);
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, number);
    ASSERT_EQ(ec, std::errc());
    expectSameAsReadDecimalNumber(std::string(text, end));
    const int length = std::snprintf(text, sizeof text, "%.9g", number);
    expectSameAsReadDecimalNumber(std::string(text, static_cast<std::size_t>(length)));
  }
}

// Numbers whose end falls on either side of the 16-byte window that the common numbers
// are read from (its last byte, the byte after it, a point as its last byte), the largest
// integer the window gives, and exponents at the edge of its exact powers of ten.
const char* const kWindowEdges[] = {
    "123456789012345",
    "1234567890123456",
    "999999999999999",
    "12345678901234.5",
    "1234567.1234567",
    "123456789012345.",
    "12345678901234.",
    "0.00000000000001",
    ".12345678901234",
    ".123456789012345",
    "-9.99999999999999",
    "+9.9999999999999",
    "5.",
    "+.5",
    "-0.0",
    "0",
    "1e-8",
    "1e-9",
    "1e22",
    "1e23",
    "123456789012345e22",
    "123456789012345e23",
    "1.5e-20",
    "12345e22",
    "9.99999999999999e7",
    "0e-400",
    "1e",
    "1e+",
    "-",
    ".",
    "+-1",
    "1..2",
    "1.2.3",
    ".e5",
    "12345678x",
    "0.000000000000000001",
    // The bytes just below '0' and above '9', and one with the high bit set, after digits.
    "12/5",
    "12:5",
    "0.5/",
    "0.5:",
    "1234567.89:",
    "7\xb9",
};

class WindowEdge : public ::testing::TestWithParam<const char*> {};

// Read with 16 bytes or more behind the sign (the window, in vector instructions where the
// processor has them and in word operations alone) and with fewer (byte by byte), a number
// ends at the same place with the same double, and what is not one is turned down by all;
// the value is readDecimalNumber's.
TEST_P(WindowEdge, WindowAndBytewiseReadingAgree) {
  const std::string token = GetParam();
  expectSameAsReadDecimalNumber(token);
  for (const char* separator : {" ", ",", "\n"}) {
    const std::string alone = token + separator;
    double bytewise = 0.0;
    const char* const bytewiseEnd =
        scanCommonDecimalNumber(alone.data(), alone.data() + alone.size(), bytewise);
    for (std::size_t padding = 0; padding <= 20; ++padding) {
      const std::string line = alone + std::string(padding, '7');
      double value = 0.0;
      const char* const end =
          scanCommonDecimalNumber(line.data(), line.data() + line.size(), value);
      double portably = 0.0;
      const char* const portableEnd =
          scanCommonDecimalNumberPortably(line.data(), line.data() + line.size(), portably);
      ASSERT_EQ(portableEnd, end) << line;
      ASSERT_EQ(end == nullptr, bytewiseEnd == nullptr) << line;
      if (end != nullptr) {
        ASSERT_EQ(end - line.data(), bytewiseEnd - alone.data()) << line;
        ASSERT_EQ(bitsOf(value), bitsOf(bytewise)) << line;
        ASSERT_EQ(bitsOf(portably), bitsOf(value)) << line;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowEdge, ::testing::ValuesIn(kWindowEdges));

}  // namespace
}  // namespace aor
