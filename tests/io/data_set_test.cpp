// Reading data sets of any size: separators, header, comments and the refusals.
#include "io/data_set.h"
#include "io/text_data_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace aor::general {
namespace {

using Kind = DataSetError::Kind;

// A test name from a case's description.
template <class Info>
std::string caseName(const Info& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

DataSetResult read(const std::string& text) {
  std::istringstream in(text);
  return readDataSet(in);
}

struct AcceptedCase {
  const char* name;
  const char* text;
  int32_t rows;
  int32_t cols;
  std::vector<double> values;
  int64_t headerLine;  // 0: no header
};

const std::vector<double> kOneToSix = {1, 2, 3, 4, 5, 6};

const AcceptedCase kAccepted[] = {
    {"blanks", "1 2\n3 4\n5 6\n", 3, 2, kOneToSix, 0},
    {"runs of blanks and tabs", "  1 \t 2\t\n3\t\t4\n 5   6", 3, 2, kOneToSix, 0},
    {"commas", "1,2\n3,4\n5,6\n", 3, 2, kOneToSix, 0},
    {"semicolons with blanks around", "1 ; 2\n3;4\n5 ;\t6\n", 3, 2, kOneToSix, 0},
    {"CRLF line ends", "1, 2\r\n3 ,4\r\n5,6\r\n", 3, 2, kOneToSix, 0},
    {"no line feed at the end", "1 2\n3 4\n5 6", 3, 2, kOneToSix, 0},
    {"comments and blank lines", "# made by hand\n\n1 2\n  # indented\n3 4\n \t\n5 6\n\n", 3, 2,
     kOneToSix, 0},
    {"header of names", "x,y\n1,2\n3,4\n5,6\n", 3, 2, kOneToSix, 1},
    {"header after a comment", "# c\nheight width\n1 2\n3 4\n5 6\n", 3, 2, kOneToSix, 2},
    {"header with an empty index name", ",a\n1,2\n3,4\n5,6\n", 3, 2, kOneToSix, 1},
    {"header with names and numbers", "id 2\n1 2\n3 4\n5 6\n", 3, 2, kOneToSix, 1},
    {"number forms", "+1 -2.5\n.5 1e3\n-0 2E-2\n", 3, 2, {1, -2.5, 0.5, 1000, -0.0, 0.02}, 0},
    {"one column", "7\n8\n9\n", 3, 1, {7, 8, 9}, 0},
    // A byte-order mark is no part of the first field: the first line stays data.
    {"byte order mark before numbers",
     "\xef\xbb\xbf"
     "1,2\n3,4\n5,6\n",
     3, 2, kOneToSix, 0},
    {"byte order mark before a header", "\xef\xbb\xbfx,y\n1,2\n3,4\n5,6\n", 3, 2, kOneToSix, 1},
    {"byte order mark before a comment", "\xef\xbb\xbf# c\n1 2\n3 4\n5 6\n", 3, 2, kOneToSix, 0},
    // A field beyond the double range has the number syntax, so it makes no header; a name
    // beside it does.
    {"name beside a number beyond the range", "x,1e999\n1,2\n3,4\n5,6\n", 3, 2, kOneToSix, 1},
    // Names joined by another format's separator are still names.
    {"names joined by a pipe", "a|b\n1 2\n3 4\n5 6\n", 3, 2, kOneToSix, 1},
    {"a name and numbers joined by colons", "x:1:2\n1 2\n3 4\n5 6\n", 3, 2, kOneToSix, 1},
};

class AcceptedDataSet : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedDataSet, GivesThePointsRowByRow) {
  const AcceptedCase& c = GetParam();
  const DataSetResult result = read(c.text);
  ASSERT_FALSE(result.error) << describeDataSetError(*result.error, "input");
  EXPECT_EQ(result.dataSet.points.rows, c.rows);
  EXPECT_EQ(result.dataSet.points.cols, c.cols);
  EXPECT_EQ(result.dataSet.points.values, c.values);
  EXPECT_EQ(result.dataSet.headerLine.value_or(0), c.headerLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedDataSet, ::testing::ValuesIn(kAccepted),
                         caseName<::testing::TestParamInfo<AcceptedCase>>);

struct RefusedCase {
  const char* name;
  const char* text;
  Kind kind;
  // The whole message for a data set called "points.csv".
  const char* message;
};

const RefusedCase kRefused[] = {
    {"word in a data line", "1 2\n3 x4\n5 6\n", Kind::kNotANumber,
     "points.csv: line 2, column 2: \"x4\" is not a decimal number"},
    {"word after a header", "a,b\n1,2\n3,b\n", Kind::kNotANumber,
     "points.csv: line 3, column 2: \"b\" is not a decimal number"},
    {"nan is not a number", "1 2\nnan 4\n5 6\n", Kind::kNotANumber,
     "points.csv: line 2, column 1: \"nan\" is not a decimal number"},
    {"control bytes are escaped", "1 2\n3 4\x01\n5 6\n", Kind::kNotANumber,
     "points.csv: line 2, column 2: \"4\\x01\" is not a decimal number"},
    {"beyond the double range", "1 2\n3 1e999\n5 6\n", Kind::kOutOfRange,
     "points.csv: line 2, column 2: \"1e999\" is outside the double range"},
    {"first line beyond the double range", "1e999,2\n3,4\n5,6\n7,8\n", Kind::kOutOfRange,
     "points.csv: line 1, column 1: \"1e999\" is outside the double range"},
    {"first line below the double range", "2,-1e999\n3,4\n5,6\n7,8\n", Kind::kOutOfRange,
     "points.csv: line 1, column 2: \"-1e999\" is outside the double range"},
    {"byte order mark on a later line",
     "1\n\xef\xbb\xbf"
     "2\n3\n",
     Kind::kNotANumber,
     "points.csv: line 2, column 1: \"\\xef\\xbb\\xbf2\" is not a decimal number"},
    {"two commas", "1,2\n3,,4\n", Kind::kEmptyField,
     "points.csv: line 2, column 2: empty field (nothing before or after a comma or "
     "semicolon)"},
    {"comma at the end", "1,2\n3,4,\n", Kind::kEmptyField,
     "points.csv: line 2, column 3: empty field (nothing before or after a comma or "
     "semicolon)"},
    {"comma at the start of the first line", ",1,2\n3,4\n", Kind::kEmptyField,
     "points.csv: line 1, column 1: empty field (nothing before or after a comma or "
     "semicolon)"},
    {"longer line", "# c\n1 2\n3 4 5\n6 7\n", Kind::kRaggedLine,
     "points.csv: line 3 has 3 columns, but line 2 (the first data line) has 2"},
    {"shorter line after a header", "a b c\n1 2 3\n\n4 5 6\n7\n", Kind::kRaggedLine,
     "points.csv: line 5 has 1 column, but line 2 (the first data line) has 3"},
    {"empty input", "", Kind::kNoData,
     "points.csv: no data lines (only blank lines, comments or a header)"},
    {"comments only", "# a\n\n  # b\n", Kind::kNoData,
     "points.csv: no data lines (only blank lines, comments or a header)"},
    {"header only", "x,y\n", Kind::kNoData,
     "points.csv: no data lines (only blank lines, comments or a header)"},
    {"two points", "x y\n1 2\n3 4\n", Kind::kTooFewPoints,
     "points.csv: 2 points; at least 3 are needed"},
    {"one point", "1 2\n", Kind::kTooFewPoints, "points.csv: 1 point; at least 3 are needed"},
    // Numbers joined by a separator of other formats make no header: the first line is
    // refused, naming the separators there are.
    {"numbers joined by pipes on the first line", "1|2\n3|4\n5|6\n", Kind::kNotANumber,
     "points.csv: line 1, column 1: \"1|2\" is not a decimal number (numbers are separated by "
     "blanks, tabs, commas or semicolons)"},
    {"numbers joined by colons after a header", "a b\n1:2:3\n", Kind::kNotANumber,
     "points.csv: line 2, column 1: \"1:2:3\" is not a decimal number (numbers are separated "
     "by blanks, tabs, commas or semicolons)"},
};

class RefusedDataSet : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDataSet, SaysWhereAndWhat) {
  const RefusedCase& c = GetParam();
  const DataSetResult result = read(c.text);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, c.kind);
  EXPECT_EQ(describeDataSetError(*result.error, "points.csv"), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDataSet, ::testing::ValuesIn(kRefused),
                         caseName<::testing::TestParamInfo<RefusedCase>>);

// The fewest points is the reader's to say (new points against a reference set may be one);
// no data line is refused whatever it is. The block and line-by-line readers agree.
struct MinimumCase {
  const char* name;
  const char* text;
  int32_t minimum;
  const char* message;  // nullptr: accepted, with the text's two columns
};

const MinimumCase kMinimumCases[] = {
    {"one point of one", "x y\n1 2\n", 1, nullptr},
    {"two points of two", "1 2\n3 4\n", 2, nullptr},
    {"one point of two", "1 2\n", 2, "in: 1 point; at least 2 are needed"},
    {"nothing of one", "# none\n", 1, "in: no data lines (only blank lines, comments or a header)"},
    {"header only of one", "x y\n", 1,
     "in: no data lines (only blank lines, comments or a header)"},
};

TEST(DataSetMinimum, IsTheReadersAndNoDataIsAlwaysRefused) {
  for (const MinimumCase& c : kMinimumCases) {
    std::istringstream lineInput(c.text);
    const DataSetResult byLine = readDataSetLineByLine(lineInput, c.minimum);
    for (const int threads : {1, 3}) {
      std::istringstream blockInput(c.text);
      const DataSetResult found = readDataSet(blockInput, threads, c.minimum);
      ASSERT_EQ(found.error.has_value(), c.message != nullptr) << c.name;
      ASSERT_EQ(byLine.error.has_value(), c.message != nullptr) << c.name;
      if (c.message != nullptr) {
        EXPECT_EQ(describeDataSetError(*found.error, "in"), c.message) << c.name;
        EXPECT_EQ(describeDataSetError(*byLine.error, "in"), c.message) << c.name;
      } else {
        EXPECT_EQ(found.dataSet.points.rows, c.minimum) << c.name;
        EXPECT_EQ(found.dataSet.points.cols, 2) << c.name;
        EXPECT_EQ(found.dataSet.points.values, byLine.dataSet.points.values) << c.name;
      }
    }
  }
}

TEST(DataSetError, LongFieldIsCutAndItsSizeGiven) {
  const std::string field(100, 'z');
  const DataSetResult result = read("1\n" + field + "\n3\n");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(describeDataSetError(*result.error, "in"),
            "in: line 2, column 1: \"" + std::string(kFoundTextLimit, 'z') +
                "\"... (100 bytes) is not a decimal number");
}

// A buffer that delivers its text and then fails, as a disk read error would.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("device failure"); }

 private:
  std::string text_;
};

TEST(DataSetError, ReadFailureIsNotTakenForTheEnd) {
  // The failure comes while line 4 is read.
  FailingBuffer buffer("1 2\n3 4\n5 6\n7 8");
  std::istream in(&buffer);
  const DataSetResult result = readDataSet(in);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, Kind::kReadError);
  EXPECT_EQ(describeDataSetError(*result.error, "in"), "in: read error at line 4");
}

// The block reader against the line-by-line one on inputs that reach past one block, lines
// that the quick conversion declines, and refusals far into the input: the same points to
// the bit, or the same refusal.
struct LargeCase {
  const char* name;
  std::string text;
};

// A header, then `points` lines of `cols` numbers in the forms that the quick conversion
// takes by its exact products and by from_chars (long mantissas, exponents beyond 22, more
// than 2^53), separated in every accepted way, with now and then a line that it leaves to
// the full rules (a comment, a blank line, a value that underflows); `extra(p)` is
// appended to line p.
std::string largeText(int points, int cols, std::string (*extra)(int) = nullptr) {
  const char* const forms[] = {"-1.25",
                               "0.1",
                               "+7",
                               "-0.000123456789",
                               "-0",
                               "3.5e+22",
                               "1e23",
                               "9007199254740993",
                               "0.30000000000000004440892098500626161694526672363281250001",
                               "12345678.9012345678",
                               ".5",
                               "5.",
                               "2.5E-5"};
  const char* const separators[] = {" ", "\t", ",", " ; ", "  ,"};
  std::string text = "# generated\nname";
  for (int c = 1; c < cols; ++c) {
    text += ",c" + std::to_string(c);
  }
  text += '\n';
  for (int p = 0; p < points; ++p) {
    for (int c = 0; c < cols; ++c) {
      if (c > 0) {
        text += separators[(p + c) % 5];
      }
      // Now and then a value that rounds to zero: the full rules take that line.
      text += p % 97 == 0 && c == 0 ? "-1e-400" : forms[(3 * p + 7 * c) % 13];
    }
    if (extra != nullptr) {
      text += extra(p);
    }
    text += p % 7 == 0 ? "\r\n" : "\n";
    if (p % 1000 == 999) {
      text += "\n  # a comment among the data\n";
    }
  }
  return text;
}

const std::size_t kBlock = kTextBlockBytes;

// A number of four blocks: "0.", zeros, then the digits that make it 1.25e-7 once scaled.
std::string longNumber() {
  return "0." + std::string(4 * kBlock, '0') + "125e" + std::to_string(4 * kBlock - 6);
}

// `count` lines of 300000 fields each (1.2 MB a line, with separators of every kind), the
// last one changed by `change`: "drop" leaves out its last field, "bad" spoils one.
std::string wideLines(int count, const std::string& change) {
  const char* const separators[] = {" ", "\t", ",", " ; "};
  std::string text;
  for (int line = 0; line < count; ++line) {
    const int fields = line + 1 == count && change == "drop" ? 299999 : 300000;
    for (int f = 0; f < fields; ++f) {
      if (f > 0) {
        text += separators[(line + f) % 4];
      }
      text += line + 1 == count && change == "bad" && f == 200000 ? "1.5.5"
                                                                  : std::to_string(f % 97 - line);
    }
    text += '\n';
  }
  return text;
}

const LargeCase kLargeCases[] = {
    {"several blocks", largeText(40000, 9)},
    {"no line feed at the end", largeText(30000, 5).substr(0, largeText(30000, 5).size() - 1)},
    {"bad field far into the input",
     largeText(40000, 6, [](int p) { return std::string(p == 35000 ? " x" : ""); })},
    {"ragged line far into the input",
     largeText(40000, 6, [](int p) { return std::string(p == 39000 ? ",1" : ""); })},
    {"empty field far into the input",
     largeText(40000, 6, [](int p) { return std::string(p == 37000 ? ",," : ""); })},
    {"beyond the range far into the input",
     largeText(40000, 6, [](int p) { return std::string(p == 36000 ? " -1e999" : ""); })},
    {"delimiter at the end far into the input",
     largeText(40000, 6, [](int p) { return std::string(p == 36000 ? ";" : ""); })},
    // A line longer than a block makes the block grow.
    {"line longer than a block", "1,2\n3," + std::string(2 * kBlock, '4') + "\n5,6\n"},
    {"header longer than a block", std::string(kBlock + 7, 'h') + "\n1\n2\n3\n"},
    {"bad field longer than a block", "1\n2\n" + std::string(kBlock + 3, '9') + "z\n"},
};

// The same points to the bit, or the same refusal.
void expectSameResult(const DataSetResult& found, const DataSetResult& expected);

class BlocksAgreeWithLines : public ::testing::TestWithParam<LargeCase> {};

TEST_P(BlocksAgreeWithLines, SamePointsOrSameRefusal) {
  const LargeCase& c = GetParam();
  std::istringstream lineInput(c.text);
  const DataSetResult expected = readDataSetLineByLine(lineInput);
  // One thread, and three, whose blocks of three parts put a refusal in any part.
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::istringstream blockInput(c.text);
    expectSameResult(readDataSet(blockInput, threads), expected);
  }
}

void expectSameResult(const DataSetResult& found, const DataSetResult& expected) {
  ASSERT_EQ(found.error.has_value(), expected.error.has_value());
  if (expected.error) {
    EXPECT_EQ(found.error->kind, expected.error->kind);
    EXPECT_EQ(describeDataSetError(*found.error, "in"),
              describeDataSetError(*expected.error, "in"));
    return;
  }
  EXPECT_EQ(found.dataSet.points.rows, expected.dataSet.points.rows);
  EXPECT_EQ(found.dataSet.points.cols, expected.dataSet.points.cols);
  EXPECT_EQ(found.dataSet.headerLine, expected.dataSet.headerLine);
  EXPECT_EQ(found.dataSet.mixedDelimiterLine, expected.dataSet.mixedDelimiterLine);
  const std::vector<double>& a = found.dataSet.points.values;
  const std::vector<double>& b = expected.dataSet.points.values;
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlocksAgreeWithLines, ::testing::ValuesIn(kLargeCases),
                         caseName<::testing::TestParamInfo<LargeCase>>);

// Lines longer than the largest block (that of three threads) are read in pieces, their
// long fields through the scanner: the same points or refusals as whole lines give. The
// inputs are made when the test runs, so that the test program does not hold them all
// (the memory tests measure processes that it starts).
struct LongLineCase {
  const char* name;
  std::string (*text)();
};

const LongLineCase kLongLineCases[] = {
    {"number longer than any block",
     [] { return std::string("1,2\n3," + longNumber() + "\n5,6\n"); }},
    {"number longer than any block at the end without a line feed",
     [] { return std::string("1,2\n3,4\n5," + longNumber()); }},
    {"bad field longer than any block far into its line",
     [] { return std::string("1,2\n3,4\n5," + longNumber() + "x" + std::string(99, '0') + "\n"); }},
    {"long number beyond the double range",
     [] { return std::string("1,2\n3,4\n1" + std::string(4 * kBlock, '0') + ",6\n"); }},
    {"long number beyond the range on a header line",
     [] { return std::string("1" + std::string(4 * kBlock, '0') + ",name\n1,2\n3,4\n5,6\n"); }},
    {"long number beyond the range on the first line",
     [] { return std::string("1" + std::string(4 * kBlock, '0') + ",2\n3,4\n5,6\n"); }},
    {"empty field after a long number",
     [] { return std::string("1,2\n3,4\n" + longNumber() + ",,\n"); }},
    {"empty field before a header name on a long first line",
     [] { return std::string(",," + std::string(4 * kBlock, 'n') + "\n1\n2\n3\n"); }},
    {"delimiter ends a long line",
     [] { return std::string("1,2\n3," + longNumber() + ";\n5,6\n"); }},
    {"comment longer than any block",
     [] { return std::string("  #" + std::string(4 * kBlock, 'c') + "\n1\n2\n3\n"); }},
    {"blank line longer than any block",
     [] { return std::string("1\n" + std::string(4 * kBlock, ' ') + "\n2\n3\n"); }},
    {"byte-order mark and a long header",
     [] { return std::string("\xef\xbb\xbf" + std::string(4 * kBlock, 'h') + "\n1\n2\n3\n"); }},
    {"delimiter first on a long line",
     [] { return std::string("1,2\n3,4\n ;" + longNumber() + "\n"); }},
    {"wide lines of many fields", [] { return std::string(wideLines(4, "")); }},
    {"wide line with one field too few", [] { return std::string(wideLines(4, "drop")); }},
    {"wide line with a bad field", [] { return std::string(wideLines(4, "bad")); }},
    {"numbers joined by a pipe on a long first line",
     [] { return std::string("1|2," + longNumber() + "\n3,4\n5,6\n"); }},
    {"commas and semicolons on a long first data line",
     [] { return std::string("# c\n1,5;" + longNumber() + "\n3,4;5\n6;7,8\n"); }},
    {"header as long as a header may be",
     [] { return std::string(kMaximumHeaderLineBytes, 'h') + "\n1\n2\n3\n"; }},
    {"header a byte longer than a header may be",
     [] { return std::string(kMaximumHeaderLineBytes + 1, 'h') + "\n1\n2\n3\n"; }},
    {"numbers then a name on a line longer than a header may be",
     [] { return std::string(kMaximumHeaderLineBytes, '1') + " x\n1\n2\n3\n"; }},
};

class LongLinesAgreeWithLines : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLinesAgreeWithLines, SamePointsOrSameRefusal) {
  const std::string text = GetParam().text();
  std::istringstream lineInput(text);
  const DataSetResult expected = readDataSetLineByLine(lineInput);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::istringstream blockInput(text);
    expectSameResult(readDataSet(blockInput, threads), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongLinesAgreeWithLines, ::testing::ValuesIn(kLongLineCases),
                         caseName<::testing::TestParamInfo<LongLineCase>>);

// A first data line that separates its fields by both commas and semicolons is read by the
// rules, and noted for the warning: numbers with decimal commas between semicolons.
TEST(DataSetDelimiters, AFirstDataLineWithCommasAndSemicolonsIsNoted) {
  const struct {
    const char* text;
    int64_t noted;  // 0: not noted
  } cases[] = {
      {"x;y\n1,5;2,5\n3,5;1,0\n0,5;0,25\n", 2},
      {"1;2;3;4\n5;6;7,8\n9;1;2;3\n", 0},  // only the first data line is looked at
      {"1,2\n3,4\n5,6\n", 0},
      {"1;2\n3;4\n5;6\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DataSetResult result = read(c.text);
    ASSERT_FALSE(result.error) << describeDataSetError(*result.error, "input");
    EXPECT_EQ(result.dataSet.mixedDelimiterLine.value_or(0), c.noted);
    std::istringstream lines(c.text);
    expectSameResult(result, readDataSetLineByLine(lines));
  }
}

// A first line of names with no end, as a gzip bomb of one line would give: refused once it
// is longer than a header may be, having read no more than a few blocks beyond that.
class EndlessHeader : public std::streambuf {
 public:
  std::size_t served() const { return served_; }

 protected:
  int_type underflow() override {
    setg(bytes_, bytes_, bytes_ + sizeof bytes_);
    served_ += sizeof bytes_;
    return traits_type::to_int_type(*gptr());
  }

 private:
  char bytes_[4096] = {};
  std::size_t served_ = 0;

 public:
  EndlessHeader() { std::fill(std::begin(bytes_), std::end(bytes_), 'h'); }
};

TEST(DataSetError, AnEndlessHeaderLineIsRefusedAtTheHeaderLimit) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EndlessHeader source;
    std::istream in(&source);
    const DataSetResult result = readDataSet(in, threads);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(describeDataSetError(*result.error, "in"),
              "in: line 1: a first line of names (a header) longer than 16777216 bytes is not "
              "supported");
    EXPECT_LE(source.served(),
              kMaximumHeaderLineBytes + 4 * kBlock * static_cast<std::size_t>(threads));
  }
}

// A buffer that hands out a few bytes per refill and then fails: the block reader loses
// none of them and names the line the failure came in, as the line-by-line reader does.
class TrickleThenFail : public std::streambuf {
 public:
  TrickleThenFail(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}

 protected:
  int_type underflow() override {
    if (next_ == text_.size()) {
      throw std::runtime_error("device failure");
    }
    const std::size_t count = std::min(step_, text_.size() - next_);
    setg(text_.data() + next_, text_.data() + next_, text_.data() + next_ + count);
    next_ += count;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t next_ = 0;
};

TEST(DataSetError, ReadFailureAfterPiecesNamesTheSameLineAsLineByLine) {
  // The last one fails inside a line longer than a block.
  for (const std::string& text : {std::string("1 2\n3 4\n5 6\n7 8"), std::string("1 2\n3 4\n5 6\n"),
                                  std::string("1 2\n3 x\n5 6\n7 8"),
                                  "1 2\n3 4\n5 6\n7 " + std::string(2 * kTextBlockBytes, '8')}) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}}) {
      TrickleThenFail lineBuffer(text, step);
      std::istream lineInput(&lineBuffer);
      const DataSetResult expected = readDataSetLineByLine(lineInput);
      TrickleThenFail blockBuffer(text, step);
      std::istream blockInput(&blockBuffer);
      const DataSetResult found = readDataSet(blockInput);
      ASSERT_TRUE(expected.error);
      ASSERT_TRUE(found.error);
      EXPECT_EQ(describeDataSetError(*found.error, "in"),
                describeDataSetError(*expected.error, "in"))
          << text << " in pieces of " << step;
    }
  }
}

}  // namespace
}  // namespace aor::general
