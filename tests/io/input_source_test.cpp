// Inputs decompressed while they are read: the same data sets and refusals as the plain
// bytes, and truncated or corrupt gzip data refused with the byte where they stop.
#include "io/input_source.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "io/data_set.h"
#include "io/input_blocks.h"
#include "test_support.h"

namespace aor::general {
namespace {

using testing::gzipped;

// A source that hands out one byte per refill, so that every boundary of the compressed
// blocks and of the gzip members is crossed in every place.
class TrickleBuffer : public std::streambuf {
 public:
  explicit TrickleBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

 protected:
  int_type underflow() override {
    if (next_ >= bytes_.size()) {
      return traits_type::eof();
    }
    char* at = bytes_.data() + next_;
    setg(at, at, at + 1);
    ++next_;
    return traits_type::to_int_type(*at);
  }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

struct Read {
  DataSetResult result;
  std::optional<DecompressionFailure> failure;
};

Read readThrough(std::streambuf& source, bool gzipByName, int threads) {
  InputSource input;
  input.attach(source, gzipByName);
  Read read;
  read.result = readDataSet(input.stream(), threads);
  read.failure = input.failure();
  return read;
}

Read readBytes(const std::string& bytes, bool gzipByName = false, int threads = 1) {
  std::stringbuf source(bytes);
  return readThrough(source, gzipByName, threads);
}

// The same points to the bit, or the same refusal.
void expectSame(const DataSetResult& got, const DataSetResult& expected, const std::string& what) {
  ASSERT_EQ(got.error.has_value(), expected.error.has_value()) << what;
  if (expected.error) {
    EXPECT_EQ(describeDataSetError(*got.error, "in"), describeDataSetError(*expected.error, "in"))
        << what;
    return;
  }
  const PointMatrix& a = got.dataSet.points;
  const PointMatrix& b = expected.dataSet.points;
  ASSERT_EQ(a.rows, b.rows) << what;
  ASSERT_EQ(a.cols, b.cols) << what;
  EXPECT_EQ(got.dataSet.headerLine, expected.dataSet.headerLine) << what;
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    ASSERT_EQ(std::bit_cast<uint64_t>(a.values[k]), std::bit_cast<uint64_t>(b.values[k]))
        << what << ", value " << k;
  }
}

std::string npyOf(const std::vector<double>& values, int rows, int cols) {
  const std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                             std::to_string(rows) + ", " + std::to_string(cols) + "), }\n";
  std::string npy =
      std::string("\x93NUMPY\x01") + '\0' + static_cast<char>(header.size()) + '\0' + header;
  npy.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  return npy;
}

// Inputs accepted and refused, text and .npy: the plain bytes give the expected result.
std::vector<std::string> sampleInputs() {
  std::string many = "x,y,z\n";
  for (int k = 0; k < 3000; ++k) {
    many += std::to_string(k) + "," + std::to_string(k * 7 % 13) + ".25,-" + std::to_string(k) +
            "e-3\n";
  }
  return {
      many,
      "# comment\n1 2\n3 4\n5 6",
      "1 2\n3 4\n5 six\n",
      "1 2\n3 4\n5\n",
      "1 2\n",
      "\x1f",  // the first byte of the magic alone is text
      npyOf({1, 2, 3, 4, 5, 6.5}, 3, 2),
      npyOf({1, 2, 3, 4, 5, 6.5}, 3, 2).substr(0, 70),
  };
}

TEST(InputSource, GzipReadsAsThePlainBytesWhateverTheSourceAndThreads) {
  for (const std::string& plain : sampleInputs()) {
    const DataSetResult expected = readBytes(plain).result;
    // As one member, and cut into two members that follow one another.
    const std::string half = plain.substr(0, plain.size() / 2);
    const std::vector<std::string> forms = {gzipped(plain), gzipped(plain, 1),
                                            gzipped(half) + gzipped(plain.substr(half.size()))};
    for (std::size_t f = 0; f < forms.size(); ++f) {
      const std::string what = "form " + std::to_string(f) + " of " + plain.substr(0, 20);
      for (const int threads : {1, 3}) {
        const Read byMagic = readBytes(forms[f], false, threads);
        EXPECT_FALSE(byMagic.failure) << what;
        expectSame(byMagic.result, expected, what);
      }
      TrickleBuffer trickle(forms[f]);
      expectSame(readThrough(trickle, true, 2).result, expected, what + ", trickled");
    }
    // Bytes that are not gzip pass through unchanged, from any source.
    TrickleBuffer trickle(plain);
    expectSame(readThrough(trickle, false, 2).result, expected, "plain, trickled");
  }
}

// The bytes that decide the format are read ahead; the input still tells the block reader
// how much it holds, so that its block is no larger than the input and the points get their
// memory at once: a file (put back where it was), a string, and a source that cannot seek
// (its ahead bytes counted).
TEST(InputSource, PlainInputKeepsItsSizeHint) {
  std::string plain;
  for (int k = 0; k < 4000; ++k) {
    plain += std::to_string(k) + " 2\n";
  }
  testing::TempDir dir;
  testing::writeFile(dir.file("points.txt"), plain);
  std::filebuf file;
  ASSERT_NE(file.open(dir.file("points.txt"), std::ios::in | std::ios::binary), nullptr);
  std::stringbuf text(plain);
  const std::string small = "1 2\n3 4\n5 6\n";
  TrickleBuffer trickle(small);
  const struct {
    std::streambuf* source;
    std::size_t size;
  } sources[] = {{&file, plain.size()}, {&text, plain.size()}, {&trickle, 2}};
  for (const auto& [source, hint] : sources) {
    InputSource input;
    input.attach(*source, false);
    InputBlocks blocks(input.stream());
    EXPECT_EQ(blocks.availableHint(), static_cast<std::streamsize>(hint));
    std::string taken;
    char buffer[4096];
    while (const std::size_t got = blocks.take(buffer, sizeof buffer)) {
      taken.append(buffer, got);
    }
    EXPECT_EQ(taken, source == &trickle ? small : plain);
    EXPECT_FALSE(input.compressed());
  }
}

// Every cut of a member is refused as truncated at the byte where it ends; no cut is read
// as a shorter data set.
TEST(InputSource, TruncatedDataAreRefusedAtTheirEnd) {
  const std::string compressed = gzipped(sampleInputs()[0]);
  for (std::size_t cut = 0; cut < compressed.size(); cut += 1 + cut / 8) {
    const Read read = readBytes(compressed.substr(0, cut), true, 2);
    ASSERT_TRUE(read.result.error) << cut;
    ASSERT_TRUE(read.failure) << cut;
    EXPECT_EQ(read.failure->kind, DecompressionFailure::Kind::kTruncated) << cut;
    EXPECT_EQ(read.failure->offset, cut);
    EXPECT_EQ(read.result.error->kind, DataSetError::Kind::kReadError) << cut;
  }
}

// A changed byte after the header (the deflate data, the check sum, the length) is refused:
// by the decompression, at a byte within the input, or by the reader when the changed data
// reach it first. Only a bit that the data do not use (the last byte's padding) may change
// and leave the same points.
TEST(InputSource, CorruptDataAreRefusedWithinTheInput) {
  const std::string plain = sampleInputs()[1];
  const DataSetResult expected = readBytes(plain).result;
  const std::string compressed = gzipped(plain);
  constexpr std::size_t kHeaderBytes = 10;
  for (std::size_t k = kHeaderBytes; k < compressed.size(); ++k) {
    std::string corrupt = compressed;
    corrupt[k] = static_cast<char>(corrupt[k] ^ 0x20);
    const Read read = readBytes(corrupt);
    if (read.failure) {
      EXPECT_TRUE(read.result.error) << k;
      EXPECT_LE(read.failure->offset, compressed.size()) << k;
    } else if (!read.result.error) {
      expectSame(read.result, expected, "byte " + std::to_string(k));
    }
  }
  const Read trailing = readBytes(compressed + "1 2\n");
  ASSERT_TRUE(trailing.failure);
  EXPECT_EQ(trailing.failure->kind, DecompressionFailure::Kind::kCorrupt);
  EXPECT_EQ(trailing.failure->describe(), "the gzip data are corrupt at byte " +
                                              std::to_string(compressed.size() + 2) +
                                              " (incorrect header check)");
  // A name that ends in .gz asks for gzip data: plain text there is refused.
  const Read named = readBytes("1 2\n3 4\n5 6\n", true);
  ASSERT_TRUE(named.failure);
  EXPECT_EQ(named.failure->kind, DecompressionFailure::Kind::kCorrupt);
}

TEST(InputSource, OpensFilesAndTellsWhyNot) {
  testing::TempDir dir;
  testing::writeFile(dir.file("points.csv.gz"), gzipped("1,2\n3,4\n5,6\n"));
  InputSource input;
  EXPECT_FALSE(input.open(dir.file("points.csv.gz")));
  EXPECT_TRUE(input.compressed());
  const DataSetResult read = readDataSet(input.stream());
  ASSERT_FALSE(read.error);
  EXPECT_EQ(read.dataSet.points.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  InputSource missing;
  EXPECT_EQ(missing.open(dir.file("none.gz")).value_or(""),
            "cannot open \"" + dir.file("none.gz") + "\": No such file or directory");
  EXPECT_TRUE(hasGzipSuffix("a.csv.gz"));
  EXPECT_FALSE(hasGzipSuffix("a.gzip"));
}

}  // namespace
}  // namespace aor::general
