/*
 * Turns the error record of a refused data set into one line of text for the user. The message
 * starts with the display name, then a switch on the error's kind appends the rest from the fields
 * that this kind fills. A field can mean something else under another kind, so the reader that
 * sets an error and the case that prints it must agree.
 */
#include "io/data_set_result.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace aor::general {

namespace {

// Bytes in a field that is no number which suggest another format's separator between
// numbers (kOtherSeparators of the text reader): the refusal names the separators there are.
constexpr const char* kSeparatorHintBytes = "|:";

}  // namespace

std::string describeDataSetError(const DataSetError& error, std::string_view displayName) {
  std::string message = std::string(displayName) + ": ";
  // Appended just by the three field errors; the other kinds word their own position, as `line` or
  // `column` may be 0 or count something else there.
  const std::string place =
      "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": ";
  const auto shown = [&error] { return error.field.render(); };
  switch (error.kind) {
    case DataSetError::Kind::kNotANumber:
      message += place + shown() + " is not a decimal number";
      // Only the head is searched: 1|2|3 gets the hint, but a separator past a long field's first
      // 40 bytes does not.
      if (error.field.head.find_first_of(kSeparatorHintBytes) != std::string::npos) {
        message += " (numbers are separated by blanks, tabs, commas or semicolons)";
      }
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
                 "; at least " + std::to_string(error.needed) +
                 (error.needed == 1 ? " is needed" : " are needed");
      break;
    case DataSetError::Kind::kTooLarge:
      message += "line " + std::to_string(error.line) + ": more than " +
                 std::to_string(std::numeric_limits<int32_t>::max()) +
                 " points or columns are not supported";
      break;
    case DataSetError::Kind::kReadError:
      message += "read error at line " + std::to_string(error.line);
      break;
    case DataSetError::Kind::kNpyRefused:
      message += ".npy file: " + error.reason;
      break;
    case DataSetError::Kind::kHeaderTooLong:
      // `expected` is a limit in bytes here, not a number of fields.
      message += "line " + std::to_string(error.line) +
                 ": a first line of names (a header) longer than " +
                 std::to_string(error.expected) + " bytes is not supported";
      break;
    case DataSetError::Kind::kNotFinite:
      // Array row 4, column 0 gives "point 5, coordinate 1". The head needs no quotes or cut: the
      // .npy reader sets it to NaN, infinity or -infinity.
      message += "point " + std::to_string(error.line) + ", coordinate " +
                 std::to_string(error.column) + " is " + error.field.head +
                 "; every value must be a finite number";
      break;
  }
  // Without a default in the switch, a new kind that gets no case yields just the name and a
  // colon.
  return message;
}

}  // namespace aor::general
