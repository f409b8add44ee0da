/*
 * Turns lines of numeric text into one flat, row-by-row array of doubles, or into an error that
 * can be rendered as a message. Each line that is neither blank nor a comment is split into text
 * fields, and the first such line may be taken as a header. The others are parsed field by field
 * and appended only once the whole line has passed its checks. Reading stops at the first error,
 * and the points are filled in only after the stream has ended and the point count has been
 * accepted.
 */
#include "general/data_set.h"

#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "driver/number_syntax.h"

namespace aor::general {

namespace {

// Carriage return counts as a blank, so a line ending in CR LF leaves no stray character on its
// last field.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isDelimiter(char c) {
  return c == ',' || c == ';';
}

// The text is a view into the line being split, so it holds only until that string is changed or
// read into again.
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
      // With "1, ,2" the first comma follows a field and only sets the flag; the second finds it
      // still set and adds an empty field, giving three fields. In "1 2" the blank alone
      // separates, so no empty field arises.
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
  // "1," gives two fields, the second empty. The check on fields keeps a blank line, where the
  // flag still has its starting value, from yielding one.
  if (fieldDue && !fields.empty()) {
    fields.push_back(Field{});  // a delimiter ends the line
  }
  return fields;
}

// The blank test must come first, since it guards the access to line[pos]. A '#' starts a comment
// only as the first non-blank character; later in a line it is ordinary field text.
bool isSkipped(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && isBlank(line[pos])) {
    ++pos;
  }
  return pos == line.size() || line[pos] == '#';
}

// The column is the field's one-based position, not a character offset: in "1, x" the field "x" is
// column 2.
DataSetError fieldError(DataSetError::Kind kind, std::string_view text, int64_t line,
                        std::size_t fieldIndex) {
  DataSetError error;
  error.kind = kind;
  error.line = line;
  error.column = static_cast<int64_t>(fieldIndex) + 1;
  error.field = FoundText::of(text);
  return error;
}

// A header has at least one field that is neither empty nor a number. The syntax decides,
// not the value: a first line "1e999,2" is data (and refused as out of range), not names.
bool looksLikeHeader(const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    if (!field.text.empty() && !hasDecimalNumberSyntax(field.text)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void skipByteOrderMark(std::string& firstLine) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  // substr shortens its count to what is there, so a line of fewer than three bytes simply
  // compares unequal.
  if (std::string_view(firstLine).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    firstLine.erase(0, kByteOrderMark.size());
  }
}

DataSetResult readDataSet(std::istream& in) {
  DataSetResult result;
  std::vector<double> values;
  std::vector<double> row;
  int64_t pointCount = 0;
  int64_t columnCount = 0;
  int64_t firstDataLine = 0;
  bool headerChecked = false;
  int64_t lineNumber = 0;
  std::string line;
  constexpr auto kIndexLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max());

  while (std::getline(in, line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      skipByteOrderMark(line);
    }
    if (isSkipped(line)) {
      continue;
    }
    const std::vector<Field> fields = splitFields(line);
    if (!headerChecked) {
      // Set before the test, so only the first line that is not skipped can be a header. A later
      // line of names is refused as not a number.
      headerChecked = true;
      if (looksLikeHeader(fields)) {
        result.dataSet.headerLine = lineNumber;
        continue;
      }
    }
    const auto fieldCount = static_cast<int64_t>(fields.size());
    // The count is still 0 only at the first data line, because an accepted line raises it and a
    // refused one returns. That line fixes the width for the rest.
    if (pointCount == 0) {
      columnCount = fieldCount;
      firstDataLine = lineNumber;
    }
    row.clear();
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const std::string_view text = fields[f].text;
      if (text.empty()) {
        result.error = fieldError(DataSetError::Kind::kEmptyField, text, lineNumber, f);
        return result;
      }
      const NumberReading reading = readDecimalNumber(text);
      if (reading.kind != NumberKind::kValue) {
        const auto kind = reading.kind == NumberKind::kOutOfRange ? DataSetError::Kind::kOutOfRange
                                                                  : DataSetError::Kind::kNotANumber;
        result.error = fieldError(kind, text, lineNumber, f);
        return result;
      }
      row.push_back(reading.value);
    }
    // A bad field is reported before a wrong field count: it is the more specific finding.
    if (fieldCount != columnCount) {
      DataSetError error;
      error.kind = DataSetError::Kind::kRaggedLine;
      error.line = lineNumber;
      error.found = fieldCount;
      error.expected = columnCount;
      error.referenceLine = firstDataLine;
      result.error = std::move(error);
      return result;
    }
    // Tested before the line is stored, so both counts fit in int32_t when they are narrowed at
    // the end.
    if (pointCount == kIndexLimit || columnCount > kIndexLimit) {
      DataSetError error;
      error.kind = DataSetError::Kind::kTooLarge;
      error.line = lineNumber;
      error.found = pointCount + 1;
      error.expected = columnCount;
      result.error = std::move(error);
      return result;
    }
    // Coordinate j of point i lands at index i * columnCount + j, which relies on the equal widths
    // checked above.
    values.insert(values.end(), row.begin(), row.end());
    ++pointCount;
  }
  // getline also ends the loop at a normal end of input, so only the bad bit marks a read error.
  // It is tested before the point count, or a broken stream could pass for a short or complete
  // data set. The line named is the one after the last line read.
  if (in.bad()) {
    DataSetError error;
    error.kind = DataSetError::Kind::kReadError;
    error.line = lineNumber + 1;
    result.error = std::move(error);
    return result;
  }
  if (pointCount < kMinimumPointCount) {
    DataSetError error;
    error.kind = pointCount == 0 ? DataSetError::Kind::kNoData : DataSetError::Kind::kTooFewPoints;
    error.found = pointCount;
    result.error = std::move(error);
    return result;
  }
  // Reached only on success: after an error the points keep their initial state, though headerLine
  // may already be set.
  PointMatrix& points = result.dataSet.points;
  points.rows = static_cast<int32_t>(pointCount);
  points.cols = static_cast<int32_t>(columnCount);
  points.values = std::move(values);
  return result;
}

// Builds one message from the display name and the members that the error's kind fills in. The
// place prefix is built for every kind but used only for the three that concern a single field;
// the others name a line, a count or neither.
std::string describeDataSetError(const DataSetError& error, std::string_view displayName) {
  std::string message = std::string(displayName) + ": ";
  const std::string place =
      "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": ";
  const auto shown = [&error] { return error.field.render(); };
  switch (error.kind) {
    case DataSetError::Kind::kNotANumber:
      message += place + shown() + " is not a decimal number";
      break;
    case DataSetError::Kind::kOutOfRange:
      message += place + shown() + " is outside the double range";
      break;
    case DataSetError::Kind::kEmptyField:
      message += place + "empty field (nothing before or after a comma or semicolon)";
      break;
    case DataSetError::Kind::kRaggedLine:
      message += "line " + std::to_string(error.line) + " has " + std::to_string(error.found) +
                 (error.found == 1 ? " column" : " columns") + ", but line " +
                 std::to_string(error.referenceLine) + " (the first data line) has " +
                 std::to_string(error.expected);
      break;
    case DataSetError::Kind::kNoData:
      message += "no data lines (only blank lines, comments or a header)";
      break;
    case DataSetError::Kind::kTooFewPoints:
      message += std::to_string(error.found) + (error.found == 1 ? " point" : " points") +
                 "; at least " + std::to_string(kMinimumPointCount) + " are needed";
      break;
    case DataSetError::Kind::kTooLarge:
      message += "line " + std::to_string(error.line) + ": more than " +
                 std::to_string(std::numeric_limits<int32_t>::max()) +
                 " points or columns are not supported";
      break;
    case DataSetError::Kind::kReadError:
      message += "read error at line " + std::to_string(error.line);
      break;
  }
  return message;
}

}  // namespace aor::general
