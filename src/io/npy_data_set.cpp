#include "io/npy_data_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
// Memory for the values grows from this many bytes as the data arrives (unless the input
// tells how much it holds), so that a header never allocates more than the input backs.
constexpr std::size_t kFirstDataBytes = std::size_t{1} << 20;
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

std::string shapeText(const std::vector<uint64_t>& shape) {
  std::string text = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    text += (k > 0 ? ", " : "") + std::to_string(shape[k]);
  }
  return text + (shape.size() == 1 ? ",)" : ")");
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
        return fail("unknown key " + quoteForMessage(*key));
      }
      if (*seen) {
        return fail("the key " + quoteForMessage(*key) + " is given twice");
      }
      *seen = true;
      skipBlanks();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != '}') {
        return fail("a comma or '}' must follow the value of " + quoteForMessage(*key));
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

// What a dtype that is not read is, for the refusal.
std::string describeDtype(std::string_view descr) {
  if (descr.size() >= 2 && descr[0] == '>') {
    return "big-endian";
  }
  const char code = descr.size() >= 2 ? descr[1] : '\0';
  switch (code) {
    case 'f':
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

// The bytes after the header: `count` values of type T appended to `values` as doubles.
// False when fewer arrive.
template <class T>
bool readValues(NpyBytes& bytes, uint64_t count, std::vector<double>& values) {
  const uint64_t wanted = count * sizeof(T);
  // The input's own account of its size sets the first allocation, so that a file is read
  // in one piece; beyond that memory doubles as the data keeps coming.
  const uint64_t firstBytes =
      std::min(wanted, std::max<uint64_t>(bytes.availableHint(), kFirstDataBytes));
  if constexpr (std::is_same_v<T, double>) {
    values.resize(static_cast<std::size_t>((firstBytes + sizeof(T) - 1) / sizeof(T)));
    uint64_t have = 0;
    while (have < wanted) {
      const uint64_t capacity = std::min<uint64_t>(wanted, values.size() * sizeof(T));
      if (have == capacity) {
        values.resize(static_cast<std::size_t>(std::min<uint64_t>(count, 2 * values.size())));
        continue;
      }
      const std::size_t got = bytes.read(reinterpret_cast<char*>(values.data()) + have,
                                         static_cast<std::size_t>(capacity - have));
      if (got == 0) {
        return false;
      }
      have += got;
    }
    return true;
  } else {
    values.reserve(static_cast<std::size_t>(firstBytes / sizeof(T)));
    std::vector<T> buffer(kWideningBytes / sizeof(T));
    uint64_t have = 0;
    while (have < count) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<uint64_t>(count - have, buffer.size()));
      const std::size_t got = bytes.read(reinterpret_cast<char*>(buffer.data()), step * sizeof(T));
      // Every value is exact as a double.
      values.insert(values.end(), buffer.begin(),
                    buffer.begin() + static_cast<std::ptrdiff_t>(got / sizeof(T)));
      have += got / sizeof(T);
      if (got < step * sizeof(T)) {
        return false;
      }
    }
    return true;
  }
}

}  // namespace

void readNpyDataSet(InputBlocks& input, std::string_view firstBytes, DataSetResult& result) {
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
  const bool doubles = header->descr == "<f8";
  if (!doubles && header->descr != "<f4") {
    refuse(result, "dtype " + quoteForMessage(header->descr) + " (" + describeDtype(header->descr) +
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
  if (rows < static_cast<uint64_t>(kMinimumPointCount)) {
    DataSetError error;
    error.kind = DataSetError::Kind::kTooFewPoints;
    error.found = static_cast<int64_t>(rows);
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
