// Fuzz target for the data set loader and the number syntax.
//
// Input layout: byte 0 selects the matrix shape (1..4 rows x 1..4 columns, or no entries
// at all), byte 1 the block size of the loader (1..64 bytes, or the default); the rest is
// the file's contents. Every input is checked against independent references:
//  - each whitespace-free token against the classic stream's extraction and strtod;
//  - the loaded matrix, count and error against a whole-input tokenisation;
//  - for inputs made of numbers only, the matrix against the stream's own passes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/loader.h"
#include "io/number_syntax.h"

namespace {

using aor::LoadError;
using aor::LoadResult;
using aor::PointMatrix;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "loader_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) {
    fail(what, detail);
  }
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](double x, double y) { return sameBits(x, y); });
}

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The classic stream on one whole token. `syntax` tells whether it read the whole token as
// one number (an overflow fails but still reads all of it and leaves the largest double).
struct StreamRead {
  bool syntax = false;
  std::optional<double> value;
};

StreamRead streamRead(std::string_view token) {
  std::istringstream in{std::string(token)};
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  StreamRead read;
  const bool whole = in.eof();
  const bool overflow = in.fail() && std::fabs(value) == std::numeric_limits<double>::max();
  read.syntax = whole && (!in.fail() || overflow);
  if (read.syntax && !in.fail()) {
    read.value = value;
  }
  return read;
}

void checkToken(std::string_view token) {
  const std::optional<double> parsed = aor::parseDecimalNumber(token);
  const bool syntax = aor::hasDecimalNumberSyntax(token);
  check(!parsed || syntax, "a value without the syntax", token);
  const StreamRead stream = streamRead(token);
  check(syntax == stream.syntax, "syntax differs from the stream's", token);
  if (!syntax) {
    return;
  }
  check(parsed.has_value() == stream.value.has_value(), "range differs from the stream's", token);
  const std::string text(token);
  errno = 0;
  char* end = nullptr;
  const double strtodValue = std::strtod(text.c_str(), &end);
  check(end == text.c_str() + text.size(), "strtod stopped early", token);
  if (parsed) {
    check(sameBits(*parsed, *stream.value), "value differs from the stream's", token);
    check(sameBits(*parsed, strtodValue), "value differs from strtod's", token);
  } else {
    check(std::isinf(strtodValue), "out of range for a finite strtod value", token);
  }
}

// The loading rules on the whole input at once.
struct Expected {
  std::vector<double> values;
  int64_t count = 0;
  std::optional<LoadError> error;
};

Expected expectedLoad(std::string_view text, std::size_t entries, double fill) {
  Expected expected;
  expected.values.assign(entries, fill);
  int64_t line = 1;
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && isSeparator(text[pos])) {
      line += text[pos] == '\n' ? 1 : 0;
      ++pos;
    }
    if (pos == text.size()) {
      return expected;
    }
    const std::size_t start = pos;
    while (pos < text.size() && !isSeparator(text[pos])) {
      ++pos;
    }
    const std::string_view token = text.substr(start, pos - start);
    checkToken(token);
    const std::optional<double> value = aor::parseDecimalNumber(token);
    if (!value) {
      LoadError error;
      error.kind = aor::hasDecimalNumberSyntax(token) ? LoadError::Kind::kOutOfRange
                                                      : LoadError::Kind::kNotANumber;
      error.ordinal = expected.count + 1;
      error.line = line;
      error.token = aor::FoundText::of(token);
      expected.error = error;
      return expected;
    }
    if (entries != 0) {
      expected.values[static_cast<std::size_t>(expected.count) % entries] = *value;
    }
    ++expected.count;
  }
}

// The stream's formatted extraction in passes, the end of input examined before each pass.
std::vector<double> streamPasses(std::string_view text, int32_t rows, int32_t cols, double fill) {
  PointMatrix points(rows, cols);
  std::fill(points.values.begin(), points.values.end(), fill);
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  while (!in.eof() && !in.fail()) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        double value = 0.0;
        if (in >> value) {
          points.at(r, c) = value;
        }
      }
    }
  }
  return points.values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const uint8_t shape = size > 0 ? data[0] : 0;
  const uint8_t block = size > 1 ? data[1] : 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 2),
                              size - std::min<std::size_t>(size, 2));
  const int32_t rows = (shape & 0x40) != 0 ? 0 : 1 + (shape & 3);
  const int32_t cols = 1 + ((shape >> 2) & 3);
  const std::size_t bufferSize = (block & 0x80) != 0 ? aor::kLoadBufferSize : 1 + (block & 63);
  constexpr double kFill = -0.125;

  // The whole input as one token, too: it may hold separators, which are never a number.
  check(!aor::parseDecimalNumber(text) || text.find_first_of(" \t\n\r\v\f") == text.npos,
        "a token with a separator gave a value", text);

  PointMatrix points(rows, cols);
  std::fill(points.values.begin(), points.values.end(), kFill);
  std::istringstream in{std::string(text)};
  const LoadResult result = aor::loadPoints(in, points, bufferSize);

  const Expected expected = expectedLoad(text, points.values.size(), kFill);
  check(result.numberCount == expected.count, "count differs", text);
  check(result.error.has_value() == expected.error.has_value(), "error differs", text);
  if (result.error) {
    check(result.error->kind == expected.error->kind, "error kind differs", text);
    check(result.error->ordinal == expected.error->ordinal, "error ordinal differs", text);
    check(result.error->line == expected.error->line, "error line differs", text);
    check(result.error->token.head == expected.error->token.head, "error text differs", text);
    check(result.error->token.size == expected.error->token.size, "token size differs", text);
    const std::string message = aor::describeLoadError(*result.error, "Test.txt");
    check(message.find('\n') == message.npos, "message spans lines", message);
  }
  check(sameBits(points.values, expected.values), "matrix differs", text);
  if (!result.error && rows > 0) {
    const std::vector<double> passes = streamPasses(text, rows, cols, kFill);
    check(sameBits(points.values, passes), "matrix differs from the stream's passes", text);
  }
  return 0;
}
