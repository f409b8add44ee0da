// Text data sets: one point per line, the fields separated by blanks, commas or semicolons.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "io/data_set_result.h"
#include "io/input_blocks.h"

namespace aor::general {

// Blocks of text are read this many bytes at a time, per thread.
inline constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;

// The longest header line (a first line of names) that is skipped: a longer one is refused as
// soon as it has been read that far, so that a line of any length (a gzip bomb of one line,
// say) costs no more than this to refuse.
inline constexpr std::size_t kMaximumHeaderLineBytes = std::size_t{16} << 20;

// Bytes that separate numbers in other formats but not here ("1|2"): a first line whose
// fields join numbers by one of them is read as data, and refused naming the separators,
// rather than skipped as a header.
inline constexpr std::string_view kOtherSeparators = "|:";

// Reads a text data set. A UTF-8 byte-order mark (EF BB BF) at the very start is skipped.
// Lines are separated by line feeds (a carriage return before one is a separator like any
// other blank). Blank lines and lines whose first non-blank byte is '#' are skipped. Fields
// are separated by runs of blanks (space, tab, carriage return, vertical tab, form feed) or
// by one comma or semicolon with optional blanks around it; a comma or semicolon with no
// field before or after it is an empty field and refused. The first remaining line is a
// header of names, and skipped, when one of its fields is not empty, not a number and not
// numbers joined by one of kOtherSeparators, and refused when it is longer than
// kMaximumHeaderLineBytes; from then on every field must be one whole number
// (parseDecimalNumber) and every data line must have as many fields as the first one. A first
// data line with both commas and semicolons is noted (DataSet::mixedDelimiterLine). At least
// `minimumPoints` data lines are needed, and always one.
//
// The input's first `held` bytes have already been taken into the front of `block`, whose
// size is that of the first block read. Text is read in blocks of kTextBlockBytes and its
// common lines are converted in one pass, on `threads` threads at once (a block of
// kTextBlockBytes each) after the first data line; the result, refusals included, is
// readDataSetLineByLine's for any number of threads.
void readTextDataSet(InputBlocks& input, std::vector<char> block, std::size_t held, int threads,
                     DataSetResult& result, int32_t minimumPoints = kMinimumPointCount);

// The text rules above applied to the stream one std::getline at a time: the
// straightforward form of readTextDataSet, against which it is tested and measured.
DataSetResult readDataSetLineByLine(std::istream& in, int32_t minimumPoints = kMinimumPointCount);

// Removes a UTF-8 byte-order mark (EF BB BF) from the start of a file's first line.
void skipByteOrderMark(std::string& firstLine);

}  // namespace aor::general
