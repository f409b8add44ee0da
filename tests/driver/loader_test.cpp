/*
 * Feeds the point loader texts from string streams, or from a buffer that throws, and compares the
 * filled matrix, the number count and the error with expected values. Many tests go through
 * loadAll, which repeats one load with several buffer sizes, so that a result depending on where a
 * block ends fails. Texts that count 1, 2, 3 and so on show which entry each number reached, also
 * after the wrap back to entry 0. A random test takes the stream's own extraction as its model,
 * and the last tests fix the wording of the messages.
 */
#include "driver/loader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

namespace aor {
namespace {

// A 3 x 4 matrix keeps the rules visible: N = 12 numbers per pass.
constexpr int32_t kRows = 3;
constexpr int32_t kCols = 4;
constexpr int32_t kN = kRows * kCols;

// Block sizes that put block boundaries inside tokens, inside separators and between them.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 7, 64, kLoadBufferSize};

struct Loaded {
  PointMatrix points;
  LoadResult result;
};

// The matrix is filled before loading, so a fill such as -9.0 tells an entry the loader left alone
// from one it set to 0.
Loaded loadWith(const std::string& text, std::size_t bufferSize, double fill = 0.0) {
  Loaded loaded{PointMatrix(kRows, kCols), {}};
  std::fill(loaded.points.values.begin(), loaded.points.values.end(), fill);
  std::istringstream in(text);
  loaded.result = loadPoints(in, loaded.points, bufferSize);
  return loaded;
}

// Loads with every block size; they must all agree bit for bit (result and matrix).
Loaded loadAll(const std::string& text, double fill = 0.0) {
  // The reference size is also in kBlockSizes, so that size is loaded twice and must give the same
  // outcome both times.
  Loaded reference = loadWith(text, kLoadBufferSize, fill);
  for (const std::size_t size : kBlockSizes) {
    const Loaded other = loadWith(text, size, fill);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(other.points.values.data(), reference.points.values.data(),
                          reference.points.values.size() * sizeof(double)),
              0)
        << "block size " << size;
    EXPECT_EQ(other.result.numberCount, reference.result.numberCount) << "block size " << size;
    EXPECT_EQ(other.result.error.has_value(), reference.result.error.has_value())
        << "block size " << size;
    // The details are read only when both loads hold an error; an error on one side alone has
    // already failed the has_value check above.
    if (other.result.error && reference.result.error) {
      EXPECT_EQ(other.result.error->ordinal, reference.result.error->ordinal) << size;
      EXPECT_EQ(other.result.error->line, reference.result.error->line) << size;
      EXPECT_EQ(other.result.error->token, reference.result.error->token) << size;
    }
  }
  return reference;
}

PointMatrix load(const std::string& text) {
  return loadAll(text).points;
}

// The numbers 1..count separated by `separator`, with `tail` after the last one.
std::string numbers(int count, const std::string& separator, const std::string& tail = "") {
  std::string text;
  for (int j = 1; j <= count; ++j) {
    text += std::to_string(j);
    // numbers(3, " ", "\n") gives "1 2 3\n". With a count of 0 the loop never runs, so the tail is
    // left out too.
    text += j < count ? separator : tail;
  }
  return text;
}

std::vector<double> entries(const PointMatrix& points) {
  return points.values;
}

// Gives the matrix expected after loading 1..count in row order, with zeros behind: sequence(11)
// ends in 11, 0. A count above kN is cut at kN.
std::vector<double> sequence(int count) {
  std::vector<double> values(kN, 0.0);
  for (int j = 0; j < count && j < kN; ++j) {
    values[static_cast<std::size_t>(j)] = j + 1;
  }
  return values;
}

struct LayoutCase {
  const char* name;
  std::string text;
};

TEST(LoadPoints, LayoutInLinesCarriesNoMeaning) {
  // Each text holds the same numbers 1 to 12, so one expected matrix serves all cases. Small
  // blocks also split the CR LF pairs.
  const LayoutCase cases[] = {
      {"one per line, final newline", numbers(kN, "\n", "\n")},
      {"all on one line, no final newline", numbers(kN, " ")},
      {"one row per line", "1 2 3 4\n5 6 7 8\n9 10 11 12\n"},
      {"tabs and runs of blanks", "  1\t2   3\t\t4\n\n5 6 7 8 9 10 11 12 \t\n"},
      {"CR LF line ends", numbers(kN, "\r\n", "\r\n")},
      {"vertical tabs and form feeds", numbers(kN, "\v\f", "\f")},
  };
  for (const LayoutCase& c : cases) {
    const Loaded loaded = loadAll(c.text);
    EXPECT_EQ(entries(loaded.points), sequence(kN)) << c.name;
    EXPECT_EQ(loaded.result.numberCount, kN) << c.name;
    EXPECT_FALSE(loaded.result.error) << c.name;
  }
}

TEST(LoadPoints, FewerNumbersLeaveTheRestZero) {
  const Loaded loaded = loadAll(numbers(kN - 1, " ", "\n"));
  EXPECT_EQ(entries(loaded.points), sequence(kN - 1));
  // Row 2, column 3 is position 2 * 4 + 3 = 11, the first one that eleven numbers do not reach.
  EXPECT_EQ(loaded.points.at(kRows - 1, kCols - 1), 0.0);
  EXPECT_EQ(loaded.result.numberCount, kN - 1);
  EXPECT_FALSE(loaded.result.error);
}

TEST(LoadPoints, EmptyOrWhitespaceOnlyLeavesEverythingZero) {
  for (const std::string text : {"", " \n\t \n", "\r\n\v\f"}) {
    // A text without numbers is a valid load with count 0, not an error.
    const Loaded loaded = loadAll(text);
    EXPECT_EQ(entries(loaded.points), std::vector<double>(kN, 0.0)) << '"' << text << '"';
    EXPECT_EQ(loaded.result.numberCount, 0);
    EXPECT_FALSE(loaded.result.error);
  }
}

TEST(LoadPoints, SurplusNumbersOverwriteFromRowZero) {
  // N + 1 numbers: entry 0 holds the last one; the others positions 1..N-1.
  std::vector<double> expected = sequence(kN);
  // The 13th number has position 12, and 12 mod 12 = 0, so 13 replaces the 1 in entry 0.
  expected[0] = kN + 1;
  const Loaded once = loadAll(numbers(kN + 1, " ", "\n"));
  EXPECT_EQ(entries(once.points), expected);
  EXPECT_EQ(once.result.numberCount, kN + 1);

  // 2N + 3: entry k holds the last number whose position j has j mod N == k.
  std::vector<double> twice(kN);
  for (int k = 0; k < kN; ++k) {
    // 27 numbers make two full passes and three more. Entries 0 to 2 end with 25, 26 and 27 from
    // the third pass; entries 3 to 11 keep 16 to 24 from the second.
    twice[static_cast<std::size_t>(k)] = k < 3 ? 2 * kN + k + 1 : kN + k + 1;
  }
  const Loaded more = loadAll(numbers(2 * kN + 3, " "));
  EXPECT_EQ(entries(more.points), twice);
  EXPECT_EQ(more.result.numberCount, 2 * kN + 3);
}

TEST(LoadPoints, EntriesNoNumberReachesKeepTheirValue) {
  // The loader does not clear the matrix first; zeros in the other tests come from the fill, so a
  // caller must set the starting values.
  const Loaded loaded = loadAll("1 2", -9.0);
  std::vector<double> expected(kN, -9.0);
  expected[0] = 1.0;
  expected[1] = 2.0;
  EXPECT_EQ(entries(loaded.points), expected);
}

TEST(LoadPoints, ReadsSignsPointsAndExponents) {
  // The ten tokens fill rows 0 and 1 and the first two entries of row 2. The comparisons are
  // exact, so each value must round to the same double as the literal it is checked against.
  const PointMatrix points = load("-1.5e-3 +2 7 .5 1E2 -0 3.25e+1 5. +.5e+3 1e-400");
  EXPECT_EQ(points.at(0, 0), -1.5e-3);
  EXPECT_EQ(points.at(0, 1), 2.0);
  EXPECT_EQ(points.at(0, 2), 7.0);
  EXPECT_EQ(points.at(0, 3), 0.5);
  EXPECT_EQ(points.at(1, 0), 100.0);
  // The sign bit is tested because -0.0 == 0.0 would also hold if the minus sign had been lost.
  EXPECT_TRUE(std::signbit(points.at(1, 1)));
  EXPECT_EQ(points.at(1, 2), 32.5);
  EXPECT_EQ(points.at(1, 3), 5.0);
  EXPECT_EQ(points.at(2, 0), 500.0);
  EXPECT_EQ(points.at(2, 1), 0.0);  // below the smallest subnormal: rounds to zero
}

TEST(LoadPoints, AFailedExtractionNeverTouchesItsEntry) {
  PointMatrix points(kRows, kCols);
  std::fill(points.values.begin(), points.values.end(), -9.0);
  std::istringstream in("1 2 x 4");
  const LoadResult result = loadPoints(in, points);  // ends although "4" follows
  EXPECT_EQ(points.at(0, 0), 1.0);
  EXPECT_EQ(points.at(0, 1), 2.0);
  // The entry meant for "x" keeps the fill; a plain stream extraction into the entry itself would
  // have written 0 there.
  EXPECT_EQ(points.at(0, 2), -9.0);
  EXPECT_EQ(points.at(0, 3), -9.0);
  EXPECT_EQ(points.at(kRows - 1, kCols - 1), -9.0);
  EXPECT_EQ(result.numberCount, 2);
  ASSERT_TRUE(result.error);
  // The stream is left in a failed state, so a caller can also notice the bad token from the
  // stream.
  EXPECT_TRUE(in.fail());
}

// The first token that is not one whole number stops the loading; the error tells which
// number it was, its line, and what stood there.
TEST(LoadPoints, ReportsTheFirstTokenThatIsNotANumber) {
  using Kind = LoadError::Kind;
  const struct {
    std::string text;
    Kind kind;
    int64_t ordinal;
    int64_t line;
    std::string token;
  } cases[] = {
      {"1 2 x 4", Kind::kNotANumber, 3, 1, "x"},
      {"1\n2\n\n1,2 5", Kind::kNotANumber, 3, 4, "1,2"},
      {"1\r\n2\r\n1.5.3\r\n", Kind::kNotANumber, 3, 3, "1.5.3"},
      {"12abc", Kind::kNotANumber, 1, 1, "12abc"},
      {"1 nan", Kind::kNotANumber, 2, 1, "nan"},
      {"1 -inf", Kind::kNotANumber, 2, 1, "-inf"},
      {"0x1p3", Kind::kNotANumber, 1, 1, "0x1p3"},
      {"1 2 3\n4e", Kind::kNotANumber, 4, 2, "4e"},
      {std::string("1 \0 3", 5), Kind::kNotANumber, 2, 1, std::string("\0", 1)},
      {"7 1e999", Kind::kOutOfRange, 2, 1, "1e999"},
      {"\n\n-1.8e308", Kind::kOutOfRange, 1, 3, "-1.8e308"},
      // After a full pass the ordinal goes on counting.
      {numbers(kN + 1, " ") + " 1e", Kind::kNotANumber, kN + 2, 1, "1e"},
  };
  for (const auto& c : cases) {
    const Loaded loaded = loadAll(c.text);
    // ASSERT leaves the test here, so the error is never dereferenced when there is none.
    ASSERT_TRUE(loaded.result.error) << c.text;
    const LoadError& error = *loaded.result.error;
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(error.ordinal, c.ordinal) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.token.head, c.token) << c.text;
    EXPECT_EQ(error.token.size, c.token.size()) << c.text;
    // The bad token has an ordinal but is not counted: "1 2 x 4" gives ordinal 3 and count 2.
    EXPECT_EQ(loaded.result.numberCount, c.ordinal - 1) << c.text;
  }
}

TEST(LoadPoints, KeepsOnlyTheStartOfALongBadToken) {
  const std::string token = std::string(5000, '7') + "x";
  const Loaded loaded = loadAll("1 " + token + " 2");
  ASSERT_TRUE(loaded.result.error);
  // The bad byte comes after 5000 sevens, beyond the kept start, so the head shows sevens only
  // while the size still covers all 5001 bytes.
  EXPECT_EQ(loaded.result.error->token.head, std::string(kFoundTextLimit, '7'));
  EXPECT_EQ(loaded.result.error->token.size, token.size());
}

TEST(LoadPoints, ALongValidTokenSpanningManyBlocksIsOneNumber) {
  // 2000 digits of mantissa, far longer than the small blocks.
  const std::string token = "0." + std::string(2000, '0') + "1e2001";
  // The digit 1 is the 2001st decimal, so the token is 1e-2001 * 1e2001 = 1. The exponent alone is
  // beyond the double range; only mantissa and exponent together give the value.
  const Loaded loaded = loadAll("3 " + token + " 4");
  EXPECT_FALSE(loaded.result.error);
  EXPECT_EQ(loaded.points.at(0, 1), 1.0);
  EXPECT_EQ(loaded.points.at(0, 2), 4.0);
}

// A token is checked as its bytes arrive and never held whole: a bad byte deep in a long
// token, or a valid token of a million digits, is found across any block boundaries, with
// the token's ordinal, line, first bytes and full length.
TEST(LoadPoints, LongTokensAreReadWithoutHoldingThem) {
  // This start of 100002 bytes is well formed by itself, so only what follows it makes a token
  // bad. Its value would be far outside the double range, yet the cases expect kNotANumber: a
  // wrong form takes precedence over the range.
  const std::string badStart = std::string("-").append(99999, '2').append(".5");
  const struct {
    const char* name;
    std::string token;
    bool number;
    std::string head;
  } cases[] = {
      {"a bad byte deep in the token", badStart + "x" + std::string(50000, '3'), false,
       badStart.substr(0, kFoundTextLimit)},
      {"a token of NUL bytes", std::string(300000, '\0'), false,
       std::string(kFoundTextLimit, '\0')},
      {"an exponent sign deep in the token", badStart + "e+5-", false,
       badStart.substr(0, kFoundTextLimit)},
      {"a million digits", "0." + std::string(1000000, '0') + "25e1000001", true, ""},
  };
  for (const auto& c : cases) {
    const std::string text = "1 2\n3\t" + c.token + "\n5";
    const Loaded loaded = loadAll(text);
    if (c.number) {
      EXPECT_FALSE(loaded.result.error) << c.name;
      // After a million zeros the digits 25 are worth 2.5e-1000001, which the exponent brings back
      // to 2.5.
      EXPECT_EQ(loaded.points.at(0, 3), 2.5) << c.name;
      EXPECT_EQ(loaded.result.numberCount, 5) << c.name;
      continue;
    }
    ASSERT_TRUE(loaded.result.error) << c.name;
    const LoadError& error = *loaded.result.error;
    EXPECT_EQ(error.kind, LoadError::Kind::kNotANumber) << c.name;
    EXPECT_EQ(error.ordinal, 4) << c.name;
    EXPECT_EQ(error.line, 2) << c.name;
    EXPECT_EQ(error.token.head, c.head) << c.name;
    EXPECT_EQ(error.token.size, c.token.size()) << c.name;
    EXPECT_EQ(loaded.result.numberCount, 3) << c.name;
  }
}

// Delivers `data` in pieces of `piece` bytes, then fails as a file buffer does on a read
// error: by throwing ios_base::failure with the system's error code.
class FailingBuffer : public std::streambuf {
 public:
  FailingBuffer(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}

 protected:
  // Only the bulk read is overridden. A reader that fetched single characters would get the base
  // class's end of file at once and never meet the error.
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    // Throwing matters here, because returning 0 bytes would look like the normal end of the
    // input.
    if (offset_ == data_.size()) {
      throw std::ios_base::failure("read failed", std::error_code(EIO, std::system_category()));
    }
    // The smallest of the request, the piece and the rest keeps the copy within both buffers. With
    // "1\n2\n3" and a piece of 5, the first full read takes everything and the next one throws.
    const std::size_t n =
        std::min({static_cast<std::size_t>(count), piece_, data_.size() - offset_});
    std::memcpy(out, data_.data() + offset_, n);
    offset_ += n;
    return static_cast<std::streamsize>(n);
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

TEST(LoadPoints, AReadErrorEndsTheLoading) {
  // The first block ends inside "3", so two numbers are complete when the read fails.
  FailingBuffer buffer("1\n2\n3", 5);
  std::istream in(&buffer);
  PointMatrix points(kRows, kCols);
  std::fill(points.values.begin(), points.values.end(), -9.0);
  const LoadResult result = loadPoints(in, points, 5);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, LoadError::Kind::kReadError);
  EXPECT_EQ(result.error->ordinal, 3);
  EXPECT_EQ(result.error->line, 3);
  // The system's code must come through unchanged, since the message text is made from it.
  EXPECT_EQ(result.error->readError, std::error_code(EIO, std::system_category()));
  EXPECT_EQ(result.numberCount, 2);
  EXPECT_EQ(points.at(0, 0), 1.0);
  EXPECT_EQ(points.at(0, 1), 2.0);
  // The "3" at the end of the block could have been the start of a longer number such as 35, so it
  // is neither stored nor counted, though the error carries its ordinal.
  EXPECT_EQ(points.at(0, 2), -9.0);
  EXPECT_TRUE(in.bad());
}

TEST(LoadPoints, AStreamThatIsNotGoodGivesNoNumbers) {
  std::istringstream in("1 2 3");
  // With failbit set beforehand nothing is read, and this shows up as a count of 0, not as a load
  // error. Callers must check the stream themselves before loading.
  in.setstate(std::ios_base::failbit);
  PointMatrix points(kRows, kCols);
  const LoadResult result = loadPoints(in, points);
  EXPECT_EQ(result.numberCount, 0);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(entries(points), std::vector<double>(kN, 0.0));
}

TEST(LoadPoints, AMatrixWithoutEntriesOnlyCounts) {
  // With 0 rows there is no entry to store into, and a position modulo 0 has no meaning, so this
  // case must not reach the wrap-around.
  PointMatrix points(0, kCols);
  std::istringstream in("1 2 3\n");
  const LoadResult result = loadPoints(in, points);
  EXPECT_EQ(result.numberCount, 3);
  EXPECT_FALSE(result.error);
}

// The stream's own formatted extraction in passes, checking for the end of input only
// before each pass: the definition that the loader must reproduce for inputs made of
// numbers only.
PointMatrix loadByStreamPasses(const std::string& text) {
  PointMatrix points(kRows, kCols);
  std::istringstream in(text);
  // The classic locale fixes "." as the decimal point and excludes digit grouping, whatever the
  // global locale is.
  in.imbue(std::locale::classic());
  // A newline after the last number leaves eof unset, so one more pass starts. Its extractions all
  // fail and change nothing.
  while (!in.eof() && !in.fail()) {
    for (int32_t r = 0; r < points.rows; ++r) {
      for (int32_t c = 0; c < points.cols; ++c) {
        // A failed extraction can write 0 to its target, so it goes to a local variable, and the
        // entry is set only on success.
        double value = 0.0;
        if (in >> value) {
          points.at(r, c) = value;
        }
      }
    }
  }
  return points;
}

TEST(LoadPoints, SameMatrixAsTheStreamsPassesOnRandomNumberFiles) {
  // The fixed seed repeats the same texts on each run of a build, so a failing trial can be
  // reproduced.
  std::mt19937 engine(20240601);
  const char* separators[] = {" ", "\n", "\t", "  ", "\r\n", " \n ", "\f", "\v"};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(engine() % n); };
  auto digits = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += static_cast<char>('0' + pick(10));
    }
    return text;
  };
  for (int trial = 0; trial < 300; ++trial) {
    // Gives 0 to 37 numbers: from an empty text to three full passes and one number more.
    const int count = static_cast<int>(pick(3 * kN + 2));
    std::string text = pick(2) == 0 ? "" : separators[pick(8)];
    for (int j = 0; j < count; ++j) {
      std::string token = pick(3) == 0 ? "" : (pick(2) == 0 ? "-" : "+");
      switch (pick(4)) {
        case 0:
          // Up to 25 digits are more than a double can hold, so rounding is tested too.
          token += digits(1 + pick(25));
          break;
        case 1:
          // The integer part may have no digits, giving tokens such as ".5".
          token += digits(pick(4)) + "." + digits(1 + pick(20));
          break;
        case 2:
          // Here the fraction may be empty instead, giving tokens such as "12.".
          token += digits(1 + pick(3)) + "." + digits(pick(3));
          break;
        default:
          // At most 18 digits and an exponent of at most 289 stay below 1e307, so no token is out
          // of range and the ASSERT on the error below can hold.
          token += digits(1 + pick(18)) + (pick(2) == 0 ? "e" : "E") + (pick(2) == 0 ? "-" : "") +
                   std::to_string(pick(290));
          break;
      }
      text += token;
      // Between two numbers a separator is required, or they would merge into one token; after the
      // last it is added only half of the time, to cover both endings.
      if (j + 1 < count || pick(2) == 0) {
        text += separators[pick(8)];
      }
    }
    const Loaded loaded = loadAll(text);
    ASSERT_FALSE(loaded.result.error) << text;
    EXPECT_EQ(loaded.result.numberCount, count);
    const PointMatrix expected = loadByStreamPasses(text);
    ASSERT_EQ(std::memcmp(loaded.points.values.data(), expected.values.data(),
                          expected.values.size() * sizeof(double)),
              0)
        << text;
  }
}

TEST(LoadMessages, NameTheFileTheNumberItsLineAndTheToken) {
  LoadError error;
  error.kind = LoadError::Kind::kNotANumber;
  error.ordinal = 500001;
  error.line = 5001;
  error.token = FoundText::of("1,2");
  EXPECT_EQ(describeLoadError(error, "Test.txt"),
            "cannot read \"Test.txt\": number 500001 (line 5001) is not a decimal number: "
            "\"1,2\"");

  error.kind = LoadError::Kind::kOutOfRange;
  error.ordinal = 2;
  error.line = 1;
  error.token = FoundText::of("-1e999");
  EXPECT_EQ(describeLoadError(error, "Test.txt"),
            "cannot read \"Test.txt\": number 2 (line 1) is outside the double range: "
            "\"-1e999\"");

  // Control bytes, quotes, backslashes and non-ASCII bytes are escaped; a cut token says so.
  error.kind = LoadError::Kind::kNotANumber;
  error.token.head = std::string("a\"\\\x01\xc3\xa9", 6);
  // A size above the six bytes of the head marks the token as cut, which adds the "... (900
  // bytes)" part.
  error.token.size = 900;
  EXPECT_EQ(describeLoadError(error, "Test.txt"),
            "cannot read \"Test.txt\": number 2 (line 1) is not a decimal number: "
            "\"a\\x22\\x5c\\x01\\xc3\\xa9\"... (900 bytes)");

  LoadError read;
  read.kind = LoadError::Kind::kReadError;
  // The message states the numbers read before the failure, ordinal - 1, hence "after 0 numbers".
  read.ordinal = 1;
  read.line = 1;
  read.readError = std::error_code(EISDIR, std::system_category());
  EXPECT_EQ(describeLoadError(read, "Test.txt"),
            "cannot read \"Test.txt\": read error after 0 numbers (line 1): Is a directory");
}

TEST(LoadMessages, CountMismatchSaysWhatWasDone) {
  // Equal counts give no message. Fewer numbers and surplus numbers get different endings, as they
  // affect the coordinates differently.
  EXPECT_FALSE(describeCountMismatch(1000000, 1000000, "Test.txt"));
  EXPECT_EQ(describeCountMismatch(999999, 1000000, "Test.txt"),
            "warning: \"Test.txt\" holds 999999 numbers, expected 1000000; the missing "
            "coordinates are set to 0");
  EXPECT_EQ(describeCountMismatch(0, 1000000, "Test.txt"),
            "warning: \"Test.txt\" holds 0 numbers, expected 1000000; the missing "
            "coordinates are set to 0");
  EXPECT_EQ(describeCountMismatch(1000001, 1000000, "Test.txt"),
            "warning: \"Test.txt\" holds 1000001 numbers, expected 1000000; the numbers after "
            "the first 1000000 are written over the coordinates again from point 1 on");
}

}  // namespace
}  // namespace aor
