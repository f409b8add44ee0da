#include "io/npy_data_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "io/point_checks.h"

namespace aor::general {

namespace {

// The values are taken as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "the .npy reader takes little-endian values as they lie in memory");

constexpr auto kIndexLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
// A header longer than this is refused unread: the dictionaries of the dtypes read here
// take about a hundred bytes.
constexpr uint64_t kHeaderLimit = uint64_t{1} << 20;
// Memory for the values grows by blocks of this many bytes of the file as the data arrives
// (beyond what the input tells it holds), so that a header never allocates more than the
// input backs and a block.
constexpr std::size_t kDataBlockBytes = std::size_t{1} << 20;
// float32 values pass through a buffer of this many bytes on their way to doubles.
constexpr std::size_t kWideningBytes = std::size_t{1} << 20;

void refuse(DataSetResult& result, std::string reason) {
  DataSetError error;
  error.kind = DataSetError::Kind::kNpyRefused;
  error.reason = std::move(reason);
  result.error = std::move(error);
}

// The bytes already taken, then the rest of the input.
class NpyBytes {
 public:
  NpyBytes(InputBlocks& input, std::string_view firstBytes) : input_(input), pending_(firstBytes) {}

  // Up to `size` bytes; fewer only at the end of the input or after a failure.
  std::size_t read(char* destination, std::size_t size) {
    std::size_t done = std::min(size, pending_.size());
    std::memcpy(destination, pending_.data(), done);
    pending_.remove_prefix(done);
    while (done < size) {
      const std::size_t got = input_.take(destination + done, size - done);
      if (got == 0) {
        break;
      }
      done += got;
    }
    consumed_ += done;
    return done;
  }
  bool failed() const { return input_.failed(); }
  uint64_t consumed() const { return consumed_; }
  uint64_t availableHint() const {
    return pending_.size() + static_cast<uint64_t>(input_.availableHint());
  }

 private:
  InputBlocks& input_;
  std::string_view pending_;
  uint64_t consumed_ = 0;
};

struct NpyHeader {
  std::string descr;
  bool fortranOrder = false;
  std::vector<uint64_t> shape;
};

// The shape as Python writes it, cut as found text is cut: a header of a hundred thousand
// dimensions gives a message of a line, not of 300 KB.
std::string shapeText(const std::vector<uint64_t>& shape) {
  std::string text = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    text += (k > 0 ? ", " : "") + std::to_string(shape[k]);
  }
  text += shape.size() == 1 ? ",)" : ")";
  return FoundText::of(text).renderPrintable();
}

// Header text in a message: its first bytes and full size, as a field of a text file.
std::string quoteHeaderText(std::string_view text) {
  return FoundText::of(text).render();
}

// The header dictionary as NumPy writes it, a Python literal such as
// {'descr': '<f8', 'fortran_order': False, 'shape': (3, 2), } padded with blanks.
class HeaderParser {
 public:
  explicit HeaderParser(std::string_view text) : text_(text) {}

  // The header, or nothing with `error` saying what is wrong.
  std::optional<NpyHeader> parse() {
    NpyHeader header;
    bool seenDescr = false;
    bool seenOrder = false;
    bool seenShape = false;
    skipBlanks();
    if (!expect('{')) {
      return std::nullopt;
    }
    for (;;) {
      skipBlanks();
      if (peek() == '}') {
        ++pos_;
        break;
      }
      const std::optional<std::string> key = readString();
      if (!key) {
        return std::nullopt;
      }
      skipBlanks();
      if (!expect(':')) {
        return std::nullopt;
      }
      skipBlanks();
      bool* seen = nullptr;
      if (*key == "descr") {
        seen = &seenDescr;
        if (peek() == '[') {
          return fail("a structured dtype (a list of fields) is not supported");
        }
        const std::optional<std::string> descr = readString();
        if (!descr) {
          return std::nullopt;
        }
        header.descr = *descr;
      } else if (*key == "fortran_order") {
        seen = &seenOrder;
        const std::optional<bool> order = readBool();
        if (!order) {
          return std::nullopt;
        }
        header.fortranOrder = *order;
      } else if (*key == "shape") {
        seen = &seenShape;
        std::optional<std::vector<uint64_t>> shape = readTuple();
        if (!shape) {
          return std::nullopt;
        }
        header.shape = std::move(*shape);
      } else {
        return fail("unknown key " + quoteHeaderText(*key));
      }
      if (*seen) {
        return fail("the key " + quoteHeaderText(*key) + " is given twice");
      }
      *seen = true;
      skipBlanks();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != '}') {
        return fail("a comma or '}' must follow the value of " + quoteHeaderText(*key));
      }
    }
    skipBlanks();
    if (pos_ != text_.size()) {
      return fail("text after the dictionary");
    }
    for (const auto& [seen, key] :
         {std::pair{seenDescr, "descr"}, std::pair{seenOrder, "fortran_order"},
          std::pair{seenShape, "shape"}}) {
      if (!seen) {
        return fail(std::string("no '") + key + "'");
      }
    }
    return header;
  }

  const std::string& error() const { return error_; }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::nullopt_t fail(std::string what) {
    error_ = std::move(what);
    return std::nullopt;
  }

  bool expect(char c) {
    if (peek() != c) {
      fail(std::string("expected '") + c + "' at byte " + std::to_string(pos_ + 1) +
           " of the header");
      return false;
    }
    ++pos_;
    return true;
  }

  // A string in single or double quotes, without escapes (NumPy writes none in the keys and
  // dtypes read here).
  std::optional<std::string> readString() {
    const char quote = peek();
    if (quote != '\'' && quote != '"') {
      return fail("expected a quoted string at byte " + std::to_string(pos_ + 1) +
                  " of the header");
    }
    const std::size_t close = text_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) {
      return fail("a string is not closed");
    }
    std::string text(text_.substr(pos_ + 1, close - pos_ - 1));
    if (text.find('\\') != std::string::npos) {
      return fail("escapes in strings are not supported");
    }
    pos_ = close + 1;
    return text;
  }

  std::optional<bool> readBool() {
    for (const auto& [word, value] :
         {std::pair{std::string_view("True"), true}, std::pair{std::string_view("False"), false}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return value;
      }
    }
    return fail("'fortran_order' must be True or False");
  }

  // A Python tuple of non-negative integers: "()", "(5,)", "(3, 2)", "(3, 2,)". Integers
  // beyond 64 bits saturate; they are refused as too large.
  std::optional<std::vector<uint64_t>> readTuple() {
    if (!expect('(')) {
      return std::nullopt;
    }
    std::vector<uint64_t> values;
    bool trailingComma = false;
    for (;;) {
      skipBlanks();
      if (peek() == ')') {
        ++pos_;
        break;
      }
      if (!values.empty() && !trailingComma) {
        return fail("a comma must separate the dimensions of 'shape'");
      }
      if (peek() < '0' || peek() > '9') {
        return fail("'shape' must be a tuple of non-negative integers");
      }
      uint64_t value = 0;
      while (peek() >= '0' && peek() <= '9') {
        const auto digit = static_cast<uint64_t>(peek() - '0');
        value = value > (std::numeric_limits<uint64_t>::max() - digit) / 10
                    ? std::numeric_limits<uint64_t>::max()
                    : value * 10 + digit;
        ++pos_;
      }
      values.push_back(value);
      skipBlanks();
      trailingComma = peek() == ',';
      if (trailingComma) {
        ++pos_;
      }
    }
    // In Python "(5)" is the number 5, not a tuple.
    if (values.size() == 1 && !trailingComma) {
      return fail("'shape' must be a tuple, (n,) for one dimension");
    }
    return values;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The dtypes read here: float64 and float32 in little-endian order, '<' or '=' (native,
// which the static_assert above makes little-endian, as NumPy itself reads '=' here).
bool isFloat64(std::string_view descr) {
  return descr == "<f8" || descr == "=f8";
}
bool isFloat32(std::string_view descr) {
  return descr == "<f4" || descr == "=f4";
}

// What a dtype that is not read is, for the refusal.
std::string describeDtype(std::string_view descr) {
  if (descr.size() >= 2 && descr[0] == '>') {
    return "big-endian";
  }
  const char code = descr.size() >= 2 ? descr[1] : '\0';
  switch (code) {
    case 'f':
      // '|' says that the type has no byte order, as only one-byte types have none.
      if (descr[0] == '|') {
        return "the byte-order character \"|\" (none), which a floating-point type cannot "
               "have";
      }
      if (descr[0] != '<' && descr[0] != '=') {
        return "the byte-order character " + quoteForMessage(descr.substr(0, 1)) +
               " is none of \"<\", \">\", \"=\" and \"|\"";
      }
      return "a floating-point size other than 8 or 4 bytes";
    case 'i':
      return "integers";
    case 'u':
      return "unsigned integers";
    case 'b':
      return "booleans";
    case 'c':
      return "complex numbers";
    case 'O':
      return "Python objects";
    case 'U':
    case 'S':
      return "strings";
    case 'M':
    case 'm':
      return "dates or time spans";
    default:
      return "not a dtype read here";
  }
}

// Up to `count` values of type T from the input, as doubles at `destination`; how many
// arrived whole. float32 values pass through a buffer of their own; every one is exact as a
// double.
template <class T>
uint64_t readInto(NpyBytes& bytes, double* destination, uint64_t count) {
  if constexpr (std::is_same_v<T, double>) {
    const std::size_t got = bytes.read(reinterpret_cast<char*>(destination),
                                       static_cast<std::size_t>(count) * sizeof(T));
    return got / sizeof(T);
  } else {
    std::vector<T> buffer(
        static_cast<std::size_t>(std::min<uint64_t>(count, kWideningBytes / sizeof(T))));
    uint64_t have = 0;
    while (have < count) {
      const auto step = static_cast<std::size_t>(std::min<uint64_t>(count - have, buffer.size()));
      const std::size_t got = bytes.read(reinterpret_cast<char*>(buffer.data()), step * sizeof(T));
      std::copy_n(buffer.begin(), got / sizeof(T), destination + have);
      have += got / sizeof(T);
      if (got < step * sizeof(T)) {
        break;
      }
    }
    return have;
  }
}

// A block of values that a header promised beyond what the input said it holds. On Linux it
// is a mapping of its own, so that releasing it gives its memory back to the system at once
// (a block from the allocator's heap may stay with the process until the heap's top is
// free).
class ValueBlock {
 public:
  explicit ValueBlock(std::size_t count) : count_(count) {
#if defined(__linux__)
    void* memory = ::mmap(nullptr, count * sizeof(double), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      throw std::bad_alloc();
    }
    values_ = static_cast<double*>(memory);
#else
    values_ = new double[count];
#endif
  }
  ~ValueBlock() {
    release();
  }
  ValueBlock(ValueBlock&& other) noexcept
      : values_(std::exchange(other.values_, nullptr)), count_(other.count_) {}
  ValueBlock(const ValueBlock&) = delete;
  ValueBlock& operator=(const ValueBlock&) = delete;
  ValueBlock& operator=(ValueBlock&&) = delete;

  double* data() const {
    return values_;
  }
  std::size_t size() const {
    return count_;
  }
  void release() {
    if (values_ == nullptr) {
      return;
    }
#if defined(__linux__)
    ::munmap(values_, count_ * sizeof(double));
#else
    delete[] values_;
#endif
    values_ = nullptr;
  }

 private:
  double* values_ = nullptr;
  std::size_t count_ = 0;
};

// The bytes after the header: `count` values of type T into `values` as doubles. False when
// fewer arrive.
//
// The header's count is only a promise: memory is taken as the data arrives, never more than
// the values present and a block. The values that the input says it holds (a file tells its
// size) go straight into `values`, so that a file that holds its data is read in one piece;
// the rest comes a block at a time, each block made only once the ones before it were
// filled, and the blocks are copied into one array, each released as soon as it is copied,
// only once all of them arrived (the array is reserved, not filled, so only its copied part
// is memory in use).
template <class T>
bool readValues(NpyBytes& bytes, uint64_t count, std::vector<double>& values) {
  constexpr uint64_t kBlockValues = kDataBlockBytes / sizeof(T);
  const uint64_t firstCount =
      std::min(count, std::max<uint64_t>(bytes.availableHint() / sizeof(T), kBlockValues));
  values.resize(static_cast<std::size_t>(firstCount));
  if (readInto<T>(bytes, values.data(), firstCount) < firstCount) {
    return false;
  }
  std::vector<ValueBlock> blocks;
  for (uint64_t have = firstCount; have < count;) {
    ValueBlock& block = blocks.emplace_back(
        static_cast<std::size_t>(std::min<uint64_t>(count - have, kBlockValues)));
    if (readInto<T>(bytes, block.data(), block.size()) < block.size()) {
      return false;
    }
    have += block.size();
  }
  if (!blocks.empty()) {
    std::vector<double> all;
    all.reserve(static_cast<std::size_t>(count));
    all.insert(all.end(), values.begin(), values.end());
    values = std::vector<double>();
    for (ValueBlock& block : blocks) {
      all.insert(all.end(), block.data(), block.data() + block.size());
      block.release();
    }
    values = std::move(all);
  }
  return true;
}

}  // namespace

void readNpyDataSet(InputBlocks& input, std::string_view firstBytes, DataSetResult& result,
                    int32_t minimumPoints) {
  NpyBytes bytes(input, firstBytes);
  // Magic, version, header length (2 bytes in version 1, 4 in versions 2 and 3).
  char preamble[12] = {};
  const auto ended = [&bytes, &result](const std::string& where) {
    refuse(result, (bytes.failed() ? "read error " : "the file ends ") + where);
  };
  if (bytes.read(preamble, 8) < 8) {
    ended("inside the magic bytes and format version");
    return;
  }
  const auto major = static_cast<unsigned char>(preamble[6]);
  const auto minor = static_cast<unsigned char>(preamble[7]);
  if (minor != 0 || major < 1 || major > 3) {
    refuse(result, "format version " + std::to_string(major) + "." + std::to_string(minor) +
                       " is not supported (1.0, 2.0 and 3.0 are)");
    return;
  }
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  if (bytes.read(preamble + 8, lengthBytes) < lengthBytes) {
    ended("inside the header length");
    return;
  }
  uint64_t headerLength = 0;
  for (std::size_t k = lengthBytes; k-- > 0;) {
    headerLength = headerLength << 8 | static_cast<unsigned char>(preamble[8 + k]);
  }
  if (headerLength > kHeaderLimit) {
    refuse(result, "a header of " + std::to_string(headerLength) + " bytes is too long (at most " +
                       std::to_string(kHeaderLimit) + ")");
    return;
  }
  std::string headerText(static_cast<std::size_t>(headerLength), '\0');
  if (const std::size_t got = bytes.read(headerText.data(), headerText.size());
      got < headerText.size()) {
    ended("inside the header (" + std::to_string(got) + " of its " + std::to_string(headerLength) +
          " bytes)");
    return;
  }
  HeaderParser parser(headerText);
  const std::optional<NpyHeader> header = parser.parse();
  if (!header) {
    refuse(result, "malformed header: " + parser.error());
    return;
  }
  const bool doubles = isFloat64(header->descr);
  if (!doubles && !isFloat32(header->descr)) {
    refuse(result, "dtype " + quoteHeaderText(header->descr) + " (" + describeDtype(header->descr) +
                       ") is not supported; only little-endian float64 \"<f8\" and float32 "
                       "\"<f4\" are");
    return;
  }
  if (header->fortranOrder) {
    refuse(result,
           "Fortran order is not supported; only C order (row-major, fortran_order False) is");
    return;
  }
  const std::vector<uint64_t>& shape = header->shape;
  if (shape.empty() || shape.size() > 2) {
    refuse(result, "shape " + shapeText(shape) +
                       " is not a data set: it must be (points, coordinates), or (points,) for "
                       "one coordinate");
    return;
  }
  const uint64_t rows = shape[0];
  const uint64_t cols = shape.size() == 2 ? shape[1] : 1;
  if (rows > kIndexLimit || cols > kIndexLimit) {
    refuse(result, "shape " + shapeText(shape) + ": more than " + std::to_string(kIndexLimit) +
                       " points or columns are not supported");
    return;
  }
  if (cols == 0) {
    refuse(result, "shape " + shapeText(shape) + " has no coordinates");
    return;
  }
  if (rows == 0 || rows < static_cast<uint64_t>(minimumPoints)) {
    DataSetError error;
    error.kind = DataSetError::Kind::kTooFewPoints;
    error.found = static_cast<int64_t>(rows);
    error.needed = std::max<int64_t>(1, minimumPoints);
    result.error = std::move(error);
    return;
  }
  // Both below 2^31, so the count fits; its bytes must fit a size_t as well.
  const uint64_t count = rows * cols;
  const std::size_t itemBytes = doubles ? sizeof(double) : sizeof(float);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) {
    refuse(result, "shape " + shapeText(shape) + " holds more values than memory can address");
    return;
  }
  const uint64_t dataStart = bytes.consumed();
  std::vector<double>& values = result.dataSet.points.values;
  const bool complete =
      doubles ? readValues<double>(bytes, count, values) : readValues<float>(bytes, count, values);
  if (!complete) {
    const uint64_t got = bytes.consumed() - dataStart;
    values = {};
    ended("inside the data (" + std::to_string(got) + " of the " +
          std::to_string(count * itemBytes) + " bytes of shape " + shapeText(shape) + ")");
    return;
  }
  if (char extra = 0; bytes.read(&extra, 1) > 0) {
    values = {};
    refuse(result, "bytes follow the " + std::to_string(count * itemBytes) +
                       " bytes of data of shape " + shapeText(shape));
    return;
  }
  // Text refuses "nan" and "inf" as not numbers; NaN and infinities are refused here too.
  if (const auto bad = findNonFinite(
          PointRows(values.data(), static_cast<int32_t>(rows), static_cast<int32_t>(cols)))) {
    DataSetError error;
    error.kind = DataSetError::Kind::kNotFinite;
    error.line = int64_t{bad->row} + 1;
    error.column = int64_t{bad->column} + 1;
    error.field = FoundText::of(std::isnan(bad->value) ? "NaN"
                                : bad->value > 0       ? "infinity"
                                                       : "-infinity");
    values = {};
    result.error = std::move(error);
    return;
  }
  PointMatrix& points = result.dataSet.points;
  points.rows = static_cast<int32_t>(rows);
  points.cols = static_cast<int32_t>(cols);
}

}  // namespace aor::general
