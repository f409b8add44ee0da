// The general front end with --reference: INPUT's points scored as new points against
// another set, ranked by INPUT's point numbers, and the refusals of a reference that cannot
// serve, each naming both files and leaving no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace aor {
namespace {

using testing::fileExists;
using testing::lines;
using testing::ProcessResult;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;
using testing::writeFile;

ProcessResult runGeneral(const TempDir& dir, std::vector<std::string> args,
                         const std::string& standardInput = "/dev/null") {
  args.insert(args.begin(), AOR_GENERAL_PATH);
  return runProcess(args, dir.path(), {}, standardInput);
}

// A 1-based point per line of make-sample's labels.
void makeSample(const TempDir& dir, const std::vector<std::string>& sizes) {
  std::vector<std::string> args = {AOR_SAMPLE_TOOL_PATH, dir.path()};
  args.insert(args.end(), sizes.begin(), sizes.end());
  const ProcessResult made = runProcess(args, dir.path());
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
}

// The methods that score new points, each as its --method and options.
const std::vector<std::vector<std::string>> kNewPointMethods{
    {"exact"}, {"pairs"}, {"weighted"}, {"weighted", "--neighbors", "10"}};

// "--method", the method's words, then `rest`.
std::vector<std::string> withMethod(const std::vector<std::string>& method,
                                    const std::vector<std::string>& rest) {
  std::vector<std::string> args{"--method"};
  args.insert(args.end(), method.begin(), method.end());
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// The fitted set scored against itself is the fitted run, byte for byte, for any thread
// count: each point's own copy is left out as a coincident reference point (the sample's
// projected values have no ties, which the pairs method's identity needs).
TEST(ReferenceProgram, FittedSetAgainstItselfIsTheFittedRunForAnyThreadCount) {
  TempDir dir;
  makeSample(dir, {"61", "5", "4"});
  for (const std::vector<std::string>& method : kNewPointMethods) {
    const std::string name = method.size() == 1 ? method[0] : method[0] + " " + method[2];
    const ProcessResult fitted = runGeneral(
        dir, withMethod(method, {"--seed", "9", "--quiet", "-o", "fitted.csv", "Test.txt"}));
    ASSERT_EQ(fitted.exitStatus, 0) << fitted.standardError;
    for (const char* threads : {"1", "3"}) {
      const ProcessResult asNew =
          runGeneral(dir, withMethod(method, {"--seed", "9", "--threads", threads, "--reference",
                                              "Test.txt", "--quiet", "-o", "new.csv", "Test.txt"}));
      ASSERT_EQ(asNew.exitStatus, 0) << asNew.standardError;
      EXPECT_EQ(asNew.standardError, "");
      EXPECT_EQ(readFile(dir.file("new.csv")), readFile(dir.file("fitted.csv")))
          << name << ", " << threads << " threads";
    }
  }
}

// Labels and metrics refer to INPUT: a clean reference, a batch of new points whose last
// ones lie far out; auto tells its choice in the reference's terms.
TEST(ReferenceProgram, LabelsAndMetricsReferToTheNewPoints) {
  TempDir dir;
  std::string reference;
  std::string batch;
  for (int k = 0; k < 40; ++k) {
    reference += std::to_string((k * 7) % 11 * 0.1) + " " + std::to_string((k * 5) % 13 * 0.1) +
                 " " + std::to_string((k * 3) % 17 * 0.05) + "\n";
  }
  for (int k = 0; k < 6; ++k) {
    batch += std::to_string(0.3 + 0.05 * k) + " 0.6 0.4\n";
  }
  batch += "25 -30 40\n-35 20 33\n";
  writeFile(dir.file("reference.txt"), reference);
  writeFile(dir.file("batch.txt"), batch);
  writeFile(dir.file("labels.txt"), "7\n8\n");
  const ProcessResult run = runGeneral(dir, {"--reference", "reference.txt", "--labels",
                                             "labels.txt", "-o", "out.csv", "batch.txt"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("method exact (chosen by --method auto for 8 points scored "
                                   "against 40 reference points of 3 coordinates)"),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("2 labelled outliers among 8 points"), std::string::npos);
  EXPECT_NE(run.standardError.find("ROC AUC: 1.000000"), std::string::npos) << run.standardError;
  const std::vector<std::string> rows = lines(readFile(dir.file("out.csv")));
  ASSERT_EQ(rows.size(), 9U);  // the header, then the 8 new points
  EXPECT_EQ(rows[1].substr(0, 4), "1,7,");
  EXPECT_EQ(rows[2].substr(0, 4), "2,8,");
}

// Counts of one are told in the singular: one new point in auto's method line, one labelled
// outlier in the metrics.
TEST(ReferenceProgram, CountsOfOneAreSingular) {
  TempDir dir;
  writeFile(dir.file("reference.txt"), "0 0 1\n1 0 2\n0 1 3\n1 1 5\n");
  writeFile(dir.file("one.txt"), "9 9 9\n");
  writeFile(dir.file("two.txt"), "0.5 0.5 2\n9 9 9\n");
  writeFile(dir.file("labels.txt"), "2\n");
  const ProcessResult one = runGeneral(dir, {"--reference", "reference.txt", "one.txt"});
  ASSERT_EQ(one.exitStatus, 0) << one.standardError;
  EXPECT_EQ(one.standardError,
            "angle-outlier-rank-general: method exact (chosen by --method auto for 1 point "
            "scored against 4 reference points of 3 coordinates)\n");
  const ProcessResult labelled = runGeneral(
      dir, {"--quiet", "--reference", "reference.txt", "--labels", "labels.txt", "two.txt"});
  ASSERT_EQ(labelled.exitStatus, 0) << labelled.standardError;
  EXPECT_EQ(lines(labelled.standardError)[0], "labels.txt: 1 labelled outlier among 2 points");
}

// The output's rows after the header by point number: each row but its rank.
std::map<std::string, std::string> rowsByPoint(const std::string& csv) {
  std::map<std::string, std::string> rows;
  const std::vector<std::string> all = lines(csv);
  for (std::size_t k = 1; k < all.size(); ++k) {
    const std::string afterRank = all[k].substr(all[k].find(',') + 1);
    const std::size_t comma = afterRank.find(',');
    rows[afterRank.substr(0, comma)] = afterRank.substr(comma + 1);
  }
  return rows;
}

// One suspicious record, or two, scored on their own are scored as inside a larger batch,
// to the bit: each new point is scored alone against the reference (for pairs, the
// reference's directions and orderings depend on the seed and the reference only).
TEST(ReferenceProgram, OneOrTwoNewPointsScoreAsInsideALargerBatch) {
  TempDir dir;
  makeSample(dir, {"61", "5", "4"});
  const std::vector<std::string> sample = lines(readFile(dir.file("Test.txt")));
  // Lines 3 to 11 of the sample, a far point among them.
  std::string batch;
  for (std::size_t k = 2; k < 11; ++k) {
    batch += (k == 6 ? std::string("40 -35 20 9 -12") : sample[k]) + "\n";
  }
  writeFile(dir.file("batch.txt"), batch);
  writeFile(dir.file("one.txt"), "40 -35 20 9 -12\n");                  // batch point 5
  writeFile(dir.file("two.txt"), sample[9] + "\n" + sample[3] + "\n");  // batch points 8, 2
  for (const std::vector<std::string>& methodWords : kNewPointMethods) {
    const std::string method =
        methodWords.size() == 1 ? methodWords[0] : methodWords[0] + " " + methodWords[2];
    const auto run = [&](const char* input, const char* threads) {
      const ProcessResult result = runGeneral(
          dir, withMethod(methodWords, {"--seed", "4", "--threads", threads, "--reference",
                                        "Test.txt", "--quiet", "-o", "out.csv", input}));
      EXPECT_EQ(result.exitStatus, 0) << result.standardError;
      EXPECT_EQ(result.standardError, "");
      return rowsByPoint(readFile(dir.file("out.csv")));
    };
    const std::map<std::string, std::string> inBatch = run("batch.txt", "2");
    ASSERT_EQ(inBatch.size(), 9U) << method;
    for (const char* threads : {"1", "3"}) {
      const std::map<std::string, std::string> one = run("one.txt", threads);
      ASSERT_EQ(one.size(), 1U) << method;
      EXPECT_EQ(one.at("1"), inBatch.at("5")) << method << ", " << threads << " threads";
      const std::map<std::string, std::string> two = run("two.txt", threads);
      ASSERT_EQ(two.size(), 2U) << method;
      EXPECT_EQ(two.at("1"), inBatch.at("8")) << method << ", " << threads << " threads";
      EXPECT_EQ(two.at("2"), inBatch.at("2")) << method << ", " << threads << " threads";
    }
  }
}

// Two reference points are one pair: the exact score is the variance of one angle, 0, and
// the mean is that angle; a new point on one of them has no pair and gets NaN. The pairs
// estimate of the one pair is finite in all three fields.
TEST(ReferenceProgram, TwoReferencePointsAreOnePair) {
  TempDir dir;
  writeFile(dir.file("reference.txt"), "0 0\n1 0\n");
  writeFile(dir.file("new.txt"), "0.5 0.7\n1 0\n");
  const ProcessResult exact = runGeneral(dir, {"--method", "exact", "--reference", "reference.txt",
                                               "--quiet", "-o", "exact.csv", "new.txt"});
  ASSERT_EQ(exact.exitStatus, 0) << exact.standardError;
  const std::map<std::string, std::string> rows = rowsByPoint(readFile(dir.file("exact.csv")));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows.at("2"), "nan,nan,nan");
  const std::string& scored = rows.at("1");
  ASSERT_EQ(scored.substr(0, 2), "0,") << scored;
  // The angle at (0.5, 0.7) between (-0.5, -0.7) and (0.5, -0.7).
  const double angle = std::acos(0.24 / 0.74);
  EXPECT_NEAR(std::stod(scored.substr(2)), angle, 1e-14) << scored;
  const ProcessResult pairs =
      runGeneral(dir, {"--method", "pairs", "--seed", "2", "--reference", "reference.txt",
                       "--quiet", "-o", "pairs.csv", "new.txt"});
  ASSERT_EQ(pairs.exitStatus, 0) << pairs.standardError;
  EXPECT_EQ(lines(readFile(dir.file("pairs.csv"))).size(), 3U);
  const std::map<std::string, std::string> estimated = rowsByPoint(readFile(dir.file("pairs.csv")));
  ASSERT_EQ(estimated.size(), 2U);
  EXPECT_EQ(estimated.at("2"), "nan,nan,nan");
  const std::string& pair = estimated.at("1");
  std::vector<double> fields;
  for (std::size_t at = 0; at <= pair.size();) {
    const std::size_t comma = std::min(pair.find(',', at), pair.size());
    fields.push_back(std::stod(pair.substr(at, comma - at)));
    at = comma + 1;
  }
  ASSERT_EQ(fields.size(), 3U) << pair;
  for (const double field : fields) {
    EXPECT_TRUE(std::isfinite(field)) << pair;
  }
}

// The points of a text sample as a .npy array of float64.
std::string npyOf(const std::string& text, int32_t columns) {
  std::string data;
  int32_t rows = 0;
  for (const std::string& line : lines(text)) {
    std::istringstream numbers(line);
    for (double value = 0; numbers >> value;) {
      data.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    ++rows;
  }
  const std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                             std::to_string(rows) + ", " + std::to_string(columns) + "), }\n";
  return std::string("\x93NUMPY\x01") + '\0' + static_cast<char>(header.size()) + '\0' + header +
         data;
}

// The reference set is read as INPUT is: gzipped text or .npy (by suffix or by magic), a
// .npy array, and standard input when INPUT is a file, all give the plain text's ranking and
// the same metadata but for the reference's name; both from standard input is refused.
TEST(ReferenceProgram, ReadByTheInputsRulesCompressedArrayOrStandardInput) {
  TempDir dir;
  makeSample(dir, {"47", "5", "3"});
  const std::string text = readFile(dir.file("Test.txt"));
  writeFile(dir.file("batch.txt"), lines(text)[3] + "\n40 -35 20 9 -12\n");
  writeFile(dir.file("ref.csv.gz"), testing::gzipped(text));
  writeFile(dir.file("ref.npy"), npyOf(text, 5));
  writeFile(dir.file("ref.npy.gz"), testing::gzipped(npyOf(text, 5)));
  writeFile(dir.file("gzip-named-plainly.txt"), testing::gzipped(text));
  for (const char* method : {"exact", "pairs"}) {
    const auto run = [&](const std::string& reference, const std::string& out) {
      return runGeneral(dir,
                        {"--method", method, "--seed", "6", "--quiet", "--reference", reference,
                         "-o", out + ".csv", "--metadata", out + ".json", "batch.txt"},
                        dir.file("Test.txt"));
    };
    const ProcessResult plain = run("Test.txt", "plain");
    ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
    const std::string metadata = readFile(dir.file("plain.json"));
    EXPECT_NE(metadata.find("  \"points\": 2,\n  \"coordinates\": 5,\n  \"input\": "
                            "\"batch.txt\",\n  \"reference\": \"Test.txt\",\n"
                            "  \"reference_points\": 47,\n"),
              std::string::npos)
        << metadata;
    for (const char* reference :
         {"ref.csv.gz", "ref.npy", "ref.npy.gz", "gzip-named-plainly.txt", "-"}) {
      const ProcessResult other = run(reference, "other");
      ASSERT_EQ(other.exitStatus, 0) << method << ", " << reference << ": " << other.standardError;
      EXPECT_EQ(other.standardError, "");
      EXPECT_EQ(readFile(dir.file("other.csv")), readFile(dir.file("plain.csv")))
          << method << ", " << reference;
      std::string expected = metadata;
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"Test.txt\"", reference},
                                     {"\"plain.csv\"", "other.csv"}}) {
        expected.replace(expected.find(from), from.size(), "\"" + to + "\"");
      }
      EXPECT_EQ(readFile(dir.file("other.json")), expected);
    }
  }
  const ProcessResult both =
      runGeneral(dir, {"--quiet", "--reference", "-", "-o", "both.csv", "-"}, dir.file("Test.txt"));
  EXPECT_EQ(both.exitStatus, 2);
  EXPECT_EQ(both.standardError,
            "angle-outlier-rank-general: --reference - and INPUT - cannot both be standard "
            "input; give one of them as a file\nRun with --help for more information.\n");
  EXPECT_FALSE(fileExists(dir.file("both.csv")));
}

struct RefusalCase {
  const char* name;
  const char* reference;  // nullptr: no such file
  std::vector<std::string> args;
  int exitStatus;
  std::vector<std::string> message;  // every part must appear
  const char* input = "0 0\n1 0\n0 1\n";
};

const RefusalCase kRefusals[] = {
    {"column mismatch",
     "1 2 3\n4 5 6\n7 8 0\n",
     {},
     1,
     {"reference.txt: 3 columns per point, but data.txt has 2"}},
    {"too few reference points",
     "1 2\n",
     {},
     1,
     {"reference.txt: 1 point; at least 2 are needed", "for data.txt"}},
    {"no reference points", "# none\n", {}, 1, {"reference.txt: no data lines", "for data.txt"}},
    {"no new points",
     "1 2\n3 4\n",
     {},
     1,
     {"data.txt: no data lines (only blank lines, comments or a header)"},
     "x y\n"},
    {"not finite reference value",
     "1 2\n3 nan\n5 6\n",
     {},
     1,
     {"reference.txt: line 2, column 2", "for data.txt"}},
    {"missing reference", nullptr, {}, 1, {"cannot open \"reference.txt\"", "for data.txt"}},
    // The decompression's failure is named, and the files.
    {"corrupt gzipped reference",
     "\x1f\x8bgarbage",
     {},
     1,
     {"reference.txt: read error", "the gzip data are corrupt", "for data.txt"}},
    {"sketch cannot score new points",
     "1 2\n3 4\n5 7\n",
     {"--method", "sketch"},
     2,
     {"--reference cannot be used with --method sketch",
      "--method exact, --method pairs and --method weighted"}},
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class ReferenceRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReferenceRefusal, NamesBothFilesAndWritesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("data.txt"), c.input);
  if (c.reference != nullptr) {
    writeFile(dir.file("reference.txt"), c.reference);
  }
  std::vector<std::string> args = {"--quiet",     "--seed",       "1", "-o", "out.csv",
                                   "--reference", "reference.txt"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.emplace_back("data.txt");
  const ProcessResult run = runGeneral(dir, args);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  for (const std::string& part : c.message) {
    EXPECT_NE(run.standardError.find(part), std::string::npos) << run.standardError;
  }
  EXPECT_EQ(lines(run.standardError).size(), c.exitStatus == 2 ? 2U : 1U) << run.standardError;
  EXPECT_FALSE(fileExists(dir.file("out.csv")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& item) {
                           return aor::testing::testNameFrom(item.param.name);
                         });

}  // namespace
}  // namespace aor
