#include "driver/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ios>
#include <streambuf>
#include <vector>

#include "driver/number_syntax.h"

namespace aor {

namespace {

// The separators of the classic locale's formatted input.
bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

LoadError tokenError(std::string_view token, int64_t ordinal, int64_t line) {
  LoadError error;
  error.kind =
      hasDecimalNumberSyntax(token) ? LoadError::Kind::kOutOfRange : LoadError::Kind::kNotANumber;
  error.ordinal = ordinal;
  error.line = line;
  error.text = std::string(token.substr(0, kLoadErrorTextLimit));
  error.tokenSize = token.size();
  return error;
}

}  // namespace

LoadResult loadPoints(std::istream& in, PointMatrix& points, std::size_t bufferSize) {
  LoadResult result;
  std::streambuf* source = in.rdbuf();
  if (source == nullptr || !in.good()) {
    return result;
  }
  const std::size_t entryCount = points.values.size();
  std::size_t entry = 0;  // numberCount mod entryCount
  int64_t line = 1;       // line feeds are counted only between tokens: none is in one

  std::vector<char> buffer(std::max<std::size_t>(bufferSize, 1));
  std::size_t held = 0;  // bytes of an unfinished token, moved to the buffer's front
  bool atEnd = false;
  while (!atEnd) {
    if (held == buffer.size()) {
      buffer.resize(2 * buffer.size());
    }
    const auto wanted = static_cast<std::streamsize>(buffer.size() - held);
    std::streamsize got = 0;
    try {
      got = source->sgetn(buffer.data() + held, wanted);
    } catch (const std::ios_base::failure& failure) {
      LoadError error;
      error.kind = LoadError::Kind::kReadError;
      error.ordinal = result.numberCount + 1;
      error.line = line;
      error.readError = failure.code();
      result.error = std::move(error);
      in.setstate(std::ios_base::badbit);
      return result;
    }
    // A buffer delivers less than asked for only at the end of its input.
    atEnd = got < wanted;
    const char* const end = buffer.data() + held + static_cast<std::size_t>(got);
    const char* pos = buffer.data();
    held = 0;
    while (true) {
      while (pos != end && isSeparator(*pos)) {
        line += *pos == '\n' ? 1 : 0;
        ++pos;
      }
      if (pos == end) {
        break;
      }
      const char* const start = pos;
      while (pos != end && !isSeparator(*pos)) {
        ++pos;
      }
      if (pos == end && !atEnd) {
        // The token may go on in the next block.
        held = static_cast<std::size_t>(end - start);
        std::memmove(buffer.data(), start, held);
        break;
      }
      const std::string_view token(start, static_cast<std::size_t>(pos - start));
      const std::optional<double> value = parseDecimalNumber(token);
      if (!value) {
        result.error = tokenError(token, result.numberCount + 1, line);
        in.setstate(std::ios_base::failbit);
        return result;
      }
      if (entryCount != 0) {
        points.values[entry] = *value;
        entry = entry + 1 == entryCount ? 0 : entry + 1;
      }
      ++result.numberCount;
    }
  }
  in.setstate(std::ios_base::eofbit);
  return result;
}

std::string quoteForMessage(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      text += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
      text += escape;
    }
  }
  text += '"';
  return text;
}

std::string describeLoadError(const LoadError& error, std::string_view displayName) {
  std::string message = "cannot read \"" + std::string(displayName) + "\": ";
  const std::string line = " (line " + std::to_string(error.line) + ")";
  switch (error.kind) {
    case LoadError::Kind::kNotANumber:
    case LoadError::Kind::kOutOfRange:
      message += "number " + std::to_string(error.ordinal) + line +
                 (error.kind == LoadError::Kind::kNotANumber ? " is not a decimal number: "
                                                             : " is outside the double range: ");
      message += quoteForMessage(error.text);
      if (error.tokenSize > error.text.size()) {
        message += "... (" + std::to_string(error.tokenSize) + " bytes)";
      }
      break;
    case LoadError::Kind::kReadError:
      // The numbers read so far, not the failing one: the bytes of a block that failed
      // part-way are not known.
      message += "read error after " + std::to_string(error.ordinal - 1) + " numbers" + line;
      if (error.readError) {
        message += ": " + error.readError.message();
      }
      break;
  }
  return message;
}

std::optional<std::string> describeCountMismatch(int64_t numberCount, int64_t expected,
                                                 std::string_view displayName) {
  if (numberCount == expected) {
    return std::nullopt;
  }
  std::string message = "warning: \"" + std::string(displayName) + "\" holds " +
                        std::to_string(numberCount) + " numbers, expected " +
                        std::to_string(expected) + "; ";
  if (numberCount < expected) {
    message += "the missing coordinates are set to 0";
  } else {
    message += "the numbers after the first " + std::to_string(expected) +
               " are written over the coordinates again from point 1 on";
  }
  return message;
}

}  // namespace aor
