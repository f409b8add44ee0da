// NumPy .npy arrays as data sets: the dtypes, versions and layouts read, and the refusals.
// The files are built here byte by byte, as NumPy writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "io/data_set.h"
#include "io/npy_data_set.h"
#include "test_support.h"

namespace aor::general {
namespace {

using Kind = DataSetError::Kind;

// Writes the low byte first: with two bytes, 118 becomes 0x76, 0x00. Bits that do not fit are
// dropped without notice, so the caller picks a width that holds the value; a width above 8 would
// shift a 64-bit value too far.
std::string littleEndian(uint64_t value, std::size_t bytes) {
  std::string text;
  for (std::size_t k = 0; k < bytes; ++k) {
    text += static_cast<char>((value >> (8 * k)) & 0xff);
  }
  return text;
}

// Magic, version, header length and the header padded with blanks and a line feed to a
// multiple of 64 bytes, as NumPy writes it.
std::string npyHeader(int major, const std::string& dictionary) {
  // The header length takes two bytes in format version 1 and four from version 2 on, so a version
  // 1 dictionary with its padding must stay within 65535 bytes. Other major numbers get the
  // four-byte form.
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  std::string header = dictionary;
  // The 8 is the six magic bytes and the two of the version; the 1 is the line feed added after
  // the loop. For "<f8" and "(3, 2)" the dictionary has 59 bytes: 8 + 2 + 59 + 1 = 70, so 58
  // blanks bring the total to 128.
  while ((8 + lengthBytes + header.size() + 1) % 64 != 0) {
    header += ' ';
  }
  // The line feed counts in the stored length: 59 + 58 + 1 = 118 bytes, the number that the
  // truncated header case expects.
  header += '\n';
  // The zero minor version is added as a character; as a string literal it would end at once and
  // add nothing. The length is taken from the padded header, so the padding has to be finished by
  // now.
  return std::string(kNpyMagic) + static_cast<char>(major) + '\0' +
         littleEndian(header.size(), lengthBytes) + header;
}

// Shape and order are pasted in as they stand, so the shape brings its own parentheses and the
// order is a Python literal. Only the dtype is put in quotes, which is why the structured dtype
// case, whose descr is a list, spells out its dictionary by hand.
std::string dictionary(const std::string& descr, const std::string& shape,
                       const std::string& order = "False") {
  return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
}

// Converts each value to T and appends its bytes in the machine's own order, which is what "<" in
// a header means on a little-endian machine. Copying the representation keeps the sign of -0.0,
// subnormals and NaN. Finite values have to lie within the range of T, since converting one beyond
// it is undefined.
template <class T>
std::string dataBytes(const std::vector<double>& values) {
  std::string bytes;
  for (const double value : values) {
    const auto item = static_cast<T>(value);
    bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
  }
  return bytes;
}

// Values that a detour through text, float or arithmetic could change: 0.1 is not exact in binary,
// 1e300 is beyond float, -0.0 equals 0.0 under ==, and the last is the smallest subnormal double.
// Six of them fill the shapes (3, 2), (6, 1) and (6,). The tables below copy these constants while
// they are initialized, so the constants must stay above them.
const std::vector<double> kSix = {1.5, -2.0, 0.1, 1e300, -0.0, 4.9406564584124654e-324};
// What the reader must return for kSixFloats: each value rounded to float and then widened. The
// double nearest to 0.1f is not 0.1, so comparing with the unrounded list would fail.
const std::vector<double> kSixAsFloat = {
    1.5,
    -2.0,
    static_cast<double>(0.1f),
    static_cast<double>(3.0e38f),
    -0.0,
    static_cast<double>(std::numeric_limits<float>::denorm_min())};
// The input side of the float32 cases, rounded by dataBytes<float>. It has 3.0e38 where kSix has
// 1e300, because that value does not fit a float.
const std::vector<double> kSixFloats = {1.5,    -2.0, 0.1,
                                        3.0e38, -0.0, std::numeric_limits<float>::denorm_min()};

// Builds a whole float64 file. The shape is not checked against the number of values, so the
// caller has to make them agree: "(3, 2)" and "(6,)" both suit the six default values.
std::string f8File(int major, const std::string& shape, const std::vector<double>& values = kSix) {
  return npyHeader(major, dictionary("<f8", shape)) + dataBytes<double>(values);
}

// More float32 values than the widening buffer holds (2^20 bytes, 262144 values), so that
// they pass through it in a full step and a partial one; each exact as a float and distinct.
std::vector<double> manyFloats() {
  // As float32 this is 1200000 bytes: one full step of 262144 values and a rest of 37856. The same
  // list written as float64 has 2400000 bytes, which is two full blocks of 2^20 bytes and a part
  // of a third.
  std::vector<double> values(300000);
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Computed in float and only then widened, so that writing the value as float32 and reading it
    // back gives the same double. Done in double, the products would be rounded when written and
    // the comparison by bits would fail.
    values[k] = static_cast<double>(static_cast<float>(k) * 0.3f - 1e4f);
  }
  return values;
}

// A buffer that hands out its bytes a few at a time, as a pipe may; optionally failing
// once they are used up.
class TrickleBuffer : public std::streambuf {
 public:
  // The step must be at least 1: with 0 a refill would make no byte available and never move on. A
  // step as large as the input hands it over in a single refill.
  TrickleBuffer(std::string bytes, std::size_t step, bool failAtEnd)
      : bytes_(std::move(bytes)), step_(step), failAtEnd_(failAtEnd) {}

 protected:
  // Called when the current piece is used up; each call exposes the next piece of bytes_ in place,
  // without copying.
  int_type underflow() override {
    if (next_ == bytes_.size()) {
      if (failAtEnd_) {
        // An exception here stands for a device error, as opposed to eof(), which is an orderly
        // end. The read functions of std::istream catch it and set badbit, so that a reader can
        // tell the two apart.
        throw std::runtime_error("device failure");
      }
      return traits_type::eof();
    }
    // The last piece may be shorter, and the limit keeps next_ from passing the size, which the
    // test for equality above relies on. With 148 bytes and a step of 16 there are nine full
    // pieces and one of 4 bytes.
    const std::size_t count = std::min(step_, bytes_.size() - next_);
    // The three pointers are the start, the read position and the end of the piece. They point
    // into bytes_, which must therefore not change while the stream is in use.
    setg(bytes_.data() + next_, bytes_.data() + next_, bytes_.data() + next_ + count);
    next_ += count;
    // The conversion goes through unsigned char. Returned as a plain signed char, a data byte 0xff
    // would become -1 and be taken for the end of the input.
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string bytes_;
  std::size_t step_;
  bool failAtEnd_;
  // Bytes handed out so far, and so the index of the first byte of the next piece.
  std::size_t next_ = 0;
};

// Compares representations, because == would let 0.0 pass for -0.0 and would call a NaN different
// from itself. The sizes are compared first, so that memcmp stays within both arrays.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A file and the points it must give. The values are listed row by row, as C order stores them,
// and rows times cols is their number. The name also becomes part of the test's name, so it has to
// be unique within the table.
struct AcceptedNpy {
  const char* name;
  std::string bytes;
  int32_t rows;
  int32_t cols;
  std::vector<double> values;
};

const AcceptedNpy kAcceptedNpy[] = {
    {"float64 version 1", f8File(1, "(3, 2)"), 3, 2, kSix},
    {"float64 version 2", f8File(2, "(3, 2)"), 3, 2, kSix},
    {"float64 version 3", f8File(3, "(3, 2)"), 3, 2, kSix},
    {"float32 version 1", npyHeader(1, dictionary("<f4", "(3, 2)")) + dataBytes<float>(kSixFloats),
     3, 2, kSixAsFloat},
    {"float32 version 2", npyHeader(2, dictionary("<f4", "(6, 1)")) + dataBytes<float>(kSixFloats),
     6, 1, kSixAsFloat},
    {"float32 version 3", npyHeader(3, dictionary("<f4", "(3, 2)")) + dataBytes<float>(kSixFloats),
     3, 2, kSixAsFloat},
    {"one dimension is one coordinate per point", f8File(1, "(6,)"), 6, 1, kSix},
    {"float32 beyond one widening buffer",
     npyHeader(1, dictionary("<f4", "(300000, 1)")) + dataBytes<float>(manyFloats()), 300000, 1,
     manyFloats()},
    // '=' is the reading machine's order, little-endian here, as NumPy reads it.
    {"float64 in native order", npyHeader(1, dictionary("=f8", "(3, 2)")) + dataBytes<double>(kSix),
     3, 2, kSix},
    {"float32 in native order",
     npyHeader(1, dictionary("=f4", "(3, 2)")) + dataBytes<float>(kSixFloats), 3, 2, kSixAsFloat},
    // Beyond one block of data (2^20 bytes): a pipe's data comes in blocks, joined at the end.
    {"float64 beyond one data block",
     npyHeader(1, dictionary("<f8", "(300000, 1)")) + dataBytes<double>(manyFloats()), 300000, 1,
     manyFloats()},
    {"keys in another order double quotes and no final comma",
     npyHeader(1, "{\"shape\": (3,2), \"fortran_order\": False, \"descr\": \"<f8\"}") +
         dataBytes<double>(kSix),
     3, 2, kSix},
};

// The case's name, not its bytes, in the messages of a failure.
void PrintTo(const AcceptedNpy& c, std::ostream* out) {
  *out << c.name;
}

class NpyAccepted : public ::testing::TestWithParam<AcceptedNpy> {};

TEST_P(NpyAccepted, GivesThePointsBitForBit) {
  const AcceptedNpy& c = GetParam();
  // Whole, and a few bytes at a time so that the magic and the header arrive in pieces.
  for (const std::size_t step : {c.bytes.size(), std::size_t{3}}) {
    // A new buffer for each step, since a used one stays at its end. With a step of 3 the pieces
    // also cut the six magic bytes, the two length bytes of version 1 (offsets 8 and 9) and the
    // eight-byte values.
    TrickleBuffer buffer(c.bytes, step, false);
    std::istream in(&buffer);
    const DataSetResult result = readDataSet(in);
    // The message is built only when the assertion fails, so the error is dereferenced only when
    // there is one.
    ASSERT_FALSE(result.error) << describeDataSetError(*result.error, "in.npy");
    EXPECT_EQ(result.dataSet.points.rows, c.rows);
    EXPECT_EQ(result.dataSet.points.cols, c.cols);
    // Compared by bits, since EXPECT_EQ on the vectors would accept a lost sign of zero.
    EXPECT_TRUE(sameBits(result.dataSet.points.values, c.values)) << "step " << step;
    // The names of columns come from a text header; an array has none, so the field must stay
    // unset.
    EXPECT_FALSE(result.dataSet.headerLine);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NpyAccepted, ::testing::ValuesIn(kAcceptedNpy),
                         [](const auto& item) { return testing::testNameFrom(item.param.name); });

// A file and its refusal, given both as the kind that callers can branch on and as the full
// message, so that a change of wording or of the counts in it shows up here.
struct RefusedNpy {
  const char* name;
  std::string bytes;
  Kind kind;
  const char* message;  // for a file called "in.npy"
};

// Valid headers of 128 bytes for both dtypes, from which broken files are made by cutting. The
// first 9 bytes end after one of the two length bytes; the first 40 hold 10 bytes of prefix and 30
// of the 118 header bytes.
const std::string kF8Header = npyHeader(1, dictionary("<f8", "(3, 2)"));
const std::string kF4Header = npyHeader(1, dictionary("<f4", "(3, 2)"));
// The NaN is the fourth value; with two columns that is the second row and second column, reported
// as point 2, coordinate 2, both counted from 1.
const std::string kNaN = dataBytes<double>({1, 2, 3, std::nan(""), 5, 6});

// The data have just the size that six items of this dtype need, so that the dtype is the only
// thing to refuse and no message about the length can take its place.
std::string withDtype(const std::string& descr, std::size_t itemBytes) {
  return npyHeader(1, dictionary(descr, "(3, 2)")) + std::string(6 * itemBytes, '\0');
}

const RefusedNpy kRefusedNpy[] = {
    {"int64", withDtype("<i8", 8), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"<i8\" (integers) is not supported; only little-endian float64 "
     "\"<f8\" and float32 \"<f4\" are"},
    {"float16", withDtype("<f2", 2), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"<f2\" (a floating-point size other than 8 or 4 bytes) is not "
     "supported; only little-endian float64 \"<f8\" and float32 \"<f4\" are"},
    {"complex", withDtype("<c16", 16), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"<c16\" (complex numbers) is not supported; only little-endian "
     "float64 \"<f8\" and float32 \"<f4\" are"},
    {"object", withDtype("|O", 8), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"|O\" (Python objects) is not supported; only little-endian "
     "float64 \"<f8\" and float32 \"<f4\" are"},
    {"boolean", withDtype("|b1", 1), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"|b1\" (booleans) is not supported; only little-endian float64 "
     "\"<f8\" and float32 \"<f4\" are"},
    {"no byte order for float64", withDtype("|f8", 8), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"|f8\" (the byte-order character \"|\" (none), which a "
     "floating-point type cannot have) is not supported; only little-endian float64 \"<f8\" "
     "and float32 \"<f4\" are"},
    {"unknown byte order", withDtype("!f8", 8), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"!f8\" (the byte-order character \"!\" is none of \"<\", "
     "\">\", \"=\" and \"|\") is not supported; only little-endian float64 \"<f8\" and "
     "float32 \"<f4\" are"},
    // Header text in a message is cut as a field of a text file is: its first 40 bytes and
    // its size.
    {"long dtype", withDtype(std::string(5000, 'x'), 8), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"... (5000 bytes) (not a "
     "dtype read here) is not supported; only little-endian float64 \"<f8\" and float32 \"<f4\" "
     "are"},
    {"long unknown key",
     npyHeader(1, "{'" + std::string(5000, 'k') + "': 1, 'descr': '<f8', 'shape': (3,)}"),
     Kind::kNpyRefused,
     "in.npy: .npy file: malformed header: unknown key "
     "\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\"... (5000 bytes)"},
    {"many dimensions",
     npyHeader(2, dictionary(
                      "<f8", "(" +
                                 [] {
                                   // Built in place because 20000 dimensions are too many to write
                                   // out. The size in the expected message is that of the tuple
                                   // without the final ", ": 20000 digits, 19999 separators of two
                                   // bytes and two parentheses make 60000.
                                   std::string dims;
                                   for (int k = 0; k < 20000; ++k) {
                                     dims += "1, ";
                                   }
                                   return dims;
                                 }() +
                                 ")")),
     Kind::kNpyRefused,
     "in.npy: .npy file: shape (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, ... (60000 bytes) is not a "
     "data set: it must be (points, coordinates), or (points,) for one coordinate"},
    {"big endian", withDtype(">f8", 8), Kind::kNpyRefused,
     "in.npy: .npy file: dtype \">f8\" (big-endian) is not supported; only little-endian float64 "
     "\"<f8\" and float32 \"<f4\" are"},
    {"structured dtype",
     npyHeader(1, "{'descr': [('x', '<f8')], 'fortran_order': False, 'shape': (3,), }") +
         std::string(24, '\0'),
     Kind::kNpyRefused,
     "in.npy: .npy file: malformed header: a structured dtype (a list of fields) is not "
     "supported"},
    {"Fortran order", npyHeader(1, dictionary("<f8", "(3, 2)", "True")) + dataBytes<double>(kSix),
     Kind::kNpyRefused,
     "in.npy: .npy file: Fortran order is not supported; only C order (row-major, fortran_order "
     "False) is"},
    {"format version 4", "\x93NUMPY\x04" + kF8Header.substr(7), Kind::kNpyRefused,
     "in.npy: .npy file: format version 4.0 is not supported (1.0, 2.0 and 3.0 are)"},
    {"magic only", std::string(kNpyMagic), Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the magic bytes and format version"},
    {"truncated header length", kF8Header.substr(0, 9), Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the header length"},
    {"truncated header", kF8Header.substr(0, 40), Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the header (30 of its 118 bytes)"},
    {"truncated data", kF8Header + dataBytes<double>(kSix).substr(0, 44), Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the data (44 of the 48 bytes of shape (3, 2))"},
    {"bytes after the data", kF8Header + dataBytes<double>(kSix) + "x", Kind::kNpyRefused,
     "in.npy: .npy file: bytes follow the 48 bytes of data of shape (3, 2)"},
    // float32 data counts 4 bytes a value.
    {"float32 truncated data", kF4Header + dataBytes<float>(kSixFloats).substr(0, 22),
     Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the data (22 of the 24 bytes of shape (3, 2))"},
    {"float32 bytes after the data", kF4Header + dataBytes<float>(kSixFloats) + "x",
     Kind::kNpyRefused, "in.npy: .npy file: bytes follow the 24 bytes of data of shape (3, 2)"},
    // A header that promises far more than the file holds is refused when the data ends,
    // without the memory its shape would take.
    {"shape far beyond the data", npyHeader(1, dictionary("<f8", "(2000000000, 100)")) + "12345678",
     Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the data (8 of the 1600000000000 bytes of shape "
     "(2000000000, 100))"},
    {"three dimensions", npyHeader(1, dictionary("<f8", "(3, 1, 2)")) + dataBytes<double>(kSix),
     Kind::kNpyRefused,
     "in.npy: .npy file: shape (3, 1, 2) is not a data set: it must be (points, coordinates), or "
     "(points,) for one coordinate"},
    {"no dimension", npyHeader(1, dictionary("<f8", "()")) + dataBytes<double>({1}),
     Kind::kNpyRefused,
     "in.npy: .npy file: shape () is not a data set: it must be (points, coordinates), or "
     "(points,) for one coordinate"},
    {"no coordinates", npyHeader(1, dictionary("<f8", "(5, 0)")), Kind::kNpyRefused,
     "in.npy: .npy file: shape (5, 0) has no coordinates"},
    // The largest counts are read: their files end inside the data.
    {"points at the limit", npyHeader(1, dictionary("<f8", "(2147483647,)")) + "12345678",
     Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the data (8 of the 17179869176 bytes of shape "
     "(2147483647,))"},
    {"columns at the limit", npyHeader(1, dictionary("<f4", "(3, 2147483647)")) + "1234",
     Kind::kNpyRefused,
     "in.npy: .npy file: the file ends inside the data (4 of the 25769803764 bytes of shape "
     "(3, 2147483647))"},
    {"too many points", npyHeader(1, dictionary("<f8", "(2147483648, 1)")), Kind::kNpyRefused,
     "in.npy: .npy file: shape (2147483648, 1): more than 2147483647 points or columns are not "
     "supported"},
    {"dimension beyond 64 bits", npyHeader(1, dictionary("<f8", "(3, 99999999999999999999999)")),
     Kind::kNpyRefused,
     "in.npy: .npy file: shape (3, 18446744073709551615): more than 2147483647 points or "
     "columns are not supported"},
    {"two points", npyHeader(1, dictionary("<f8", "(2, 3)")) + dataBytes<double>(kSix),
     Kind::kTooFewPoints, "in.npy: 2 points; at least 3 are needed"},
    {"shape not a tuple", npyHeader(1, dictionary("<f8", "(3)")) + dataBytes<double>({1, 2, 3}),
     Kind::kNpyRefused,
     "in.npy: .npy file: malformed header: 'shape' must be a tuple, (n,) for one dimension"},
    {"no shape", npyHeader(1, "{'descr': '<f8', 'fortran_order': False}"), Kind::kNpyRefused,
     "in.npy: .npy file: malformed header: no 'shape'"},
    {"unknown key", npyHeader(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (3,), 'x': 1}"),
     Kind::kNpyRefused, "in.npy: .npy file: malformed header: unknown key \"x\""},
    {"key twice",
     npyHeader(1, "{'descr': '<f8', 'descr': '<f8', 'fortran_order': False, 'shape': (3,)}"),
     Kind::kNpyRefused, "in.npy: .npy file: malformed header: the key \"descr\" is given twice"},
    {"no dictionary", npyHeader(1, "descr <f8") + dataBytes<double>(kSix), Kind::kNpyRefused,
     "in.npy: .npy file: malformed header: expected '{' at byte 1 of the header"},
    {"dictionary not closed", npyHeader(1, "{'descr': '<f8', 'fortran_order': False"),
     Kind::kNpyRefused,
     "in.npy: .npy file: malformed header: a comma or '}' must follow the value of "
     "\"fortran_order\""},
    {"NaN", kF8Header + kNaN, Kind::kNotFinite,
     "in.npy: point 2, coordinate 2 is NaN; every value must be a finite number"},
    {"infinity", kF8Header + dataBytes<double>({1, 2, 3, 4, 5, HUGE_VAL}), Kind::kNotFinite,
     "in.npy: point 3, coordinate 2 is infinity; every value must be a finite number"},
    {"float32 minus infinity",
     npyHeader(1, dictionary("<f4", "(3, 2)")) + dataBytes<float>({-HUGE_VAL, 2, 3, 4, 5, 6}),
     Kind::kNotFinite,
     "in.npy: point 1, coordinate 1 is -infinity; every value must be a finite number"},
    // The format is chosen by the magic bytes: with one of them wrong the file is text, whose
    // first line (up to the header's line feed) is a header of names and whose data is no
    // number.
    {"wrong magic", "\x93NUMPZ" + kF8Header.substr(6) + dataBytes<double>(kSix), Kind::kNotANumber,
     "in.npy: line 2, column 1: \"\\x00\\x00\\x00\\x00\\x00\\x00\\xf8?\\x00\\x00\\x00\\x00\\x00"
     "\\x00\\x00\\xc0\\x9a\\x99\\x99\\x99\\x99\\x99\\xb9?\\x9c"
     "u\\x00\\x88<\\xe47~\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x80\"... (48 bytes) is not a "
     "decimal number"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedNpy. Without it, a failure would print the bytes of the whole struct.
void PrintTo(const RefusedNpy& c, std::ostream* out) {
  *out << c.name;
}

class NpyRefused : public ::testing::TestWithParam<RefusedNpy> {};

TEST_P(NpyRefused, SaysWhatIsWrong) {
  const RefusedNpy& c = GetParam();
  // The whole file is available at once here; arrival in pieces is covered by the accepted cases
  // and by the read failure test at the end.
  std::istringstream in(c.bytes);
  const DataSetResult result = readDataSet(in);
  // Stops the case here if the file was accepted, since the lines below dereference the error.
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, c.kind);
  EXPECT_EQ(describeDataSetError(*result.error, "in.npy"), c.message);
  // A refusal must leave no partial points, even where good values come before the bad one, as in
  // the NaN and infinity cases.
  EXPECT_TRUE(result.dataSet.points.values.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NpyRefused, ::testing::ValuesIn(kRefusedNpy),
                         [](const auto& item) { return testing::testNameFrom(item.param.name); });

// The fewest rows is the reader's to say; an array of no rows is refused whatever it is.
TEST(NpyDataSet, MinimumIsTheReaders) {
  // The minimum is passed to the reader. In an accepted case it must also equal the number of rows
  // in the file, because the check at the end of the loop uses it as the expected count.
  struct Case {
    std::string bytes;
    int32_t minimum;
    const char* message;  // nullptr: accepted
  };
  // The (2, 3) array is refused in the table above, where the default minimum of 3 applies, and
  // accepted here with 2. The last case asks for a minimum of 0 and still expects "at least 1", so
  // an empty array cannot be let in by the argument.
  const Case cases[] = {
      {npyHeader(1, dictionary("<f8", "(1, 2)")) + dataBytes<double>({1, 2}), 1, nullptr},
      {npyHeader(1, dictionary("<f8", "(2, 3)")) + dataBytes<double>(kSix), 2, nullptr},
      {npyHeader(1, dictionary("<f8", "(1, 2)")) + dataBytes<double>({1, 2}), 2,
       "in.npy: 1 point; at least 2 are needed"},
      {npyHeader(1, dictionary("<f8", "(0, 2)")), 1, "in.npy: 0 points; at least 1 is needed"},
      {npyHeader(1, dictionary("<f8", "(0, 2)")), 0, "in.npy: 0 points; at least 1 is needed"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    // The 1 is the number of threads; it is given only to reach the third parameter, the minimum.
    const DataSetResult result = readDataSet(in, 1, c.minimum);
    // Checks both directions at once, an unexpected refusal and a missing one, and stops before a
    // missing error could be dereferenced.
    ASSERT_EQ(result.error.has_value(), c.message != nullptr) << c.minimum;
    if (c.message != nullptr) {
      EXPECT_EQ(describeDataSetError(*result.error, "in.npy"), c.message);
    } else {
      EXPECT_EQ(result.dataSet.points.rows, c.minimum);
    }
  }
}

TEST(NpyDataSet, ReadFailureInsideTheDataIsNotTakenForAShortFile) {
  // A header of 128 bytes and 20 of the 48 data bytes, two and a half values, after which the
  // buffer throws instead of reporting the end. The header arrives whole, so the failure falls
  // inside the data.
  TrickleBuffer buffer(kF8Header + dataBytes<double>(kSix).substr(0, 20), 16, true);
  std::istream in(&buffer);
  const DataSetResult result = readDataSet(in);
  ASSERT_TRUE(result.error);
  // The count of bytes received is the same as a short file would give; only the words "read
  // error" in place of "the file ends" tell the user that the file itself may be complete.
  EXPECT_EQ(describeDataSetError(*result.error, "in.npy"),
            "in.npy: .npy file: read error inside the data (20 of the 48 bytes of shape (3, 2))");
}

}  // namespace
}  // namespace aor::general
