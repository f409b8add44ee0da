// Reading data sets of any size: separators, header, comments and the refusals.
#include "general/data_set.h"

#include <gtest/gtest.h>

#include <cctype>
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
  // GoogleTest takes only letters, digits and underscores in these names, so "CRLF line ends"
  // becomes CRLF_line_ends. Descriptions in one table must still differ after this, because test
  // names must be unique.
  std::string name = info.param.name;
  for (char& c : name) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

DataSetResult read(const std::string& text) {
  std::istringstream in(text);
  return readDataSet(in);
}

// One input and the matrix it must give. The values stand row by row, rows * cols of them:
// kOneToSix with 3 rows and 2 columns means the points (1,2), (3,4) and (5,6).
struct AcceptedCase {
  const char* name;
  const char* text;
  int32_t rows;
  int32_t cols;
  std::vector<double> values;
  int64_t headerLine;  // 0: no header
};

// Must stay above kAccepted, which copies it while the tables are initialized in order of
// definition.
const std::vector<double> kOneToSix = {1, 2, 3, 4, 5, 6};

// A first line becomes a header when some field is a name, even beside numbers ("id 2") or an
// empty field (",a"). An empty field with numbers alone makes no header: ",1,2" is among the
// refused cases.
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
};

class AcceptedDataSet : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedDataSet, GivesThePointsRowByRow) {
  const AcceptedCase& c = GetParam();
  const DataSetResult result = read(c.text);
  // The message is evaluated only when the assertion fails, so the error is dereferenced only when
  // there is one.
  ASSERT_FALSE(result.error) << describeDataSetError(*result.error, "input");
  EXPECT_EQ(result.dataSet.points.rows, c.rows);
  EXPECT_EQ(result.dataSet.points.cols, c.cols);
  // Compares with ==, without tolerance: "2E-2" must convert to the very double that the literal
  // 0.02 gives.
  EXPECT_EQ(result.dataSet.points.values, c.values);
  // Zero can stand for "no header" because real lines count from 1.
  EXPECT_EQ(result.dataSet.headerLine.value_or(0), c.headerLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedDataSet, ::testing::ValuesIn(kAccepted),
                         caseName<::testing::TestParamInfo<AcceptedCase>>);

// One input that must be refused, with the error's kind and its full wording checked separately.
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
};

class RefusedDataSet : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDataSet, SaysWhereAndWhat) {
  const RefusedCase& c = GetParam();
  const DataSetResult result = read(c.text);
  // Must stop the test here, since the next checks dereference the error.
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, c.kind);
  EXPECT_EQ(describeDataSetError(*result.error, "points.csv"), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDataSet, ::testing::ValuesIn(kRefused),
                         caseName<::testing::TestParamInfo<RefusedCase>>);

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
  // The get area points into text_, so it is set only after the move, and text_ must stay
  // unchanged while the buffer is read.
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called once the characters given in the constructor are used up. A buffer at its normal end
  // would return end-of-file here; throwing is what marks a failure instead.
  int_type underflow() override { throw std::runtime_error("device failure"); }

 private:
  std::string text_;
};

// The first three lines would already make an acceptable data set, and "7 8" looks like a complete
// fourth row. A reader that took the failure for the end would therefore return four points and no
// error.
TEST(DataSetError, ReadFailureIsNotTakenForTheEnd) {
  // The failure comes while line 4 is read.
  FailingBuffer buffer("1 2\n3 4\n5 6\n7 8");
  // The stream only refers to the buffer, which has to outlive it.
  std::istream in(&buffer);
  const DataSetResult result = readDataSet(in);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, Kind::kReadError);
  EXPECT_EQ(describeDataSetError(*result.error, "in"), "in: read error at line 4");
}

}  // namespace
}  // namespace aor::general
