// The block input of the data-set readers: a stream's bytes taken in blocks straight from
// its buffer.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>

namespace aor::general {

// A stream's bytes in blocks as large as the caller asks for. A failure of the stream
// (its buffer throwing, as std::getline would report by the bad state) ends the input and
// is remembered; no byte that the stream delivered before it is lost.
class InputBlocks {
 public:
  explicit InputBlocks(std::istream& in);

  // Up to `room` bytes at `destination`; 0 at the end of the input or after a failure.
  std::size_t take(char* destination, std::size_t room);
  bool failed() const { return failed_; }
  // Bytes that can be taken without waiting (the rest of a file, of a string): a lower
  // bound, 0 when unknown.
  std::streamsize availableHint() const;

 private:
  std::streambuf* buffer_;  // null once the input has ended
  bool failed_ = false;
};

}  // namespace aor::general
