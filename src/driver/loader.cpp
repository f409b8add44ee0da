#include "driver/loader.h"

#include <algorithm>
#include <cstdio>
#include <ios>
#include <streambuf>
#include <vector>

#include "io/number_syntax.h"

namespace aor {

namespace {

// The separators of the classic locale's formatted input.
bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
  DecimalNumberScanner scanner;
  FoundText found;       // the start and size of a token read in pieces
  bool inToken = false;  // a token has begun and not yet ended
  bool atEnd = false;
  while (!atEnd) {
    const auto wanted = static_cast<std::streamsize>(buffer.size());
    std::streamsize got = 0;
    try {
      got = source->sgetn(buffer.data(), wanted);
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
    const char* const end = buffer.data() + static_cast<std::size_t>(got);
    const char* pos = buffer.data();
    while (true) {
      const bool continued = inToken;  // the token began in an earlier block
      if (!inToken) {
        while (pos != end && isSeparator(*pos)) {
          line += *pos == '\n' ? 1 : 0;
          ++pos;
        }
        if (pos == end) {
          break;
        }
        inToken = true;
      }
      const char* const start = pos;
      while (pos != end && !isSeparator(*pos)) {
        ++pos;
      }
      const std::string_view piece(start, static_cast<std::size_t>(pos - start));
      // A token that lies wholly in this block is read in place (the block bounds it); one
      // that goes on beyond it is read in pieces, never held.
      if (continued || (pos == end && !atEnd)) {
        if (!continued) {
          scanner.reset();
          found.clear();
        }
        found.append(piece);
        if (!scanner.broken()) {
          scanner.feed(piece);
        }
        if (pos == end && !atEnd) {
          break;  // the token goes on in the next block
        }
      }
      inToken = false;
      NumberReading reading;
      if (!continued) {
        reading = readDecimalNumber(piece);
      } else if (!scanner.broken()) {
        reading = scanner.finish();
      }
      if (reading.kind != NumberKind::kValue) {
        LoadError error;
        error.kind = reading.kind == NumberKind::kOutOfRange ? LoadError::Kind::kOutOfRange
                                                             : LoadError::Kind::kNotANumber;
        error.ordinal = result.numberCount + 1;
        error.line = line;
        error.token = continued ? std::move(found) : FoundText::of(piece);
        result.error = std::move(error);
        in.setstate(std::ios_base::failbit);
        return result;
      }
      if (entryCount != 0) {
        points.values[entry] = reading.value;
        entry = entry + 1 == entryCount ? 0 : entry + 1;
      }
      ++result.numberCount;
      if (pos == end) {
        break;
      }
    }
  }
  in.setstate(std::ios_base::eofbit);
  return result;
}

std::string describeLoadError(const LoadError& error, std::string_view displayName) {
  const std::string line = " (line " + std::to_string(error.line) + ")";
  std::string reason;
  switch (error.kind) {
    case LoadError::Kind::kNotANumber:
    case LoadError::Kind::kOutOfRange:
      reason = "number " + std::to_string(error.ordinal) + line +
               (error.kind == LoadError::Kind::kNotANumber ? " is not a decimal number: "
                                                           : " is outside the double range: ") +
               error.token.render();
      break;
    case LoadError::Kind::kReadError:
      // The numbers read so far, not the failing one: the bytes of a block that failed
      // part-way are not known.
      reason = "read error after " + std::to_string(error.ordinal - 1) + " numbers" + line;
      if (error.readError) {
        reason += ": " + error.readError.message();
      }
      break;
  }
  return describeIoFailure("read", displayName, reason);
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
