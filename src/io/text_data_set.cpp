#include "io/text_data_set.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/message_text.h"
#include "io/number_syntax.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace aor::general {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isDelimiter(char c) {
  return c == ',' || c == ';';
}

struct Field {
  std::string_view text;  // empty for an empty field
};

// The fields of one line, empty fields included; the line must not be blank.
std::vector<Field> splitFields(std::string_view line) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  const std::size_t end = line.size();
  const auto skipBlanks = [&] {
    while (pos < end && isBlank(line[pos])) {
      ++pos;
    }
  };
  skipBlanks();
  // True right after a comma or semicolon: a field must come before the next delimiter or
  // the end of the line. At the start of the line a delimiter is refused in the same way.
  bool fieldDue = true;
  while (pos < end) {
    if (isDelimiter(line[pos])) {
      if (fieldDue) {
        fields.push_back(Field{});
      }
      fieldDue = true;
      ++pos;
      skipBlanks();
      continue;
    }
    const std::size_t start = pos;
    while (pos < end && !isBlank(line[pos]) && !isDelimiter(line[pos])) {
      ++pos;
    }
    fields.push_back(Field{line.substr(start, pos - start)});
    fieldDue = false;
    skipBlanks();
  }
  if (fieldDue && !fields.empty()) {
    fields.push_back(Field{});  // a delimiter ends the line
  }
  return fields;
}

bool isSkipped(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && isBlank(line[pos])) {
    ++pos;
  }
  return pos == line.size() || line[pos] == '#';
}

DataSetError fieldError(DataSetError::Kind kind, FoundText found, int64_t line,
                        std::size_t fieldIndex) {
  DataSetError error;
  error.kind = kind;
  error.line = line;
  error.column = static_cast<int64_t>(fieldIndex) + 1;
  error.field = std::move(found);
  return error;
}

DataSetError fieldError(DataSetError::Kind kind, std::string_view text, int64_t line,
                        std::size_t fieldIndex) {
  return fieldError(kind, FoundText::of(text), line, fieldIndex);
}

DataSetError::Kind refusalOf(const NumberReading& reading) {
  return reading.kind == NumberKind::kOutOfRange ? DataSetError::Kind::kOutOfRange
                                                 : DataSetError::Kind::kNotANumber;
}

// A field of a line too long to be held, as it was read: longer than this it is kept only
// as its first bytes, its size and its number syntax so far.
constexpr std::size_t kHeldFieldBytes = 1024;

// Whether `text` is numbers joined by a byte that is no separator of ours but often one of
// others' ("1|2", "3:4"): such a field on the first line is not taken for a name, so that
// the line is refused as data, with the separators named, instead of skipped as a header.
// Only a field short enough to be held whole by a line read in pieces (kHeldFieldBytes) is
// looked at, so that both readers decide alike.
bool joinsNumbers(std::string_view text) {
  if (text.size() > kHeldFieldBytes) {
    return false;
  }
  for (const char separator : kOtherSeparators) {
    if (text.find(separator) == std::string_view::npos) {
      continue;
    }
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find(separator, start);
      if (!hasDecimalNumberSyntax(text.substr(start, end - start))) {
        break;
      }
      if (end == std::string_view::npos) {
        return true;
      }
      start = end + 1;
    }
  }
  return false;
}

// Whether a field of the first line makes it a header of names: it is neither empty nor a
// number nor numbers joined by another separator.
bool namesAColumn(std::string_view text) {
  return !text.empty() && !hasDecimalNumberSyntax(text) && !joinsNumbers(text);
}

// A header has at least one field that is neither empty nor a number. The syntax decides,
// not the value: a first line "1e999,2" is data (and refused as out of range), not names.
bool looksLikeHeader(const std::vector<Field>& fields) {
  return std::any_of(fields.begin(), fields.end(),
                     [](const Field& field) { return namesAColumn(field.text); });
}

// Whether a line separates its fields by both commas and semicolons, as a line of numbers
// with decimal commas between semicolons does ("1,5;2,5").
bool mixesDelimiters(std::string_view line) {
  return line.find(',') != std::string_view::npos && line.find(';') != std::string_view::npos;
}

}  // namespace

void skipByteOrderMark(std::string& firstLine) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (std::string_view(firstLine).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    firstLine.erase(0, kByteOrderMark.size());
  }
}

namespace {

// Asks the system to back the untouched memory of a large array with large pages where it
// can: the values of a large data set are written once, in order, and with small pages
// the page faults that provide their memory cost about as much as converting the text.
// Only advice; the memory and its contents are the same either way.
void adviseLargePages(void* memory, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last > first) {
    // A refusal leaves the small pages, which work as well.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a page boundary inside the block, as madvise needs
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
  }
#else
  static_cast<void>(memory);
  static_cast<void>(bytes);
#endif
}

constexpr auto kIndexLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max());

// The common data line: `columnCount` numbers that convertCommonDecimalNumber takes, with
// separators the rules accept. True with their values appended; false, with `values` as it
// was, for any other line (blank, a comment, an empty field, a field the full rules must
// decide, another count), which then goes through every rule.
bool convertCommonDataLine(std::string_view line, int64_t columnCount,
                           std::vector<double>& values) {
  const std::size_t valuesBefore = values.size();
  const char* pos = line.data();
  const char* const end = pos + line.size();
  const auto skipBlanks = [&] {
    while (pos < end && isBlank(*pos)) {
      ++pos;
    }
  };
  const auto decline = [&] {
    values.resize(valuesBefore);
    return false;
  };
  int64_t fieldCount = 0;
  skipBlanks();
  if (pos == end) {
    return false;  // a blank line
  }
  // Here pos is where a field must start; a delimiter there is an empty field and a '#' at
  // the start of the line a comment, both of which the number syntax turns down.
  for (;;) {
    double value = 0.0;
    pos = scanCommonDecimalNumber(pos, end, value);
    if (pos == nullptr || (pos < end && !isBlank(*pos) && !isDelimiter(*pos))) {
      return decline();
    }
    values.push_back(value);
    ++fieldCount;
    skipBlanks();
    if (pos == end) {
      break;
    }
    if (isDelimiter(*pos)) {
      ++pos;
      skipBlanks();
      if (pos == end) {
        return decline();  // a delimiter ends the line: an empty field
      }
    }
  }
  return fieldCount == columnCount || decline();
}

struct CommonLines {
  std::size_t bytes = 0;  // of the lines taken, line feeds included
  int64_t lines = 0;
};

// The longest run of lines at the front of `lines` (whole lines, each ending with a line
// feed) that convertCommonDataLine takes, their values appended to `values`.
CommonLines convertCommonDataLines(std::string_view lines, int64_t columnCount,
                                   std::vector<double>& values) {
  CommonLines taken;
  while (taken.bytes < lines.size()) {
    const std::size_t lineEnd = lines.find('\n', taken.bytes);
    if (lineEnd == std::string_view::npos ||
        !convertCommonDataLine(lines.substr(taken.bytes, lineEnd - taken.bytes), columnCount,
                               values)) {
      break;
    }
    taken.bytes = lineEnd + 1;
    ++taken.lines;
  }
  return taken;
}

// The rules of a text data set, applied one physical line at a time. Both readers feed it
// the same lines in the same order; the block reader first offers each line to
// readDataLineQuickly and hands it to readLine only when that declines, so every refusal
// comes from readLine and reads the same from either reader.
class TextDataSetRules {
 public:
  TextDataSetRules(DataSetResult& result, int32_t minimumPoints)
      : result_(result), minimumPoints_(minimumPoints) {}

  // Every rule, on the next physical line (without its line feed). False once the data set
  // is refused; the result's error then says why.
  bool readLine(std::string_view line);
  // The common case only: a data line after the first one, whose fields are numbers that
  // convertCommonDecimalNumber takes, as many as on the first data line, with separators the
  // rules accept. True when the line was taken as such; false, with nothing changed, for
  // any other line, which must then go to readLine.
  bool readDataLineQuickly(std::string_view line);
  // Whole lines, each ending with a line feed, in order (the quick way first, then every
  // rule). False once the data set is refused.
  bool readLines(std::string_view lines);
  // The same, with the lines cut into `threads` parts that are converted the quick way at
  // the same time once the column count is known; the rest of each part then goes through
  // readLines in order. The outcome is readLines's: the same points, or the same first
  // refusal.
  bool readLinesInParallel(std::string_view lines, int threads);
  // A line too long to be held, field by field: beginLine(), then addField() for each
  // field that splitFields would give (empty ones included), then endLine() with their count;
  // none for a blank or comment line. `found` and `reading` are the field's text and
  // readDecimalNumber's reading of it. The outcome is readLine's on the whole line; a field
  // that refuses the data set is refused as soon as it ends. False once the data set is
  // refused.
  // addLineBytes() counts the line's bytes as they come (false once a header is refused as
  // too long; `openFieldIsNoNumber`: the field still open has already broken the number
  // syntax, so that a first line of one endless name is a header too), noteDelimiter() each comma
  // or semicolon, and `joinsNumbers` tells a field held whole that is numbers joined by another
  // separator.
  void beginLine();
  bool addLineBytes(std::size_t bytes, bool openFieldIsNoNumber);
  void noteDelimiter(char delimiter);
  bool addField(const FoundText& found, const NumberReading& reading, bool empty,
                bool joinsNumbers = false);
  bool endLine(int64_t fieldCount);
  bool firstLineNext() const { return lineNumber_ == 0; }
  // The end of the input, or a read failure before it (inside the line begun, if one is).
  void finish(bool readFailed);

  int64_t pointCount() const { return pointCount_; }
  int64_t columnCount() const { return columnCount_; }
  // Room for `count` values in all, so that the values need not move as they grow.
  void reserveValues(std::size_t count) {
    values_.reserve(count);
    adviseLargePages(values_.data(), values_.capacity() * sizeof(double));
  }

 private:
  bool appendPoint(int64_t fieldCount);
  bool refuseLongHeader();

  DataSetResult& result_;
  int32_t minimumPoints_;
  std::vector<double> values_;
  std::vector<double> row_;
  std::vector<std::vector<double>> partValues_;  // readLinesInParallel's, one per part
  int64_t pointCount_ = 0;
  int64_t columnCount_ = 0;
  int64_t firstDataLine_ = 0;
  bool headerChecked_ = false;
  int64_t lineNumber_ = 0;
  // The line that addField() is given, while one is.
  bool lineOpen_ = false;
  int64_t lineFieldCount_ = 0;
  bool decidingHeader_ = false;           // it is the first line that is not skipped
  bool lineIsHeader_ = false;             // a field of it has shown that it is
  std::optional<DataSetError> deferred_;  // its first refusal, unless it turns out a header
  std::size_t lineBytes_ = 0;
  bool lineHasComma_ = false;
  bool lineHasSemicolon_ = false;
};

bool TextDataSetRules::refuseLongHeader() {
  DataSetError error;
  error.kind = DataSetError::Kind::kHeaderTooLong;
  error.line = lineNumber_;
  error.expected = static_cast<int64_t>(kMaximumHeaderLineBytes);
  result_.error = std::move(error);
  return false;
}

bool TextDataSetRules::readLine(std::string_view line) {
  ++lineNumber_;
  if (lineNumber_ == 1) {
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      line.remove_prefix(kByteOrderMark.size());
    }
  }
  if (isSkipped(line)) {
    return true;
  }
  const std::vector<Field> fields = splitFields(line);
  if (!headerChecked_) {
    headerChecked_ = true;
    if (looksLikeHeader(fields)) {
      if (line.size() > kMaximumHeaderLineBytes) {
        return refuseLongHeader();
      }
      result_.dataSet.headerLine = lineNumber_;
      return true;
    }
  }
  const auto fieldCount = static_cast<int64_t>(fields.size());
  if (pointCount_ == 0) {
    columnCount_ = fieldCount;
    firstDataLine_ = lineNumber_;
    if (mixesDelimiters(line)) {
      result_.dataSet.mixedDelimiterLine = lineNumber_;
    }
  }
  row_.clear();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const std::string_view text = fields[f].text;
    if (text.empty()) {
      result_.error = fieldError(DataSetError::Kind::kEmptyField, text, lineNumber_, f);
      return false;
    }
    const NumberReading reading = readDecimalNumber(text);
    if (reading.kind != NumberKind::kValue) {
      const auto kind = reading.kind == NumberKind::kOutOfRange ? DataSetError::Kind::kOutOfRange
                                                                : DataSetError::Kind::kNotANumber;
      result_.error = fieldError(kind, text, lineNumber_, f);
      return false;
    }
    row_.push_back(reading.value);
  }
  // A bad field is reported before a wrong field count: it is the more specific finding.
  if (fieldCount != columnCount_) {
    DataSetError error;
    error.kind = DataSetError::Kind::kRaggedLine;
    error.line = lineNumber_;
    error.found = fieldCount;
    error.expected = columnCount_;
    error.referenceLine = firstDataLine_;
    result_.error = std::move(error);
    return false;
  }
  if (!appendPoint(fieldCount)) {
    return false;
  }
  values_.insert(values_.end(), row_.begin(), row_.end());
  return true;
}

void TextDataSetRules::beginLine() {
  ++lineNumber_;
  lineOpen_ = true;
  decidingHeader_ = !headerChecked_;
  lineIsHeader_ = false;
  deferred_.reset();
  row_.clear();
  lineBytes_ = 0;
  lineHasComma_ = false;
  lineHasSemicolon_ = false;
}

bool TextDataSetRules::addLineBytes(std::size_t bytes, bool openFieldIsNoNumber) {
  lineBytes_ += bytes;
  const bool header = lineIsHeader_ || openFieldIsNoNumber;
  return !(decidingHeader_ && header && lineBytes_ > kMaximumHeaderLineBytes) || refuseLongHeader();
}

void TextDataSetRules::noteDelimiter(char delimiter) {
  (delimiter == ',' ? lineHasComma_ : lineHasSemicolon_) = true;
}

bool TextDataSetRules::addField(const FoundText& found, const NumberReading& reading, bool empty,
                                bool joinsNumbers) {
  const auto f = static_cast<std::size_t>(std::exchange(lineFieldCount_, lineFieldCount_ + 1));
  if (lineIsHeader_) {
    return true;
  }
  std::optional<DataSetError> refusal;
  if (empty) {
    refusal = fieldError(DataSetError::Kind::kEmptyField, FoundText{}, lineNumber_, f);
  } else if (reading.kind != NumberKind::kValue) {
    // A field without the number syntax on the first line makes it a header of names.
    if (decidingHeader_ && reading.kind == NumberKind::kNotANumber && !joinsNumbers) {
      lineIsHeader_ = true;
      return true;
    }
    refusal = fieldError(refusalOf(reading), found, lineNumber_, f);
  }
  if (!refusal) {
    row_.push_back(reading.value);
    return true;
  }
  if (!decidingHeader_) {
    result_.error = std::move(refusal);
    return false;
  }
  if (!deferred_) {
    deferred_ = std::move(refusal);
  }
  return true;
}

bool TextDataSetRules::endLine(int64_t fieldCount) {
  lineOpen_ = false;
  lineFieldCount_ = 0;
  if (fieldCount == 0) {
    return true;  // a blank or comment line
  }
  if (decidingHeader_) {
    headerChecked_ = true;
    if (lineIsHeader_) {
      if (lineBytes_ > kMaximumHeaderLineBytes) {
        return refuseLongHeader();
      }
      result_.dataSet.headerLine = lineNumber_;
      return true;
    }
    if (deferred_) {
      result_.error = std::move(deferred_);
      return false;
    }
  }
  if (pointCount_ == 0) {
    columnCount_ = fieldCount;
    firstDataLine_ = lineNumber_;
    if (lineHasComma_ && lineHasSemicolon_) {
      result_.dataSet.mixedDelimiterLine = lineNumber_;
    }
  }
  if (fieldCount != columnCount_) {
    DataSetError error;
    error.kind = DataSetError::Kind::kRaggedLine;
    error.line = lineNumber_;
    error.found = fieldCount;
    error.expected = columnCount_;
    error.referenceLine = firstDataLine_;
    result_.error = std::move(error);
    return false;
  }
  if (!appendPoint(fieldCount)) {
    return false;
  }
  values_.insert(values_.end(), row_.begin(), row_.end());
  return true;
}

// Counts one more point of `fieldCount` fields, or refuses it when the indices cannot hold
// it.
bool TextDataSetRules::appendPoint(int64_t fieldCount) {
  if (pointCount_ == kIndexLimit || fieldCount > kIndexLimit) {
    DataSetError error;
    error.kind = DataSetError::Kind::kTooLarge;
    error.line = lineNumber_;
    error.found = pointCount_ + 1;
    error.expected = fieldCount;
    result_.error = std::move(error);
    return false;
  }
  ++pointCount_;
  return true;
}

bool TextDataSetRules::readDataLineQuickly(std::string_view line) {
  // The first data line sets the column count (and may follow a header); the last point
  // the indices hold is refused by readLine.
  if (pointCount_ == 0 || pointCount_ == kIndexLimit ||
      !convertCommonDataLine(line, columnCount_, values_)) {
    return false;
  }
  ++lineNumber_;
  ++pointCount_;
  return true;
}

bool TextDataSetRules::readLines(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t lineEnd = lines.find('\n');
    const std::string_view line = lines.substr(0, lineEnd);
    if (!readDataLineQuickly(line) && !readLine(line)) {
      return false;
    }
    lines.remove_prefix(lineEnd == std::string_view::npos ? lines.size() : lineEnd + 1);
  }
  return true;
}

bool TextDataSetRules::readLinesInParallel(std::string_view lines, int threads) {
  // Every point the lines can hold must fit the indices: one at least per two bytes.
  if (pointCount_ == 0 || threads < 2 ||
      pointCount_ + static_cast<int64_t>(lines.size() / 2) + 1 >= kIndexLimit) {
    return readLines(lines);
  }
  // Parts of about equal size, each of whole lines.
  const auto partCount = static_cast<std::size_t>(threads);
  std::vector<std::size_t> bounds(partCount + 1, lines.size());
  bounds[0] = 0;
  for (std::size_t k = 1; k < partCount; ++k) {
    const std::size_t lineFeed =
        lines.find('\n', std::max(bounds[k - 1], k * lines.size() / partCount));
    bounds[k] = lineFeed == std::string_view::npos ? lines.size() : lineFeed + 1;
  }
  // The parts' values are kept from block to block, so that their memory is touched once.
  std::vector<std::vector<double>>& partValues = partValues_;
  partValues.resize(partCount);
  for (std::vector<double>& values : partValues) {
    values.clear();
  }
  std::vector<CommonLines> taken(partCount);
  bool outOfMemory = false;
#pragma omp parallel for num_threads(threads) schedule(static, 1)
  for (std::size_t k = 0; k < partCount; ++k) {
    try {
      // Filled through a vector of the thread's own: the parts' vectors lie side by side,
      // and every value added would write to their shared cache line.
      std::vector<double> values;
      values.swap(partValues[k]);
      taken[k] = convertCommonDataLines(lines.substr(bounds[k], bounds[k + 1] - bounds[k]),
                                        columnCount_, values);
      values.swap(partValues[k]);
    } catch (const std::bad_alloc&) {
#pragma omp atomic write
      outOfMemory = true;
    }
  }
  if (outOfMemory) {
    throw std::bad_alloc();
  }
  // In order: whatever a part did not take goes through every rule, as the lines would in
  // sequence, and a refusal there ends the reading before any later part counts.
  for (std::size_t k = 0; k < partCount; ++k) {
    values_.insert(values_.end(), partValues[k].begin(), partValues[k].end());
    lineNumber_ += taken[k].lines;
    pointCount_ += taken[k].lines;
    const std::size_t rest = bounds[k] + taken[k].bytes;
    if (!readLines(lines.substr(rest, bounds[k + 1] - rest))) {
      return false;
    }
  }
  return true;
}

void TextDataSetRules::finish(bool readFailed) {
  if (readFailed) {
    DataSetError error;
    error.kind = DataSetError::Kind::kReadError;
    error.line = lineOpen_ ? lineNumber_ : lineNumber_ + 1;
    result_.error = std::move(error);
    return;
  }
  // No data line at all is refused whatever the minimum.
  if (pointCount_ == 0 || pointCount_ < minimumPoints_) {
    DataSetError error;
    error.kind = pointCount_ == 0 ? DataSetError::Kind::kNoData : DataSetError::Kind::kTooFewPoints;
    error.found = pointCount_;
    error.needed = minimumPoints_;
    result_.error = std::move(error);
    return;
  }
  PointMatrix& points = result_.dataSet.points;
  points.rows = static_cast<int32_t>(pointCount_);
  points.cols = static_cast<int32_t>(columnCount_);
  points.values = std::move(values_);
}

// A line longer than a block, taken in pieces as they arrive and handed to the rules field
// by field, as splitFields would cut the whole line: a field up to kHeldFieldBytes is held,
// a longer one only as its first bytes, its size and the number syntax read so far
// (DecimalNumberScanner, whose bounded form converts to the whole field's double). So the
// line costs a bounded amount of memory whatever its length, and a field that refuses the
// data set is refused as soon as it ends, without reading the rest of the line.
class LongLine {
 public:
  explicit LongLine(TextDataSetRules& rules)
      : rules_(rules), byteOrderMarkDue_(rules.firstLineNext()) {
    rules_.beginLine();
  }

  // The next bytes of the line (no line feed among them). False once the data set is
  // refused.
  bool feed(std::string_view bytes) {
    if (byteOrderMarkDue_) {
      // The first piece is a whole block: the mark, if there is one, lies wholly in it.
      byteOrderMarkDue_ = false;
      constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
      if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bytes.remove_prefix(kByteOrderMark.size());
      }
    }
    std::size_t pos = 0;
    while (pos < bytes.size() && !comment_) {
      if (inField_) {
        std::size_t end = pos;
        while (end < bytes.size() && !isBlank(bytes[end]) && !isDelimiter(bytes[end])) {
          ++end;
        }
        appendToField(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < bytes.size() && !endField()) {
          return false;
        }
        continue;
      }
      const char c = bytes[pos];
      if (isBlank(c)) {
        ++pos;
        continue;
      }
      if (!started_) {
        started_ = true;
        comment_ = c == '#';
        if (comment_) {
          break;
        }
      }
      if (isDelimiter(c)) {
        rules_.noteDelimiter(c);
        if (fieldDue_ && !addEmptyField()) {
          return false;
        }
        fieldDue_ = true;
        ++pos;
        continue;
      }
      inField_ = true;
      held_.clear();
      long_ = false;
    }
    return rules_.addLineBytes(bytes.size(), inField_ && long_ && scanner_.broken());
  }

  // The end of the line. False when the data set is refused.
  bool finish() {
    if (inField_ && !endField()) {
      return false;
    }
    // A delimiter ends the line: an empty field.
    if (fieldDue_ && fieldCount_ > 0 && !addEmptyField()) {
      return false;
    }
    return rules_.endLine(fieldCount_);
  }

 private:
  void appendToField(std::string_view bytes) {
    if (!long_ && held_.size() + bytes.size() <= kHeldFieldBytes) {
      held_.append(bytes);
      return;
    }
    if (!long_) {
      long_ = true;
      scanner_.reset();
      scanner_.feed(held_);
      found_ = FoundText::of(held_);
      held_.clear();
    }
    found_.append(bytes);
    if (!scanner_.broken()) {
      scanner_.feed(bytes);
    }
  }

  bool endField() {
    inField_ = false;
    fieldDue_ = false;
    ++fieldCount_;
    if (long_) {
      NumberReading reading;  // not a number once the syntax broke
      if (!scanner_.broken()) {
        reading = scanner_.finish();
      }
      return rules_.addField(found_, reading, false);
    }
    return rules_.addField(FoundText::of(held_), readDecimalNumber(held_), false,
                           joinsNumbers(held_));
  }

  bool addEmptyField() {
    ++fieldCount_;
    return rules_.addField(FoundText{}, NumberReading{}, true);
  }

  TextDataSetRules& rules_;
  bool byteOrderMarkDue_;
  bool started_ = false;  // a byte other than a blank has come
  bool comment_ = false;  // that byte was '#': the rest is ignored
  bool fieldDue_ = true;  // as in splitFields
  bool inField_ = false;
  bool long_ = false;  // the field has outgrown held_
  std::string held_;
  FoundText found_;
  DecimalNumberScanner scanner_;
  int64_t fieldCount_ = 0;
};

}  // namespace

// Reads complete lines out of blocks of the input and hands them to the rules. A line that
// does not fit in the block makes the block grow up to the full block size; a line longer
// than that is taken in pieces (LongLine), never held whole: the rules see the same lines
// either way, as the line-by-line reader gives them.
void readTextDataSet(InputBlocks& input, std::vector<char> block, std::size_t held, int threads,
                     DataSetResult& result, int32_t minimumPoints) {
  // With more threads each block is cut into parts of about a block each.
  const std::size_t blockBytes = kTextBlockBytes * static_cast<std::size_t>(std::max(1, threads));
  TextDataSetRules rules(result, minimumPoints);
  // The bytes the input still holds, when it tells (a file, a string): the values are given
  // room once the first data line shows how many bytes a point takes.
  const uint64_t inputBytes = held + static_cast<uint64_t>(input.availableHint());
  bool reserved = false;
  const auto reserveFor = [&](std::size_t firstDataLineBytes) {
    reserved = true;
    // A quarter more than the first line's length predicts, in case later lines are
    // shorter; beyond that the values grow as usual.
    const uint64_t points = inputBytes / (firstDataLineBytes + 1);
    const uint64_t values = (points + points / 4 + 16) * static_cast<uint64_t>(rules.columnCount());
    rules.reserveValues(static_cast<std::size_t>(std::min<uint64_t>(values, inputBytes)));
  };
  // Bytes before block[searched] hold no line feed: a long line is searched only once.
  std::size_t searched = 0;
  for (;;) {
    const char* const begin = block.data();
    const char* lineStart = begin;
    const char* const end = begin + held;
    const char* searchFrom = begin + searched;
    while (const void* found =
               std::memchr(searchFrom, '\n', static_cast<std::size_t>(end - searchFrom))) {
      const auto* lineEnd = static_cast<const char*>(found);
      const std::string_view line(lineStart, static_cast<std::size_t>(lineEnd - lineStart));
      if (!rules.readDataLineQuickly(line) && !rules.readLine(line)) {
        return;
      }
      if (!reserved && rules.pointCount() == 1) {
        reserveFor(line.size());
      }
      lineStart = lineEnd + 1;
      searchFrom = lineStart;
      if (threads > 1 && rules.pointCount() > 0) {
        // The column count is known: the block's other whole lines go in parallel.
        const char* lastLineEnd = end;
        while (lastLineEnd > lineStart && lastLineEnd[-1] != '\n') {
          --lastLineEnd;
        }
        if (!rules.readLinesInParallel(
                std::string_view(lineStart, static_cast<std::size_t>(lastLineEnd - lineStart)),
                threads)) {
          return;
        }
        lineStart = lastLineEnd;
        break;
      }
    }
    // The unfinished line moves to the front; the next block is read behind it.
    held = static_cast<std::size_t>(end - lineStart);
    std::memmove(block.data(), lineStart, held);
    searched = held;
    if (held == block.size() && block.size() >= blockBytes) {
      LongLine line(rules);
      bool going = line.feed(std::string_view(block.data(), held));
      held = 0;
      bool lineEnded = false;
      while (going) {
        const std::size_t got = input.take(block.data(), block.size());
        if (got == 0) {
          break;
        }
        const void* found = std::memchr(block.data(), '\n', got);
        if (found == nullptr) {
          going = line.feed(std::string_view(block.data(), got));
          continue;
        }
        const auto lineBytes =
            static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
        going = line.feed(std::string_view(block.data(), lineBytes));
        held = got - lineBytes - 1;
        std::memmove(block.data(), block.data() + lineBytes + 1, held);
        lineEnded = true;
        break;
      }
      if (!going) {
        return;
      }
      if (!lineEnded && input.failed()) {
        rules.finish(
            true);  // the line read up to the failure is not taken, as std::getline drops it
        return;
      }
      if (!line.finish()) {
        return;
      }
      if (!lineEnded) {
        rules.finish(false);  // the line was the last one, without a line feed
        return;
      }
      searched = 0;
      continue;
    }
    if (held == block.size()) {
      block.resize(2 * block.size());
    } else if (block.size() < blockBytes && 2 * held >= block.size()) {
      // A block made small for a small input grows back when the input goes on.
      block.resize(std::min(2 * block.size(), blockBytes));
    }
    const std::size_t got = input.take(block.data() + held, block.size() - held);
    if (got == 0) {
      break;
    }
    held += got;
  }
  if (input.failed()) {
    rules.finish(true);
    return;
  }
  // The last line may end without a line feed; an empty rest is no line.
  if (held > 0) {
    const std::string_view line(block.data(), held);
    if (!rules.readDataLineQuickly(line) && !rules.readLine(line)) {
      return;
    }
  }
  rules.finish(false);
}

DataSetResult readDataSetLineByLine(std::istream& in, int32_t minimumPoints) {
  DataSetResult result;
  TextDataSetRules rules(result, minimumPoints);
  std::string line;
  while (std::getline(in, line)) {
    if (!rules.readLine(line)) {
      return result;
    }
  }
  rules.finish(in.bad());
  return result;
}

}  // namespace aor::general
