#include "io/number_syntax.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// 10^0 ... 10^22: every one is exact as a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of 8 decimal digits, the first in the lowest byte: pairs, then quads, then
// the whole, each step one multiplication.
uint64_t eightDigitsValue(uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = (chunk * 10 + (chunk >> 8)) & 0x00ff00ff00ff00ff;
  chunk = (chunk * 100 + (chunk >> 16)) & 0x0000ffff0000ffff;
  return (chunk * 10000 + (chunk >> 32)) & 0xffffffff;
}

constexpr uint64_t kPowersOfTenInteger[] = {1,      10,      100,      1000,     10000,
                                            100000, 1000000, 10000000, 100000000};

// Adds the digits from `pos` on to `mantissa` (which wraps beyond 19 digits; the caller
// then does not use it) and returns the position after them. Eight bytes at a time while
// eight remain: the run of digits at the front of a chunk is found from a mask, without a
// branch per digit.
const char* readDigits(const char* pos, const char* last, uint64_t& mantissa) {
  static_assert(std::endian::native == std::endian::little, "the chunks are read little-endian");
  while (last - pos >= 8) {
    uint64_t chunk = 0;
    std::memcpy(&chunk, pos, sizeof chunk);
    // A byte is a digit when it is 0x30 + (0 ... 9). The high bit of each byte of
    // `notDigit` is set for a byte that is not; a carry out of such a byte can only upset
    // the bytes after it, and only the first one is used.
    const uint64_t offset = chunk ^ 0x3030303030303030;
    const uint64_t notDigit = ((offset + 0x7676767676767676) | offset) & 0x8080808080808080;
    if (notDigit == 0) {
      mantissa = mantissa * 100000000 + eightDigitsValue(chunk);
      pos += 8;
      continue;
    }
    const auto count = static_cast<unsigned>(std::countr_zero(notDigit)) / 8;
    if (count > 0) {
      // The digits move to the end of an eight-digit string of leading zeros.
      const unsigned zeroBits = (8 - count) * 8;
      const uint64_t padded = (chunk << zeroBits) | (0x3030303030303030 >> (count * 8));
      mantissa = mantissa * kPowersOfTenInteger[count] + eightDigitsValue(padded);
    }
    return pos + count;
  }
  for (; pos < last && isDigit(*pos); ++pos) {
    mantissa = mantissa * 10 + static_cast<uint64_t>(*pos - '0');
  }
  return pos;
}

// The exponent part of a number at `pos`, if there is one ("e" or "E", an optional sign,
// digits; the value saturated at kExponentSaturation), read into `exponent` (0 on entry). Returns
// the position after it, or nullptr when an "e" is followed by no digits.
[[gnu::always_inline]] inline const char* readExponentPart(const char* pos, const char* last,
                                                           int64_t& exponent) {
  if (pos < last && (*pos == 'e' || *pos == 'E')) {
    ++pos;
    const bool exponentNegative = pos < last && *pos == '-';
    if (pos < last && (*pos == '+' || exponentNegative)) {
      ++pos;
    }
    const char* const exponentStart = pos;
    for (; pos < last && isDigit(*pos); ++pos) {
      exponent = std::min(kExponentSaturation, exponent * 10 + (*pos - '0'));
    }
    if (pos == exponentStart) {
      return nullptr;
    }
    exponent = exponentNegative ? -exponent : exponent;
  }
  return pos;
}

// scanCommonDecimalNumber for a number of any length, a byte at a time around its digits.
const char* scanAnyCommonNumber(const char* first, const char* last, double& value) {
  const char* pos = first;
  const bool negative = pos < last && *pos == '-';
  // Without a branch: the sign is there or not at random in typical data.
  pos += static_cast<int>(negative || (pos < last && *pos == '+'));
  // The digits as one integer while it is exact: 19 digits always fit 64 bits.
  uint64_t mantissa = 0;
  const char* const integerStart = pos;
  pos = readDigits(pos, last, mantissa);
  auto digits = static_cast<std::size_t>(pos - integerStart);
  std::size_t fractionDigits = 0;
  if (pos < last && *pos == '.') {
    ++pos;
    const char* const fractionStart = pos;
    pos = readDigits(pos, last, mantissa);
    fractionDigits = static_cast<std::size_t>(pos - fractionStart);
    digits += fractionDigits;
  }
  if (digits == 0) {
    return nullptr;
  }
  int64_t exponent = 0;
  pos = readExponentPart(pos, last, exponent);
  if (pos == nullptr) {
    return nullptr;
  }
  exponent -= static_cast<int64_t>(fractionDigits);
  // An integer of at most 2^53 and a power of ten up to 10^22 are both exact, so one
  // multiplication or division rounds once, to the nearest double: the correctly rounded
  // value, which is what from_chars gives.
  constexpr uint64_t kExactIntegerLimit = uint64_t{1} << 53;
  if (digits <= 19 && mantissa <= kExactIntegerLimit && exponent >= -22 && exponent <= 22) {
    const auto whole = static_cast<double>(mantissa);
    const double magnitude =
        exponent < 0 ? whole / kExactPowersOfTen[-exponent] : whole * kExactPowersOfTen[exponent];
    value = negative ? -magnitude : magnitude;
    return pos;
  }
  // Everything else goes through from_chars, as readDecimalNumber converts (it takes a
  // minus sign but no plus sign). The syntax is checked, so it reads all of it; a value
  // beyond the range, or one that underflows to zero, comes back out of range.
  const char* const convertFrom = *first == '+' ? first + 1 : first;
  const std::from_chars_result result = std::from_chars(convertFrom, pos, value);
  if (result.ec != std::errc() || result.ptr != pos) {
    return nullptr;
  }
  return pos;
}

// Sixteen bytes, the first in the lowest byte.
using Window = unsigned __int128;

// Bytes that are not a digit, as the high bit of each byte of a chunk. Without its high bit
// no byte carries into the next one, so every byte's flag is its own, also after the first
// byte that is not a digit.
uint64_t nonDigitBytes(uint64_t chunk) {
  const uint64_t offset = chunk ^ 0x3030303030303030;
  const uint64_t withoutHighBit = (offset & 0x7f7f7f7f7f7f7f7f) + 0x7676767676767676;
  return (withoutHighBit | offset) & 0x8080808080808080;
}

// The high bits of the bytes of `flags` as eight bits, the first byte's lowest: each flag
// is moved to its place by one term of the product, and no two terms meet.
unsigned gatherFlags(uint64_t flags) {
  return static_cast<unsigned>(((flags >> 7) * 0x0102040810204080) >> 56);
}

// kLowBytes[n]: the lowest n bytes of a window set.
constexpr auto kLowBytes = [] {
  std::array<Window, 17> masks{};
  for (std::size_t n = 1; n <= 16; ++n) {
    masks[n] = (masks[n - 1] << 8) | 0xff;
  }
  return masks;
}();

constexpr Window kZeroDigits = (Window{0x3030303030303030} << 64) | 0x3030303030303030;

// The two steps of reading a window, in word operations that any processor has. A window
// is the 16 bytes from a number's first digit (or point) on.
struct PortableWindow {
  // Bit k set when byte k is not a digit.
  static unsigned nonDigits(const char* pos) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, pos, sizeof low);
    std::memcpy(&high, pos + 8, sizeof high);
    return gatherFlags(nonDigitBytes(low)) | gatherFlags(nonDigitBytes(high)) << 8;
  }
  // V (see scanShortCommonNumber) of a window whose integer has `integerDigits` digits and
  // whose digits, the fraction's included, number `digits`.
  static uint64_t scaledDigits(const char* pos, unsigned integerDigits, unsigned digits) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, pos, sizeof low);
    std::memcpy(&high, pos + 8, sizeof high);
    const Window bytes = low | (Window{high} << 64);
    const Window integerPart = kLowBytes[integerDigits + 1];
    Window number = ((bytes << 8) & integerPart) | (bytes & ~integerPart) | 0x30;
    number = (number & kLowBytes[digits + 1]) | (kZeroDigits & ~kLowBytes[digits + 1]);
    return eightDigitsValue(static_cast<uint64_t>(number)) * 100000000 +
           eightDigitsValue(static_cast<uint64_t>(number >> 64));
  }
};

#if defined(__x86_64__) && defined(__SSE2__)
// The same steps in SSE2, which every x86-64 processor has: fewer instructions for the
// flags and for the 16 digits' value.
struct Sse2Window {
  static unsigned nonDigits(const char* pos) {
    const __m128i digitValues =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pos)), _mm_set1_epi8('0'));
    // A byte is a digit when its value, taken unsigned, is at most 9.
    const __m128i isDigit =
        _mm_cmpeq_epi8(_mm_min_epu8(digitValues, _mm_set1_epi8(9)), digitValues);
    return ~static_cast<unsigned>(_mm_movemask_epi8(isDigit)) & 0xffff;
  }
  static uint64_t scaledDigits(const char* pos, unsigned integerDigits, unsigned digits) {
    const __m128i digitValues =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pos)), _mm_set1_epi8('0'));
    const auto mask = [](unsigned count) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kLowBytes[count]));
    };
    const __m128i integerPart = mask(integerDigits + 1);
    __m128i number = _mm_or_si128(_mm_and_si128(integerPart, _mm_slli_si128(digitValues, 1)),
                                  _mm_andnot_si128(integerPart, digitValues));
    number = _mm_and_si128(number, mask(digits + 1));
    // Pairs of digits, then groups of four, then of eight, the first the more significant.
    const __m128i pairs = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(number, _mm_set1_epi16(0xff)), _mm_set1_epi16(10)),
        _mm_srli_epi16(number, 8));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i eights =
        _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(1 << 16 | 10000));
    const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xffffffff) * 100000000 + (both >> 32);
  }
};
using FastWindow = Sse2Window;
#else
using FastWindow = PortableWindow;
#endif

// The common number whose digits and point end within the 16 bytes from `pos` on, all of
// which lie before `last`: at most 15 digits, found from flags of all 16 bytes at once
// rather than a test per byte. Null, with `value` unchanged, for any other number, or
// anything else, which scanAnyCommonNumber then reads.
//
// The digits are converted as one number of 16 with the point taken out: the integer's
// bytes move up by one over the point (or over the first byte after the digits) and a
// leading zero takes their place, and every byte after the digits becomes a zero. That is
// V = m * 10^(15 - digits) for the digits' integer m, below 10^15 < 2^53 and so exact, and
// the number is V * 10^(exponent - fraction digits - (15 - digits)). One multiplication or
// division of two exact doubles rounds that value correctly, as scanAnyCommonNumber's
// conversion of m does: the same double.
template <class WindowSteps>
const char* scanShortCommonNumber(const char* pos, const char* last, bool negative, double& value) {
  const unsigned nonDigits = WindowSteps::nonDigits(pos);
  if (nonDigits == 0) {
    return nullptr;
  }
  const auto integerDigits = static_cast<unsigned>(std::countr_zero(nonDigits));
  unsigned fractionDigits = 0;
  unsigned length = integerDigits;
  if (pos[integerDigits] == '.') {
    const unsigned afterPoint = nonDigits >> (integerDigits + 1);
    if (afterPoint == 0) {
      return nullptr;  // the fraction goes on beyond the window (or the point ends it)
    }
    fractionDigits = static_cast<unsigned>(std::countr_zero(afterPoint));
    length = integerDigits + 1 + fractionDigits;
  }
  const unsigned digits = integerDigits + fractionDigits;
  if (digits == 0) {
    return nullptr;
  }
  const uint64_t scaled = WindowSteps::scaledDigits(pos, integerDigits, digits);
  pos += length;
  int64_t exponent = 0;
  pos = readExponentPart(pos, last, exponent);
  if (pos == nullptr) {
    return nullptr;
  }
  exponent -= static_cast<int64_t>(fractionDigits + 15 - digits);
  if (exponent < -22 || exponent > 22) {
    return nullptr;
  }
  const auto whole = static_cast<double>(scaled);
  const double magnitude =
      exponent < 0 ? whole / kExactPowersOfTen[-exponent] : whole * kExactPowersOfTen[exponent];
  value = negative ? -magnitude : magnitude;
  return pos;
}

template <class WindowSteps>
const char* scanCommonNumberWith(const char* first, const char* last, double& value) {
  if (last - first >= 17) {
    const bool negative = *first == '-';
    // Without a branch: the sign is there or not at random in typical data.
    const char* const afterSign = first + static_cast<int>(static_cast<unsigned>(negative) |
                                                           static_cast<unsigned>(*first == '+'));
    if (const char* const end =
            scanShortCommonNumber<WindowSteps>(afterSign, last, negative, value)) {
      return end;
    }
  }
  return scanAnyCommonNumber(first, last, value);
}

}  // namespace

const char* scanCommonDecimalNumber(const char* first, const char* last, double& value) {
  return scanCommonNumberWith<FastWindow>(first, last, value);
}

const char* scanCommonDecimalNumberPortably(const char* first, const char* last, double& value) {
  return scanCommonNumberWith<PortableWindow>(first, last, value);
}

bool convertCommonDecimalNumber(std::string_view token, double& value) {
  const char* const last = token.data() + token.size();
  return scanCommonDecimalNumber(token.data(), last, value) == last;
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
