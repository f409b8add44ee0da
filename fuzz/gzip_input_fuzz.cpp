// Fuzz target for compressed input: the data-set reader behind the gzip decompression.
//
// Input layout: byte 0 chooses what is read. Bit 0 clear: the rest is taken as gzip data
// as it stands (a name ending in ".gz"). Bit 0 set: the rest is compressed (level 1 + bits
// 1-3, at most 9) and read back whole, and then once more changed: cut to a length, or with
// one byte flipped, where byte 1 says.
// Properties checked:
//  - whole gzip data of any bytes read as those bytes do: the same points to the bit, or the
//    same refusal (on one thread and on three);
//  - any input either decompresses completely or stops with a failure at a byte within the
//    input, and then it is refused; a refusal's message is one line;
//  - a cut before the end is refused as truncated at the cut; a changed stream that is
//    accepted gives the points of the original (only unused padding bits can change).
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "io/data_set.h"
#include "io/input_source.h"

namespace {

using aor::general::DataSetResult;
using aor::general::DecompressionFailure;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gzip_input_fuzz: %s\n", what);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) {
    fail(what);
  }
}

struct Read {
  DataSetResult result;
  std::optional<DecompressionFailure> failure;
};

Read read(const std::string& bytes, bool gzipByName, int threads) {
  std::stringbuf source(bytes);
  aor::general::InputSource input;
  input.attach(source, gzipByName);
  Read got;
  got.result = aor::general::readDataSet(input.stream(), threads);
  got.failure = input.failure();
  if (got.failure) {
    check(got.result.error.has_value(), "a failed decompression is accepted");
    check(got.failure->offset <= bytes.size(), "failure beyond the input");
  }
  if (got.result.error) {
    const std::string message = aor::general::describeDataSetError(*got.result.error, "in");
    check(message.find('\n') == std::string::npos, "message spans lines");
  }
  return got;
}

bool samePoints(const DataSetResult& a, const DataSetResult& b) {
  if (a.error || b.error) {
    return a.error.has_value() == b.error.has_value() &&
           (!a.error || aor::general::describeDataSetError(*a.error, "in") ==
                            aor::general::describeDataSetError(*b.error, "in"));
  }
  const aor::PointMatrix& p = a.dataSet.points;
  const aor::PointMatrix& q = b.dataSet.points;
  if (p.rows != q.rows || p.cols != q.cols || a.dataSet.headerLine != b.dataSet.headerLine) {
    return false;
  }
  for (std::size_t k = 0; k < p.values.size(); ++k) {
    if (std::bit_cast<uint64_t>(p.values[k]) != std::bit_cast<uint64_t>(q.values[k])) {
      return false;
    }
  }
  return true;
}

std::string compress(std::string_view bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size())) + 32;
  std::string out(size, '\0');
  z_stream stream{};
  check(deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
        "deflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const uint8_t mode = data[0];
  const uint8_t where = data[1];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((mode & 1) == 0) {
    read(rest, true, 1);
    return 0;
  }
  const std::string plain = rest.substr(1);
  const std::string compressed = compress(plain, std::min(9, 1 + ((mode >> 1) & 7)));
  std::istringstream plainStream(plain);
  const DataSetResult expected = aor::general::readDataSet(plainStream);
  for (const int threads : {1, 3}) {
    const Read whole = read(compressed, false, threads);
    check(!whole.failure, "whole gzip data fail");
    check(samePoints(whole.result, expected), "gzip data read differently from their bytes");
  }
  const std::size_t at = compressed.size() * where / 256;
  if ((mode & 0x10) != 0) {
    const Read cut = read(compressed.substr(0, at), true, 1);
    check(cut.failure.has_value() && cut.failure->kind == DecompressionFailure::Kind::kTruncated &&
              cut.failure->offset == at,
          "a cut is not refused as truncated at the cut");
  } else {
    std::string changed = compressed;
    changed[at] = static_cast<char>(changed[at] ^ (1 + (mode >> 5)));
    const Read flipped = read(changed, false, 1);
    // The header's time, flags and system bytes are read and not checked; from the deflate
    // data on, a change is refused or leaves the same points.
    if (at >= 10 && !flipped.result.error) {
      check(samePoints(flipped.result, expected), "a changed stream gives other points");
    }
  }
  return 0;
}
