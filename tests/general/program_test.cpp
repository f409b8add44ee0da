// The general front end as a process: the same report as the fixed-size program, the CSV
// columns, reproducible seeds, labels, progress, and the exit statuses of its failures.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/report.h"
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

// Small sizes keep the runs below a second; the point count is no multiple of anything.
// The sketch: its copies and groups are what these runs exercise.
const std::vector<std::string> kSmallRun = {
    "--method", "sketch", "--projections", "40", "--copies", "24", "--groups", "3", "--quiet"};

// Runs the front end with the temporary folder as its working directory, so the tests pass bare
// names such as "Test.txt" and look for the results with dir.file(). The default standard input is
// /dev/null: a run that reads "-" without being given a file meets the end of input at once and
// does not wait on the test's own input. The empty third argument to runProcess is the place of
// the environment variables, which only the run of the fixed-size program fills.
ProcessResult runGeneral(const TempDir& dir, std::vector<std::string> args,
                         const std::string& standardInput = "/dev/null") {
  // args is a copy, so putting the program path in front leaves the caller's vector as it was;
  // several tests run the same vector again with more options.
  args.insert(args.begin(), AOR_GENERAL_PATH);
  return runProcess(args, dir.path(), {}, standardInput);
}

// Puts the options of kSmallRun in front of the caller's, so INPUT stays the last argument:
// small({"--seed", "5", "Test.txt"}) ends in "--quiet --seed 5 Test.txt". Because --quiet is among
// them, whatever such a run still prints on standard error is something that --quiet does not
// silence: warnings, a seed from the clock, the metrics of --labels.
std::vector<std::string> small(std::vector<std::string> args) {
  args.insert(args.begin(), kSmallRun.begin(), kSmallRun.end());
  return args;
}

// make-sample writes DIR/Test.txt and DIR/labels.txt.
void makeSample(const TempDir& dir, const std::vector<std::string>& sizes = {}) {
  // With no sizes the tool uses its own defaults, which the comparison with the fixed-size program
  // relies on. With sizes, they follow the folder in the order points, dimension, outliers.
  std::vector<std::string> args = {AOR_SAMPLE_TOOL_PATH, dir.path()};
  args.insert(args.end(), sizes.begin(), sizes.end());
  const ProcessResult made = runProcess(args, dir.path());
  // A failed ASSERT returns from this helper alone, not from the test that called it, and it
  // compiles only in a function that returns void.
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
}

// 203 points of 6 coordinates with 5 planted outliers. The tests below have these numbers written
// into them: 204 CSV lines (a header and 203 rows), at most 202 neighbours, six names in the CSV
// header, and ", 6)" in the shape of the .npy array. Changing the sizes means changing those too.
void makeSmallSample(const TempDir& dir) {
  makeSample(dir, {"203", "6", "5"});
}

// Splits at each comma and knows no quoting, which is enough for rows of five plain numbers. An
// empty last field is lost, since getline finds nothing after the final comma: "1,2," gives two
// fields. The callers check for five fields before they index.
std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    fields.push_back(field);
  }
  return fields;
}

// from_chars gives the double nearest to the text and does not depend on the locale, so a number
// printed with enough digits comes back bit for bit; the exact comparisons of the callers need
// that. The whole text must be used up: "1.5x" fails the check because end stops at the x. A text
// that cannot be converted also fails the check and returns the initial 0.0.
double toDouble(const std::string& text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

// The identity with the fixed-size program: its report for the rand() seed S (pinned
// through the preloaded calendar time) and the general front end's report with --seed S at
// the default parameters are the same bytes.
TEST(GeneralProgram, ReportIsTheFixedSizeProgramsForTheSameSeed) {
  TempDir dir;
  makeSample(dir);
  // One constant feeds both programs: as the calendar time of the fixed-size program and as --seed
  // of the general one. Two different values would compare two unrelated random runs.
  constexpr const char* kSeed = "1700000123";
  const ProcessResult fixed =
      runProcess({AOR_PROGRAM_PATH}, dir.path(),
                 {{"LD_PRELOAD", AOR_FIXED_TIME_LIB}, {"AOR_FIXED_TIME", kSeed}});
  ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
  const std::string expected = readFile(dir.file("_aPARALLEL.txt"));
  // Without this check two empty reports would compare equal and the test would pass on nothing.
  ASSERT_EQ(lines(expected).size(), 10000U);

  // small() is not used here: its projections, copies and groups would replace the default
  // parameters, under which the two reports are the same. With the method and the seed both given,
  // the run has no choice or seed to announce, so both standard streams must stay empty.
  const ProcessResult general = runGeneral(dir, {"--method", "sketch", "--seed", kSeed, "--format",
                                                 "report", "-o", "general.txt", "Test.txt"});
  ASSERT_EQ(general.exitStatus, 0) << general.standardError;
  EXPECT_EQ(general.standardOutput, "");
  EXPECT_EQ(general.standardError, "");
  // The comparison sits inside EXPECT_TRUE so that a mismatch prints one line with the seed and
  // not two reports of 10000 lines each.
  EXPECT_TRUE(readFile(dir.file("general.txt")) == expected)
      << "the reports differ for seed " << kSeed;
}

TEST(GeneralProgram, CsvRanksEveryPointOnceWithItsMoments) {
  TempDir dir;
  makeSmallSample(dir);
  const ProcessResult run = runGeneral(dir, small({"--seed", "5", "Test.txt"}));
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const std::vector<std::string> rows = lines(run.standardOutput);
  ASSERT_EQ(rows.size(), 204U);
  // The header is the first line: no comment in front of it.
  EXPECT_EQ(rows[0], "rank,point,score,first_moment,second_moment");
  std::set<int> points;
  // A start far below any score lets the first row pass the order check whatever its sign; a score
  // of the sketch can be negative.
  double previous = -1e300;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> fields = splitCsv(rows[r]);
    ASSERT_EQ(fields.size(), 5U) << rows[r];
    EXPECT_EQ(fields[0], std::to_string(r));
    points.insert(std::stoi(fields[1]));
    const double score = toDouble(fields[2]);
    const double m1 = toDouble(fields[3]);
    const double m2 = toDouble(fields[4]);
    // The numbers read back exactly, so the score is exactly M2 - M1^2.
    EXPECT_EQ(score, m2 - m1 * m1) << rows[r];
    EXPECT_GT(m1, 0.0);
    // The first moment is a mean angle, so its true value is at most pi. The sketch only estimates
    // it, hence the bound a little above 3.1416.
    EXPECT_LT(m1, 3.2);
    // Ascending order puts the most outlying point first. Equal neighbours are allowed, as ties
    // are no error.
    EXPECT_LE(previous, score) << "row " << r;
    previous = score;
  }
  // These three checks together prove that each point is ranked once: 203 rows gave 203 different
  // integers, the smallest is 1 and the largest 203, which leaves no room for a gap or a repeat.
  EXPECT_EQ(points.size(), 203U);
  EXPECT_EQ(*points.begin(), 1);
  EXPECT_EQ(*points.rbegin(), 203);
}

// The line "summary" of a run's --metadata document.
std::string metadataSummary(const std::string& json) {
  for (const std::string& line : lines(json)) {
    if (line.rfind("  \"summary\": ", 0) == 0) {
      // 13 is the length of the prefix: two blanks, nine characters of "summary" with its quotes,
      // the colon and a blank. The value keeps its JSON quotes, which is why the expected texts
      // contain them. No comma follows, because the summary is the last member of the document; a
      // member added after it would put a comma into the result.
      return line.substr(13);
    }
  }
  // Returning the document in place of a value makes the caller's failed comparison show what was
  // there.
  return "no summary in: " + json;
}

// auto tells its choice on standard error (unless --quiet) and in the metadata; an explicitly
// chosen method is named in the metadata only, and the exact method takes no seed from the
// clock.
TEST(GeneralProgram, AutoTellsItsChoiceAndTheMetadataNamesTheMethod) {
  TempDir dir;
  makeSmallSample(dir);
  // Neither a method nor a seed is given. Standard error is compared as a whole below, so a line
  // about a seed taken from the clock would fail the test as surely as a missing line about the
  // method.
  const ProcessResult automatic = runGeneral(dir, {"--metadata", "auto.json", "Test.txt"});
  ASSERT_EQ(automatic.exitStatus, 0) << automatic.standardError;
  EXPECT_EQ(automatic.standardError,
            "angle-outlier-rank-general: method exact (chosen by --method auto for 203 points of 6 "
            "coordinates)\n");
  EXPECT_EQ(metadataSummary(readFile(dir.file("auto.json"))), "\"method exact\"");

  const ProcessResult quiet = runGeneral(dir, {"--quiet", "Test.txt"});
  EXPECT_EQ(quiet.standardError, "");
  // The quiet run also leaves out --metadata, so this equality shows that neither option touches
  // the ranking.
  EXPECT_EQ(quiet.standardOutput, automatic.standardOutput);

  const ProcessResult pairs = runGeneral(dir, {"--method", "pairs", "--seed", "6", "--projections",
                                               "30", "--metadata", "pairs.json", "Test.txt"});
  ASSERT_EQ(pairs.exitStatus, 0) << pairs.standardError;
  EXPECT_EQ(pairs.standardError, "");
  EXPECT_EQ(metadataSummary(readFile(dir.file("pairs.json"))),
            "\"method pairs, 30 orthogonal projections, seed 6\"");

  // No method is named, so auto chooses exact for these 203 points, and exact has no use for
  // projections. The option is refused with the status of a usage error, 2, and not silently
  // ignored.
  const ProcessResult refused = runGeneral(dir, {"--projections", "30", "Test.txt"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.standardError.find("--projections is not used by the exact method"),
            std::string::npos)
      << refused.standardError;
  EXPECT_EQ(refused.standardOutput, "");
}

// The whole metadata document of a run; the ranking beside it is the run's without
// --metadata, and the document is the same for any thread count.
TEST(GeneralProgram, MetadataRecordsTheRunBesideAnUnchangedRanking) {
  TempDir dir;
  makeSmallSample(dir);
  const ProcessResult plain = runGeneral(dir, small({"--seed", "5", "Test.txt"}));
  // One expected document serves both passes because it records no thread count. The second pass
  // also writes over the files of the first, so replacing an existing output is exercised too.
  for (const char* threads : {"1", "3"}) {
    const ProcessResult run =
        runGeneral(dir, small({"--seed", "5", "--threads", threads, "--metadata", "run.json", "-o",
                               "ranking \"1\".csv", "Test.txt"}));
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
    // The ranking goes to a file here and to standard output in the plain run; the bytes must not
    // depend on where they go. The quotes and the blank in the file name are there for the
    // document below, where the quotes must come out escaped.
    EXPECT_TRUE(readFile(dir.file("ranking \"1\".csv")) == plain.standardOutput);
    EXPECT_EQ(readFile(dir.file("run.json")),
              "{\n"
              "  \"program\": \"angle-outlier-rank-general\",\n"
              "  \"version\": \"" AOR_VERSION_TEXT
              "\",\n"
              "  \"method\": \"sketch\",\n"
              "  \"chosen_by_auto\": false,\n"
              "  \"parameters\": {\"projections\": 40, \"groups\": 3, \"copies_per_group\": 24},\n"
              "  \"seed\": 5,\n"
              "  \"points\": 203,\n"
              "  \"coordinates\": 6,\n"
              "  \"input\": \"Test.txt\",\n"
              "  \"output\": \"ranking \\\"1\\\".csv\",\n"
              "  \"format\": \"csv\",\n"
              "  \"summary\": \"method sketch, 40 projections, 3 groups x 24 copies, seed 5\"\n"
              "}\n")
        << threads << " threads";
  }
  // A method without a seed has none in its metadata, and auto's choice is recorded.
  const ProcessResult exact =
      runGeneral(dir, {"--quiet", "--format", "report", "--metadata", "-", "-o", "r.txt", "-"},
                 dir.file("Test.txt"));
  // "--metadata -" may use standard output in this run because -o sends the ranking to r.txt. The
  // input is also "-", read from the sample on standard input, and the document must record it as
  // it was typed.
  ASSERT_EQ(exact.exitStatus, 0) << exact.standardError;
  const std::string json = exact.standardOutput;
  for (const char* member :
       {"\"method\": \"exact\",", "\"chosen_by_auto\": true,", "\"parameters\": {},",
        "\"seed\": null,", "\"input\": \"-\",", "\"format\": \"report\","}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
  }
}

// The metadata is written like the output, and only with it: when either cannot be written,
// both files keep their earlier content.
TEST(GeneralProgram, MetadataIsReplacedOnlyWithItsRanking) {
  TempDir dir;
  makeSmallSample(dir);
  // /dev/full can be opened, but writing to it fails with "No space left on device", so the
  // failure comes late, when output is already under way. The first pair breaks the ranking and
  // puts run.json at stake; the second breaks the metadata and puts ranking.csv at stake.
  const std::vector<std::vector<std::string>> failing = {
      {"-o", "/dev/full", "--metadata", "run.json"},
      {"-o", "ranking.csv", "--metadata", "/dev/full"},
  };
  for (const std::vector<std::string>& outputs : failing) {
    // Both files are written afresh in each pass, so that the second case does not start from
    // whatever the first one left.
    writeFile(dir.file("run.json"), "earlier metadata\n");
    writeFile(dir.file("ranking.csv"), "earlier ranking\n");
    std::vector<std::string> args = small({"--seed", "5"});
    args.insert(args.end(), outputs.begin(), outputs.end());
    args.emplace_back("Test.txt");
    const ProcessResult run = runGeneral(dir, args);
    EXPECT_EQ(run.exitStatus, 1) << run.standardError;
    EXPECT_NE(run.standardError.find("cannot write \"/dev/full\""), std::string::npos)
        << run.standardError;
    EXPECT_EQ(readFile(dir.file("run.json")), "earlier metadata\n") << outputs[1];
    EXPECT_EQ(readFile(dir.file("ranking.csv")), "earlier ranking\n") << outputs[1];
    // Counting the directory entries catches a leftover under any name, which a check for one
    // particular temporary name would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              4)
        << "no replacement left behind beside Test.txt, labels.txt and the two files";
  }
}

// The exact and pairs methods through the program: the same bytes for any thread count, and
// every point once with score, mean angle and mean squared angle.
class MethodRun : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(MethodRun, SameOutputForAnyThreadCount) {
  TempDir dir;
  makeSmallSample(dir);
  std::vector<std::string> args = GetParam();
  // The seed goes to the exact method as well, which has nothing random to seed; the run must
  // accept it all the same. INPUT comes last, so the loop below can put --threads in front without
  // disturbing the rest.
  args.insert(args.end(), {"--quiet", "--seed", "12", "Test.txt"});
  const ProcessResult reference = runGeneral(dir, args);
  ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
  const std::vector<std::string> rows = lines(reference.standardOutput);
  ASSERT_EQ(rows.size(), 204U);
  std::set<int> points;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> fields = splitCsv(rows[r]);
    ASSERT_EQ(fields.size(), 5U);
    points.insert(std::stoi(fields[1]));
    const double score = toDouble(fields[2]);
    const double m1 = toDouble(fields[3]);
    const double m2 = toDouble(fields[4]);
    // The sketch's rows satisfy this equation bit for bit; these rows need to do so only up to
    // rounding. The tolerance scales with m2 because the difference can be tiny beside its two
    // terms, and its error follows their size: for m2 = 4 it is 4e-12, however small the score.
    EXPECT_NEAR(score, m2 - m1 * m1, 1e-12 * m2) << rows[r];
    EXPECT_GT(m1, 0.0);
    EXPECT_LT(m1, 3.15);
  }
  EXPECT_EQ(points.size(), 203U);
  // The reference run gives no --threads at all, so the default thread count is compared with one
  // thread and with three.
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> again = args;
    again.insert(again.begin(), {"--threads", threads});
    const ProcessResult run = runGeneral(dir, again);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(run.standardOutput == reference.standardOutput) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MethodRun,
    ::testing::Values(std::vector<std::string>{"--method", "exact"},
                      std::vector<std::string>{"--method", "pairs", "--projections", "37"},
                      std::vector<std::string>{"--method", "pairs", "--projections", "37",
                                               "--projection-kind", "gaussian"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& item) {
      // GoogleTest needs names that are unique within the suite and made of letters, digits and
      // underscores, so the options with their dashes cannot be used. The vectors have 2, 4 and 6
      // elements and become "exact", "pairs" and "pairs_gaussian". A further vector of up to four
      // elements for a method already listed would repeat a name.
      return item.param.size() > 4 ? item.param[1] + "_" + item.param.back() : item.param[1];
    });

// The weighted method through the program: the same bytes for any thread count, the rows in
// ascending score, score = second - first^2, and the scores of the estimation layer's run.
TEST(GeneralProgram, WeightedRunIsTheEstimationsForAnyThreadCount) {
  TempDir dir;
  makeSmallSample(dir);
  const std::vector<std::string> args = {"--method", "weighted", "--quiet", "Test.txt"};
  const ProcessResult reference = runGeneral(dir, args);
  ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
  const std::vector<std::string> rows = lines(reference.standardOutput);
  ASSERT_EQ(rows.size(), 204U);
  EXPECT_EQ(rows[0], "rank,point,score,first_moment,second_moment");
  double previous = -1.0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> fields = splitCsv(rows[r]);
    ASSERT_EQ(fields.size(), 5U);
    const double score = toDouble(fields[2]);
    const double m1 = toDouble(fields[3]);
    const double m2 = toDouble(fields[4]);
    // The tolerance is again relative to m2, but a thousand times wider than the one for the exact
    // and pairs methods.
    EXPECT_NEAR(score, m2 - m1 * m1, 1e-9 * m2) << rows[r];
    EXPECT_GE(score, previous) << rows[r];
    previous = score;
  }
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> again = args;
    again.insert(again.begin(), {"--threads", threads});
    const ProcessResult run = runGeneral(dir, again);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(run.standardOutput == reference.standardOutput) << threads << " threads";
  }
  // Like exact, weighted takes no projections, but here the method is named on the command line,
  // and the message must give the reason for that method.
  const ProcessResult refused =
      runGeneral(dir, {"--method", "weighted", "--projections", "5", "Test.txt"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.standardError.find("(weighted uses no projections)"), std::string::npos)
      << refused.standardError;
}

// The neighbour form through the program: its method line, the same bytes for any thread
// count, and the refusals of neighbours with another method or beyond the other points.
TEST(GeneralProgram, WeightedNeighborRunAndItsRefusals) {
  TempDir dir;
  makeSmallSample(dir);
  const std::vector<std::string> args = {"--method", "weighted", "--neighbors",
                                         "15",       "--quiet",  "Test.txt"};
  const ProcessResult reference = runGeneral(dir, args);
  ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
  const std::vector<std::string> rows = lines(reference.standardOutput);
  ASSERT_EQ(rows.size(), 204U);
  EXPECT_EQ(rows[0], "rank,point,score,first_moment,second_moment");
  // The same run again, now with the metadata beside it. The ranking goes to a file, and the
  // method line is read from run.json, since --quiet and an explicit method leave nothing about it
  // on standard error.
  const ProcessResult described =
      runGeneral(dir, {"--method", "weighted", "--neighbors", "15", "--quiet", "--metadata",
                       "run.json", "-o", "out.csv", "Test.txt"});
  ASSERT_EQ(described.exitStatus, 0) << described.standardError;
  EXPECT_EQ(metadataSummary(readFile(dir.file("run.json"))), "\"method weighted, 15 neighbors\"");
  std::vector<std::string> again = args;
  again.insert(again.begin(), {"--threads", "3"});
  const ProcessResult threaded = runGeneral(dir, again);
  ASSERT_EQ(threaded.exitStatus, 0) << threaded.standardError;
  EXPECT_TRUE(threaded.standardOutput == reference.standardOutput);
  const ProcessResult all = runGeneral(dir, {"--method", "weighted", "--quiet", "Test.txt"});
  // The run over all points must differ from the run with 15 neighbours. Without this check a
  // --neighbors that was accepted and then ignored would pass all the comparisons above.
  EXPECT_FALSE(all.standardOutput == reference.standardOutput);

  const ProcessResult withPairs =
      runGeneral(dir, {"--method", "pairs", "--neighbors", "5", "Test.txt"});
  EXPECT_EQ(withPairs.exitStatus, 2);
  EXPECT_NE(withPairs.standardError.find("(only weighted takes neighbours)"), std::string::npos)
      << withPairs.standardError;
  // Each of the 203 points has 202 others, so 203 is the smallest number that must be refused. The
  // limit depends on the input, yet the status is that of a usage error.
  const ProcessResult tooMany =
      runGeneral(dir, {"--method", "weighted", "--neighbors", "203", "Test.txt"});
  EXPECT_EQ(tooMany.exitStatus, 2);
  EXPECT_NE(tooMany.standardError.find("--neighbors must be at most 202"), std::string::npos)
      << tooMany.standardError;
}

TEST(GeneralProgram, ReportLinesMatchTheCsvRows) {
  TempDir dir;
  makeSmallSample(dir);
  const ProcessResult csv = runGeneral(dir, small({"--seed", "11", "Test.txt"}));
  const ProcessResult report =
      runGeneral(dir, small({"--seed", "11", "--format", "report", "Test.txt"}));
  ASSERT_EQ(csv.exitStatus, 0) << csv.standardError;
  ASSERT_EQ(report.exitStatus, 0) << report.standardError;
  const std::vector<std::string> csvRows = lines(csv.standardOutput);
  const std::vector<std::string> reportLines = lines(report.standardOutput);
  // The report has no header, so its line j belongs to CSV row j + 1. This size check must come
  // before the loop, which indexes csvRows by that offset.
  ASSERT_EQ(reportLines.size() + 1, csvRows.size());  // the header
  for (std::size_t j = 0; j < reportLines.size(); ++j) {
    const std::vector<std::string> fields = splitCsv(csvRows[j + 1]);
    // The CSV counts points from 1 and the record from 0: point 17 in the CSV is index 16. The
    // score survives the way through the text because its digits read back to the same double, so
    // formatReportLine gets the value that the program itself formatted.
    const IndexedValue record{std::stoi(fields[1]) - 1, toDouble(fields[2])};
    EXPECT_EQ(reportLines[j], formatReportLine(record));
  }
}

TEST(GeneralProgram, SameOutputForAnyThreadCountAndFromStandardInput) {
  TempDir dir;
  makeSmallSample(dir);
  const ProcessResult reference = runGeneral(dir, small({"--seed", "3", "Test.txt"}));
  ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
  // 0 must be accepted as a thread count and, like the others, must not change a byte.
  for (const char* threads : {"1", "3", "0"}) {
    const ProcessResult other =
        runGeneral(dir, small({"--seed", "3", "--threads", threads, "Test.txt"}));
    ASSERT_EQ(other.exitStatus, 0) << other.standardError;
    EXPECT_TRUE(other.standardOutput == reference.standardOutput) << threads << " threads";
  }
  const ProcessResult piped = runGeneral(dir, small({"--seed", "3", "-"}), dir.file("Test.txt"));
  ASSERT_EQ(piped.exitStatus, 0) << piped.standardError;
  EXPECT_TRUE(piped.standardOutput == reference.standardOutput);
}

TEST(GeneralProgram, CsvWithHeaderAndCommentsGivesTheSameRanking) {
  TempDir dir;
  makeSmallSample(dir);
  // The comment and the header must not count as points. If either did, the point numbers in the
  // ranking would shift and the final comparison would fail.
  std::string csv = "# the sample, as CSV\nx1,x2,x3,x4,x5,x6\n";
  for (std::string line : lines(readFile(dir.file("Test.txt")))) {
    for (char& c : line) {
      c = c == ' ' ? ',' : c;
    }
    // Each row ends in a carriage return and a line feed, so the reader must also cope with the
    // "\r" behind the sixth number.
    csv += line + "\r\n";
  }
  writeFile(dir.file("sample.csv"), csv);
  const ProcessResult plain = runGeneral(dir, small({"--seed", "8", "Test.txt"}));
  const ProcessResult withHeader = runGeneral(dir, small({"--seed", "8", "sample.csv"}));
  ASSERT_EQ(withHeader.exitStatus, 0) << withHeader.standardError;
  EXPECT_TRUE(withHeader.standardOutput == plain.standardOutput);
}

// make-sample takes --help as a request for its usage, and any other argument that starts
// with '-' as an unknown option: neither is ever a folder to write into.
TEST(SampleTool, HelpAndUnknownOptionsAreNoFolders) {
  TempDir dir;
  const ProcessResult help = runProcess({AOR_SAMPLE_TOOL_PATH, "--help"}, dir.path());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(
      help.standardOutput.rfind("usage: make-sample [DIRECTORY] [POINTS DIMENSION OUTLIERS]\n", 0),
      0U)
      << help.standardOutput;
  // Apart from the dash, these arguments have the valid form of folder, points, dimension and
  // outliers. A tool that took "-x" as a folder would create it here, which the check for an empty
  // directory would show.
  const ProcessResult unknown =
      runProcess({AOR_SAMPLE_TOOL_PATH, "-x", "10", "2", "1"}, dir.path());
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_EQ(unknown.standardError.rfind("make-sample: unknown option \"-x\"\n", 0), 0U)
      << unknown.standardError;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Numbers with decimal commas between semicolons are read by the rules (a comma separates),
// with a warning that says how; INPUT and the reference set alike.
TEST(GeneralProgram, CommasAndSemicolonsOnTheFirstDataLineAreReadWithAWarning) {
  TempDir dir;
  writeFile(dir.file("comma.txt"), "a;b\n1,5;2,5\n3,5;1,0\n0,5;0,25\n");
  writeFile(dir.file("plain.txt"), "1 5 2 5\n3 5 1 0\n0 5 0 25\n");
  const ProcessResult plain = runGeneral(dir, {"--method", "exact", "plain.txt"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  // The text starts right after the file name, so one constant serves both the input and the
  // reference set.
  const std::string warning =
      ": line 2 separates its numbers by both commas and semicolons and is read as 4 columns; a "
      "comma always separates numbers, it is never a decimal point (the separators are blanks, "
      "tabs, commas and semicolons)\n";
  const ProcessResult input = runGeneral(dir, {"--method", "exact", "comma.txt"});
  ASSERT_EQ(input.exitStatus, 0) << input.standardError;
  EXPECT_EQ(input.standardError, "angle-outlier-rank-general: warning: comma.txt" + warning);
  EXPECT_EQ(input.standardOutput, plain.standardOutput);
  // plain.txt has four columns, the number that comma.txt is read as, so the two sets fit together
  // and the warning is all that the run prints.
  const ProcessResult reference =
      runGeneral(dir, {"--method", "exact", "--reference", "comma.txt", "plain.txt"});
  ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
  EXPECT_EQ(reference.standardError, "angle-outlier-rank-general: warning: comma.txt" + warning);
}

// The sample as a .npy array of float64, named like a text file (the magic bytes decide, not
// the name), from a file and from standard input: the same ranking as the text; a refused
// array names the file.
TEST(GeneralProgram, NpyArrayGivesTheSameRankingAsItsText) {
  TempDir dir;
  makeSmallSample(dir);
  // Holds the raw bytes of the doubles, row after row. That matches the header below:
  // fortran_order False means that the coordinates of a point lie together, and '<f8' means
  // little-endian 8-byte floats, which is what copying the bytes gives on a little-endian machine.
  std::string data;
  int32_t rows = 0;
  for (const std::string& line : lines(readFile(dir.file("Test.txt")))) {
    std::istringstream numbers(line);
    for (double value = 0; numbers >> value;) {
      data.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    ++rows;
  }
  std::string header =
      "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", 6), }\n";
  // Layout of a version 1.0 file: the magic, the version bytes 1 and 0, the header length as two
  // bytes with the low one first, the header, the data. The zero bytes are added as single
  // characters because a string literal would end at them. The high length byte is fixed at 0, so
  // the header must stay below 256 bytes.
  std::string npy =
      std::string("\x93NUMPY\x01") + '\0' + static_cast<char>(header.size()) + '\0' + header + data;
  writeFile(dir.file("points.txt"), npy);
  const ProcessResult text = runGeneral(dir, small({"--seed", "5", "Test.txt"}));
  const ProcessResult array = runGeneral(dir, small({"--seed", "5", "points.txt"}));
  ASSERT_EQ(array.exitStatus, 0) << array.standardError;
  EXPECT_TRUE(array.standardOutput == text.standardOutput);
  const ProcessResult piped = runGeneral(dir, small({"--seed", "5", "-"}), dir.file("points.txt"));
  ASSERT_EQ(piped.exitStatus, 0) << piped.standardError;
  EXPECT_TRUE(piped.standardOutput == text.standardOutput);

  // One byte short is the smallest possible truncation. With 203 rows the data take 203 * 6 * 8 =
  // 9744 bytes, so the message must speak of 9743 of the 9744 bytes.
  writeFile(dir.file("short.npy"), npy.substr(0, npy.size() - 1));
  const ProcessResult truncated = runGeneral(dir, small({"--seed", "5", "short.npy"}));
  EXPECT_EQ(truncated.exitStatus, 1);
  EXPECT_EQ(truncated.standardError,
            "angle-outlier-rank-general: short.npy: .npy file: the file ends inside the data (" +
                std::to_string(data.size() - 1) + " of the " + std::to_string(data.size()) +
                " bytes of shape (" + std::to_string(rows) + ", 6))\n");
}

// The sample gzipped, from a file and from standard input, with gzipped labels: the same
// ranking and metrics as the plain files. A truncated file is refused with the byte where
// it ends, and nothing is written.
TEST(GeneralProgram, GzipInputRanksAsThePlainFile) {
  TempDir dir;
  makeSmallSample(dir);
  const std::string compressed = testing::gzipped(readFile(dir.file("Test.txt")));
  writeFile(dir.file("Test.txt.gz"), compressed);
  writeFile(dir.file("labels.gz"), testing::gzipped(readFile(dir.file("labels.txt"))));
  const ProcessResult plain =
      runGeneral(dir, small({"--seed", "6", "--labels", "labels.txt", "Test.txt"}));
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  const ProcessResult gzip =
      runGeneral(dir, small({"--seed", "6", "--labels", "labels.gz", "Test.txt.gz"}));
  ASSERT_EQ(gzip.exitStatus, 0) << gzip.standardError;
  EXPECT_TRUE(gzip.standardOutput == plain.standardOutput);
  // The metrics on standard error begin with the name of the labels file, the one part that may
  // differ between the two runs. Once it is replaced, the rest must agree to the last character.
  EXPECT_EQ(std::regex_replace(gzip.standardError, std::regex("labels\\.gz"), "labels.txt"),
            plain.standardError);
  const ProcessResult piped =
      runGeneral(dir, small({"--seed", "6", "--threads", "3", "-"}), dir.file("Test.txt.gz"));
  ASSERT_EQ(piped.exitStatus, 0) << piped.standardError;
  // This run has no labels and three threads, yet it is compared with the labelled plain run:
  // labels add metrics on standard error and leave the ranking alone.
  EXPECT_TRUE(piped.standardOutput == plain.standardOutput);

  // Half of the file ends inside the compressed data. The message must give the position where the
  // bytes stop, which is the length of the cut file. The line number is matched as any number,
  // since it depends on how much text the decompressor yields before the cut.
  const std::size_t cut = compressed.size() / 2;
  writeFile(dir.file("cut.gz"), compressed.substr(0, cut));
  const ProcessResult truncated =
      runGeneral(dir, small({"--seed", "6", "-o", "out.csv", "cut.gz"}));
  EXPECT_EQ(truncated.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      truncated.standardError,
      std::regex("angle-outlier-rank-general: cut\\.gz: read error at line [0-9]+: the gzip data "
                 "end at byte " +
                 std::to_string(cut) + ", inside a compressed member \\(truncated\\)\n")))
      << truncated.standardError;
  EXPECT_FALSE(fileExists(dir.file("out.csv")));
}

// A byte-order mark before a numeric first line: the line is data, so the point numbers
// are those of the file without the mark.
TEST(GeneralProgram, ByteOrderMarkShiftsNoPointNumber) {
  TempDir dir;
  makeSmallSample(dir);
  // If the mark were taken as part of the first number, that line would not be numeric and could
  // pass for a header. The file would then have 202 points, each numbered one too low.
  writeFile(dir.file("marked.txt"), "\xef\xbb\xbf" + readFile(dir.file("Test.txt")));
  const ProcessResult plain = runGeneral(dir, small({"--seed", "4", "Test.txt"}));
  const ProcessResult marked = runGeneral(dir, small({"--seed", "4", "marked.txt"}));
  ASSERT_EQ(marked.exitStatus, 0) << marked.standardError;
  EXPECT_EQ(marked.standardError, "");
  EXPECT_TRUE(marked.standardOutput == plain.standardOutput);
}

TEST(GeneralProgram, CoincidentPointsAreWarnedAbout) {
  TempDir dir;
  // Points 1 and 3 are written alike. Points 5 and 6 are written differently but are equal as
  // numbers, since -0 equals 0 and 4e0 is 4, so coincidence goes by value and not by text. Points
  // 2 and 4 have no twin, which makes four points in the warning.
  writeFile(dir.file("data.txt"), "1 2\n3 4\n1 2\n5 0\n-0 4e0\n0 4\n");
  const ProcessResult run = runGeneral(dir, small({"--seed", "4", "data.txt"}));
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError,
            "angle-outlier-rank-general: warning: 4 points coincide with another point (points 1, "
            "3, 5, 6); their angles are undefined and their scores arbitrary\n");
  EXPECT_EQ(lines(run.standardOutput).size(), 7U);  // the header, six points
}

TEST(GeneralProgram, ClockSeedIsPrintedAndRepeatsTheRun) {
  TempDir dir;
  makeSmallSample(dir);
  const ProcessResult first = runGeneral(dir, small({"-o", "first.csv", "Test.txt"}));
  ASSERT_EQ(first.exitStatus, 0) << first.standardError;
  std::smatch match;
  // The whole of standard error must be this one line, printed in spite of --quiet: a seed from
  // the clock is lost unless the run tells it. match refers to the characters of
  // first.standardError, so that string has to stay alive and unchanged until match[1] is used as
  // an argument below.
  ASSERT_TRUE(std::regex_match(first.standardError, match,
                               std::regex("angle-outlier-rank-general: seed ([0-9]+) \\(repeat "
                                          "the run with --seed ([0-9]+)\\)\n")))
      << first.standardError;
  EXPECT_EQ(match[1], match[2]);
  const ProcessResult again =
      runGeneral(dir, small({"--seed", match[1], "-o", "again.csv", "Test.txt"}));
  ASSERT_EQ(again.exitStatus, 0) << again.standardError;
  EXPECT_EQ(again.standardError, "");
  EXPECT_TRUE(readFile(dir.file("again.csv")) == readFile(dir.file("first.csv")));
}

TEST(GeneralProgram, LabelsGiveTheMetricsOnStandardError) {
  TempDir dir;
  // 400 points of 8 coordinates with 6 planted outliers; the 400 and the 6 return in the expected
  // text, the latter also as the N of "precision at 6".
  makeSample(dir, {"400", "8", "6"});
  const ProcessResult run = runGeneral(
      dir, {"--method", "sketch", "--seed", "21", "--projections", "200", "--copies", "200",
            "--quiet", "--labels", "labels.txt", "-o", "ranking.csv", "Test.txt"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  std::smatch match;
  // The pattern covers all of standard error, so the metrics must appear despite --quiet, in this
  // order and with six decimals.
  ASSERT_TRUE(std::regex_match(run.standardError, match,
                               std::regex("labels.txt: 6 labelled outliers among 400 points\n"
                                          "ROC AUC: ([01]\\.[0-9]{6})\n"
                                          "average precision: ([01]\\.[0-9]{6})\n"
                                          "precision at 6: ([01]\\.[0-9]{6})\n")))
      << run.standardError;
  // The planted outliers lie far outside the clusters: the ranking finds them.
  EXPECT_GT(std::stod(match[1]), 0.9) << run.standardError;
}

struct FailureCase {
  const char* name;
  // Null and empty differ: null writes no file at all, while an empty string would write an empty
  // one.
  const char* input;   // written to data.txt unless null
  // Although named for the labels, this text also serves as the reference set in the case that
  // passes labels.txt to --reference.
  const char* labels;  // written to labels.txt unless null
  std::vector<std::string> args;
  int exitStatus;
  const char* message;  // a part of standard error
};

// Three points of a thousand coordinates; 256 points of one coordinate, whose order table at
// 2^31 - 1 projections (2 TiB) exceeds any memory there is.
const std::string kManyPoints = [] {
  // The table of cases below keeps pointers into this string and the next one. Both must therefore
  // be defined above it, as objects in one source file are initialised from top to bottom, and
  // both must live as long as the tests run.
  std::string text;
  for (int p = 0; p < 256; ++p) {
    text += std::to_string(p) + "\n";
  }
  return text;
}();
// Point p has the coordinates p, p + 1, ... p + 999, so the three points differ. With 2^30
// projections the order table alone takes 4 * 3 * 2^30 bytes, which is 12 GiB. The message
// expected for this input speaks of the needs of the whole run and not of that table alone.
const std::string kThreeWidePoints = [] {
  std::string text;
  for (int p = 0; p < 3; ++p) {
    for (int c = 0; c < 1000; ++c) {
      text += std::to_string(p + c) + (c + 1 < 1000 ? " " : "\n");
    }
  }
  return text;
}();

// Status 2 stands for a command line that is refused and status 1 for a run that fails on its
// files, its data or its memory. The test uses the status to decide how many lines of standard
// error to expect, so a new case needs the right one. The message may be any distinctive part of
// the text.
const FailureCase kFailures[] = {
    {"missing input",
     nullptr,
     nullptr,
     {"missing.txt"},
     1,
     "cannot open \"missing.txt\": No such file or directory"},
    {"ragged input", "1 2\n3 4\n5\n", nullptr, {"data.txt"}, 1, "data.txt: line 3 has 1 column"},
    {"not a number",
     "1 2\n3 4\n5 six\n",
     nullptr,
     {"data.txt"},
     1,
     "data.txt: line 3, column 2: \"six\" is not a decimal number"},
    {"too few points", "1 2\n3 4\n", nullptr, {"data.txt"}, 1, "2 points; at least 3 are needed"},
    {"labels outside the points",
     "1\n2\n3\n",
     "2\n4\n",
     {"--labels", "labels.txt", "data.txt"},
     1,
     "labels.txt: line 2: point \"4\" is outside 1..3 (point numbers are 1-based)"},
    {"labels missing",
     "1\n2\n3\n",
     nullptr,
     {"--labels", "none.txt", "data.txt"},
     1,
     "cannot open \"none.txt\""},
    {"order table beyond the memory",
     kManyPoints.c_str(),
     nullptr,
     {"--method", "sketch", "--projections", "2147483647", "data.txt"},
     1,
     "the order table alone (4 bytes per point and projection) does not fit"},
    {"more memory than there is",
     kThreeWidePoints.c_str(),
     nullptr,
     {"--method", "sketch", "--projections", "1073741824", "data.txt"},
     1,
     "the run needs"},
    {"output is a directory",
     "1\n2\n3\n",
     nullptr,
     {"-o", ".", "data.txt"},
     1,
     "cannot create \".\""},
    {"output device full",
     "1\n2\n3\n",
     nullptr,
     {"-o", "/dev/full", "data.txt"},
     1,
     "cannot write \"/dev/full\": No space left on device"},
    {"bad usage", "1\n2\n3\n", nullptr, {"--threads", "many", "data.txt"}, 2, "--threads"},
    // --metadata never overwrites the input, the output, the labels or the reference set, by
    // any path (the rule of every output, see OutputClash), and never goes into the ranking's
    // standard output.
    {"metadata is the input",
     "1\n2\n3\n",
     nullptr,
     {"--metadata", "./data.txt", "data.txt"},
     1,
     "cannot create \"./data.txt\": it is the same file as the input \"data.txt\""},
    {"metadata is the output",
     "1\n2\n3\n",
     nullptr,
     {"-o", "out.csv", "--metadata", "./out.csv", "data.txt"},
     1,
     "cannot create \"./out.csv\": it is the same file as the output (-o) \"out.csv\""},
    {"metadata is the labels",
     "1\n2\n3\n",
     "2\n",
     {"--labels", "labels.txt", "--metadata", "labels.txt", "data.txt"},
     1,
     "cannot create \"labels.txt\": it is the same file as the labels file \"labels.txt\""},
    {"metadata is the reference set",
     "1\n2\n3\n",
     "1 2\n3 4\n",
     {"--reference", "labels.txt", "--metadata", "./labels.txt", "data.txt"},
     1,
     "cannot create \"./labels.txt\": it is the same file as the reference set \"labels.txt\""},
    {"metadata path empty",
     "1\n2\n3\n",
     nullptr,
     {"--metadata", "", "data.txt"},
     1,
     "cannot create \"\": No such file or directory"},
    {"metadata on standard output beside the ranking",
     "1\n2\n3\n",
     nullptr,
     {"--metadata", "-", "-o", "-", "data.txt"},
     2,
     "--metadata \"-\" is standard output, where the ranking goes"},
    {"metadata is a directory",
     "1\n2\n3\n",
     nullptr,
     {"--metadata", ".", "data.txt"},
     1,
     "cannot create \".\""},
    {"metadata device full",
     "1\n2\n3\n",
     nullptr,
     {"--metadata", "/dev/full", "data.txt"},
     1,
     "cannot write \"/dev/full\": No space left on device"},
};

class GeneralFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GeneralFailure, ExitStatusAndMessage) {
  const FailureCase& c = GetParam();
  TempDir dir;
  if (c.input != nullptr) {
    writeFile(dir.file("data.txt"), c.input);
  }
  if (c.labels != nullptr) {
    writeFile(dir.file("labels.txt"), c.labels);
  }
  // The fixed seed and --quiet keep other lines off standard error, whose lines are counted below.
  // They come before the case's own arguments, which end with INPUT.
  std::vector<std::string> args = {"--seed", "1", "--quiet"};
  // A run refused before it starts leaves no output file behind.
  const bool ownOutput = std::find(c.args.begin(), c.args.end(), "-o") == c.args.end();
  // A case with its own -o keeps it, as the destination is what such a case tests. Each other case
  // gets out.csv, whose absence is checked at the end; this includes the cases where just the
  // metadata cannot be written.
  if (ownOutput) {
    args.insert(args.end(), {"-o", "out.csv"});
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProcessResult run = runGeneral(dir, args);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_NE(run.standardError.find(c.message), std::string::npos) << run.standardError;
  // A refused command line prints two lines and a failed run one. An extra warning, or an error
  // reported twice, would change the count.
  EXPECT_EQ(lines(run.standardError).size(), c.exitStatus == 2 ? 2U : 1U) << run.standardError;
  if (ownOutput) {
    EXPECT_FALSE(fileExists(dir.file("out.csv")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneralFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& item) {
                           // The case names contain blanks, which GoogleTest does not accept in a
                           // test name, so testNameFrom turns them into valid ones.
                           return aor::testing::testNameFrom(item.param.name);
                         });

// Runs the front end with standard error (and input) on a terminal and its output in a
// file; returns what reached the terminal.
std::string runOnTerminal(const TempDir& dir, const std::vector<std::string>& extra) {
  // There is no --quiet, as the progress display is the subject. The method and the seed are given
  // so that no line about auto's choice or a clock seed mixes with it, and -o keeps the ranking
  // off the terminal.
  std::vector<std::string> args = {AOR_GENERAL_PATH, "--method", "sketch",   "--seed", "2",
                                   "--projections",  "40",       "--copies", "64",     "-o",
                                   "out.csv"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("Test.txt");
  int terminal = -1;
  // Built before the fork, when args is complete. Between fork and exec the child then makes no
  // allocation and calls only chdir, execv and _exit.
  const std::vector<char*> argv = testing::argumentVector(args);
  // forkpty makes the new terminal the child's standard input, output and error, and gives the
  // parent the other end in terminal.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) {
      // _exit leaves at once, without the exit handlers and buffered output that the child
      // inherited from the test process. The status 127 reaches the parent through waitpid and
      // fails the check there.
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GE(child, 0);
  // The terminal is read before the wait: a child that filled the terminal's buffer would block on
  // its next write, and a parent already in waitpid would wait for it without end. It is closed
  // only after the wait, since closing this end hangs up the child's terminal.
  std::string text = aor::testing::readTerminal(terminal, 20000);
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return text;
}

TEST(GeneralProgram, ProgressOnATerminalIsErasedAtTheEndAndQuietTurnsItOff) {
  TempDir dir;
  makeSmallSample(dir);
  const std::string shown = runOnTerminal(dir, {});
  // The display must start with a carriage return and a count of zero. The total follows from
  // --copies 64: 640 copies are ten groups of 64, as no --groups is given.
  EXPECT_EQ(shown.rfind("\rsketch copies 0/640 (0%)", 0), 0U) << shown;
  // The last thing on the terminal is a carriage return after blanks over the line.
  ASSERT_GE(shown.size(), 2U);
  EXPECT_EQ(shown.back(), '\r');
  EXPECT_EQ(shown[shown.size() - 2], ' ');
  // A carriage return goes back only to the start of the current line, so a single line feed would
  // leave a piece of the display that the closing blanks cannot cover.
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  EXPECT_EQ(runOnTerminal(dir, {"--quiet"}), "");
  EXPECT_TRUE(fileExists(dir.file("out.csv")));
}

}  // namespace
}  // namespace aor
