// The vocabulary of the messages about input and output: text found in a file, and the
// failures of reading, creating and writing files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace aor {

// Found text is shown cut to this many bytes; the message then gives the full size.
inline constexpr std::size_t kFoundTextLimit = 40;

// What stood where an input was refused: its first bytes and its full size. It can be
// filled piece by piece, so that a token of any length costs at most kFoundTextLimit bytes.
struct FoundText {
  std::string head;      // the first min(size, kFoundTextLimit) bytes
  std::size_t size = 0;  // the full size in bytes

  static FoundText of(std::string_view text);
  void append(std::string_view bytes);
  void clear();

  // The head quoted (quoteForMessage), then `... (N bytes)` when it was cut.
  std::string render() const;
  // The same without the quotes, for text that the program made itself and knows to be
  // printable (a shape from a header's digits), so that short text reads as it is.
  std::string renderPrintable() const;

  bool operator==(const FoundText&) const = default;
};

// `bytes` in double quotes, bytes outside printable ASCII (and quotes and backslashes) as
// \xHH, so that a message never carries control bytes to the terminal.
std::string quoteForMessage(std::string_view bytes);

// `cannot VERB "NAME": REASON`, or without the reason when it is empty.
std::string describeIoFailure(std::string_view verb, std::string_view name,
                              std::string_view reason);

// The same with the reason of the system error `error` (strerror); none when it is 0.
std::string describeIoFailure(std::string_view verb, std::string_view name, int error);

}  // namespace aor
