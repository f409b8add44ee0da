// An input by its name (a file, or standard input for "-"), its bytes decompressed while they
// are read when it holds gzip data. Every reader of a named input (the data set, the labels)
// opens it here, so each gets the same decompression and the same failures.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace aor::general {

// The first two bytes of every gzip member.
inline constexpr std::string_view kGzipMagic{"\x1f\x8b", 2};

// What stopped a compressed input before its end.
struct DecompressionFailure {
  enum class Kind {
    kCorrupt,    // the compressed bytes are not valid gzip data (or their check fails)
    kTruncated,  // the input ends inside a gzip member
  };
  Kind kind = Kind::kCorrupt;
  uint64_t offset = 0;  // compressed bytes taken from the input when it was found
  std::string reason;   // kCorrupt: what the decompressor found wrong

  // "the gzip data are corrupt at byte N (REASON)" or "the gzip data end at byte N, inside a
  // compressed member (truncated)".
  std::string describe() const;
};

class GzipSourceBuffer;
class PrefixedSourceBuffer;

// The bytes of one input as a stream. Gzip data (the input starts with kGzipMagic, or its
// name ends in ".gz") are decompressed as they are read, one member after another; anything
// else is passed through unchanged. A decompression failure ends the stream by throwing from
// its buffer (the readers see a read error, as for a failing disk) and is kept for the
// message.
class InputSource {
 public:
  InputSource();
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // Opens the file `path`; the failure's message ("cannot open ...") otherwise.
  std::optional<std::string> open(const std::string& path);
  // Reads the bytes of `source`, which stays owned by the caller; `gzipByName` as for a name
  // that ends in ".gz".
  void attach(std::streambuf& source, bool gzipByName);

  std::istream& stream() { return stream_; }
  bool compressed() const { return gzip_ != nullptr; }
  // Why the decompression stopped the input, if it did.
  std::optional<DecompressionFailure> failure() const;

 private:
  // Declared in the order the buffers depend on one another: each is destroyed before what
  // it reads.
  std::unique_ptr<std::streambuf> file_;
  std::string magic_;  // the first bytes, which the decompression reads first
  std::unique_ptr<GzipSourceBuffer> gzip_;
  std::unique_ptr<PrefixedSourceBuffer> plain_;
  std::istream stream_;
};

// Whether a name asks for decompression by its suffix.
bool hasGzipSuffix(std::string_view path);

}  // namespace aor::general
