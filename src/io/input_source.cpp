#include "io/input_source.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <ios>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "io/message_text.h"

namespace aor::general {

std::string DecompressionFailure::describe() const {
  if (kind == Kind::kTruncated) {
    return "the gzip data end at byte " + std::to_string(offset) +
           ", inside a compressed member (truncated)";
  }
  return "the gzip data are corrupt at byte " + std::to_string(offset) + " (" + reason + ")";
}

bool hasGzipSuffix(std::string_view path) {
  return path.ends_with(".gz");
}

namespace {

using Traits = std::streambuf::traits_type;

// A failure of the source's own reading (a disk error) reaches the reader as the source
// reports it; only the decompression's failures are thrown from here.
class DecompressionStopped : public std::runtime_error {
 public:
  DecompressionStopped() : std::runtime_error("gzip decompression stopped") {}
};

constexpr std::size_t kMagicBytes = 2;

}  // namespace

// The bytes that the detection took from the source, then the source itself. No get area
// of its own: every read goes straight to the source once the few bytes are gone, so that a
// file still tells how much it holds (in_avail) and hands out whole blocks.
class PrefixedSourceBuffer : public std::streambuf {
 public:
  PrefixedSourceBuffer(std::streambuf& source, std::string_view prefix) : source_(source) {
    std::memcpy(prefix_, prefix.data(), prefix.size());
    size_ = prefix.size();
  }

 protected:
  std::streamsize showmanyc() override {
    const std::streamsize rest = source_.in_avail();
    if (left() == 0) {
      return rest;
    }
    return static_cast<std::streamsize>(left()) + std::max<std::streamsize>(0, rest);
  }
  int_type underflow() override {
    return left() > 0 ? Traits::to_int_type(prefix_[position_]) : source_.sgetc();
  }
  int_type uflow() override {
    return left() > 0 ? Traits::to_int_type(prefix_[position_++]) : source_.sbumpc();
  }
  std::streamsize xsgetn(char* destination, std::streamsize count) override {
    const std::size_t fromPrefix = std::min(left(), static_cast<std::size_t>(count));
    std::memcpy(destination, prefix_ + position_, fromPrefix);
    position_ += fromPrefix;
    const auto done = static_cast<std::streamsize>(fromPrefix);
    if (done == count) {
      return done;
    }
    return done + std::max<std::streamsize>(0, source_.sgetn(destination + done, count - done));
  }

 private:
  std::size_t left() const { return size_ - position_; }

  std::streambuf& source_;
  char prefix_[kMagicBytes] = {};
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

// Gzip data from the source, decompressed block by block into the get area; members that
// follow one another are read as one stream, as gzip itself reads them. A corrupt or
// truncated stream ends the input by throwing from the read that reaches it, after every
// byte decompressed before it has been handed out.
class GzipSourceBuffer : public std::streambuf {
 public:
  static constexpr std::size_t kCompressedBlockBytes = std::size_t{1} << 18;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  GzipSourceBuffer(std::streambuf& source, std::string_view prefix)
      : source_(source),
        pending_(prefix),
        compressed_(std::make_unique_for_overwrite<char[]>(kCompressedBlockBytes)),
        block_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {
    // 16 + 15: gzip members only, with the largest window.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~GzipSourceBuffer() override { inflateEnd(&stream_); }
  GzipSourceBuffer(const GzipSourceBuffer&) = delete;
  GzipSourceBuffer& operator=(const GzipSourceBuffer&) = delete;

  const std::optional<DecompressionFailure>& failure() const { return failure_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) {
      return Traits::to_int_type(*gptr());
    }
    const std::size_t made = decompress(block_.get(), kBlockBytes);
    if (made == 0) {
      stopIfFailed();
      return Traits::eof();
    }
    setg(block_.get(), block_.get(), block_.get() + made);
    return Traits::to_int_type(*gptr());
  }

  // A large read is decompressed straight into the caller's memory.
  std::streamsize xsgetn(char* destination, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      if (gptr() < egptr()) {
        const auto part = std::min<std::streamsize>(count - done, egptr() - gptr());
        std::memcpy(destination + done, gptr(), static_cast<std::size_t>(part));
        gbump(static_cast<int>(part));
        done += part;
      } else if (static_cast<std::size_t>(count - done) >= kBlockBytes) {
        const std::size_t made =
            decompress(destination + done, static_cast<std::size_t>(count - done));
        if (made == 0) {
          break;
        }
        done += static_cast<std::streamsize>(made);
      } else if (Traits::eq_int_type(underflow(), Traits::eof())) {
        break;
      }
    }
    // What was decompressed before a failure is handed out first; the next read throws.
    if (done == 0) {
      stopIfFailed();
    }
    return done;
  }

 private:
  void stopIfFailed() const {
    if (failure_) {
      throw DecompressionStopped();
    }
  }

  uint64_t offset() const { return taken_ - stream_.avail_in; }

  void fail(DecompressionFailure::Kind kind, std::string reason) {
    failure_ = DecompressionFailure{kind, offset(), std::move(reason)};
    ended_ = true;
  }

  // Refills the compressed bytes; false at the end of the source.
  bool refill() {
    std::size_t got = 0;
    if (!pending_.empty()) {
      got = pending_.size();
      std::memcpy(compressed_.get(), pending_.data(), got);
      pending_ = {};
    } else {
      const std::streamsize read =
          source_.sgetn(compressed_.get(), static_cast<std::streamsize>(kCompressedBlockBytes));
      got = read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(compressed_.get());
    stream_.avail_in = static_cast<uInt>(got);
    taken_ += got;
    return got > 0;
  }

  // Up to `room` decompressed bytes at `destination`, fewer only at the end or at a failure;
  // 0 then.
  std::size_t decompress(char* destination, std::size_t room) {
    if (ended_) {
      return 0;
    }
    room = std::min<std::size_t>(room, std::numeric_limits<uInt>::max());
    stream_.next_out = reinterpret_cast<Bytef*>(destination);
    stream_.avail_out = static_cast<uInt>(room);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !refill()) {
        if (betweenMembers_) {
          ended_ = true;
        } else {
          fail(DecompressionFailure::Kind::kTruncated, {});
        }
        break;
      }
      betweenMembers_ = false;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        // Another member may follow; the end of the source after this one is a clean end.
        betweenMembers_ = true;
        inflateReset(&stream_);
      } else if (status != Z_OK) {
        fail(DecompressionFailure::Kind::kCorrupt,
             stream_.msg != nullptr ? stream_.msg : "not valid compressed data");
        break;
      }
    }
    return room - stream_.avail_out;
  }

  std::streambuf& source_;
  std::string_view pending_;  // the detection's bytes, fed first
  std::unique_ptr<char[]> compressed_;
  std::unique_ptr<char[]> block_;
  z_stream stream_{};
  uint64_t taken_ = 0;  // compressed bytes taken from the source
  bool betweenMembers_ = false;
  bool ended_ = false;
  std::optional<DecompressionFailure> failure_;
};

InputSource::InputSource() : stream_(nullptr) {}
InputSource::~InputSource() = default;

std::optional<std::string> InputSource::open(const std::string& path) {
  auto file = std::make_unique<std::filebuf>();
  errno = 0;
  if (file->open(path, std::ios::in | std::ios::binary) == nullptr) {
    return describeIoFailure("open", path, errno);
  }
  file_ = std::move(file);
  attach(*file_, hasGzipSuffix(path));
  return std::nullopt;
}

void InputSource::attach(std::streambuf& source, bool gzipByName) {
  // The first bytes decide. A source that can seek (a file, a string) is put back where it
  // was and read as it is, so that it still tells the block reader how much it holds (a
  // file's buffer, once read from, would tell only what its buffer holds); the bytes of
  // any other source (a pipe) go on to whichever buffer reads the rest.
  using Position = std::streambuf::pos_type;
  const Position invalid(std::streambuf::off_type(-1));
  Position start = invalid;
  char first[kMagicBytes] = {};
  std::streamsize got = 0;
  try {
    start = source.pubseekoff(0, std::ios::cur, std::ios::in);
    got = std::max<std::streamsize>(0, source.sgetn(first, kMagicBytes));
  } catch (...) {
    // The source fails again at the reader's first read, which reports it.
    got = 0;
  }
  const std::string_view prefix(first, static_cast<std::size_t>(got));
  bool rewound = false;
  if (start != invalid) {
    try {
      rewound = source.pubseekpos(start, std::ios::in) == start;
    } catch (...) {
      rewound = false;
    }
  }
  // The bytes taken are copied; they are handed out before the source's own.
  magic_.assign(rewound ? std::string_view() : prefix);
  if (gzipByName || prefix == kGzipMagic) {
    gzip_ = std::make_unique<GzipSourceBuffer>(source, magic_);
    stream_.rdbuf(gzip_.get());
  } else if (rewound) {
    stream_.rdbuf(&source);
  } else {
    plain_ = std::make_unique<PrefixedSourceBuffer>(source, magic_);
    stream_.rdbuf(plain_.get());
  }
}

std::optional<DecompressionFailure> InputSource::failure() const {
  return gzip_ != nullptr ? gzip_->failure() : std::nullopt;
}

}  // namespace aor::general
