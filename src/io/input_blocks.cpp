#include "io/input_blocks.h"

#include <algorithm>
#include <cstddef>
#include <istream>
#include <streambuf>

namespace aor::general {

InputBlocks::InputBlocks(std::istream& in) : buffer_(in.good() ? in.rdbuf() : nullptr) {
  failed_ = in.bad();
}

std::size_t InputBlocks::take(char* destination, std::size_t room) {
  if (buffer_ == nullptr || failed_ || room == 0) {
    return 0;
  }
  using Traits = std::streambuf::traits_type;
  // What the stream's buffer holds is taken before a refill is asked for, so a failure
  // during a refill loses no byte that the stream had delivered.
  try {
    std::streamsize available = buffer_->in_avail();
    if (available == 0) {
      if (Traits::eq_int_type(buffer_->sgetc(), Traits::eof())) {
        buffer_ = nullptr;
        return 0;
      }
      available = buffer_->in_avail();
    }
    if (available < 0) {
      buffer_ = nullptr;
      return 0;
    }
    // A stream without a get area of its own (available still 0) is asked for a whole
    // block at once.
    const auto wanted = available > 0 ? std::min(static_cast<std::size_t>(available), room) : room;
    const std::streamsize got = buffer_->sgetn(destination, static_cast<std::streamsize>(wanted));
    if (got <= 0) {
      buffer_ = nullptr;
      return 0;
    }
    return static_cast<std::size_t>(got);
  } catch (...) {
    // The stream's own reading reports a failure by throwing (std::getline turns it into
    // the bad state).
    failed_ = true;
    return 0;
  }
}

std::streamsize InputBlocks::availableHint() const {
  if (buffer_ == nullptr || failed_) {
    return 0;
  }
  try {
    return std::max<std::streamsize>(0, buffer_->in_avail());
  } catch (...) {
    return 0;
  }
}

}  // namespace aor::general
