// The general front end's command line: values, defaults and the usage errors.
#include "general/options.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <sstream>
#include <string>
#include <vector>

namespace aor::general {
namespace {

// One call's outcome with the text it wrote to both streams, so a test can judge result and
// messages together. Callers look at commandLine.options first: when it is empty there is nothing
// to run, and exitStatus says why, 0 after --help or --version and 2 after a usage error.
struct Parsed {
  CommandLine commandLine;
  std::string out;
  std::string err;
};

// The arguments come without a program name in front: {"data.txt"} is a complete command line
// here.
Parsed parse(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Parsed parsed{parseCommandLine(args, out, err), {}, {}};
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// An empty optional means "not given", which is different from a default number: the method's own
// parameter is filled in later, while threads already holds its real default, 4.
TEST(GeneralOptions, DefaultsAreAutoWithEachMethodsOwnParameters) {
  const Parsed parsed = parse({"data.txt"});
  ASSERT_TRUE(parsed.commandLine.options) << parsed.err;
  const GeneralOptions& options = *parsed.commandLine.options;
  EXPECT_EQ(options.inputPath, "data.txt");
  EXPECT_FALSE(options.outputPath);
  EXPECT_EQ(options.format, OutputFormat::kCsv);
  EXPECT_FALSE(options.request.seed);
  EXPECT_EQ(options.request.threads, 4);
  EXPECT_EQ(options.request.method, planning::Method::kAuto);
  EXPECT_FALSE(options.request.projections);
  EXPECT_FALSE(options.request.copiesPerGroup);
  EXPECT_FALSE(options.request.groups);
  EXPECT_FALSE(options.labelsPath);
  EXPECT_FALSE(options.quiet);
  // Joining the two texts checks with one comparison that both are empty.
  EXPECT_EQ(parsed.out + parsed.err, "");
}

// The method has to be sketch here, because --copies and --groups are refused under auto. The list
// also mixes the two spellings, "--format=report" and "--threads 0", uses the largest seed, 2^32 -
// 1 = 4294967295, and ends with a lone "-", which must be taken as the input and not as an option.
TEST(GeneralOptions, EveryOptionReachesItsField) {
  const Parsed parsed =
      parse({"--seed", "4294967295", "-o", "out.csv", "--format=report", "--threads", "0",
             "--method", "sketch", "--projections", "2", "--copies", "7", "--groups", "3",
             "--labels", "l.txt", "--quiet", "-"});
  ASSERT_TRUE(parsed.commandLine.options) << parsed.err;
  const GeneralOptions& options = *parsed.commandLine.options;
  EXPECT_EQ(options.inputPath, "-");
  EXPECT_EQ(options.outputPath, "out.csv");
  EXPECT_EQ(options.format, OutputFormat::kReport);
  EXPECT_EQ(options.request.seed, 4294967295U);
  EXPECT_EQ(options.request.threads, 0);
  EXPECT_EQ(options.request.method, planning::Method::kSketch);
  EXPECT_EQ(options.request.projections, 2);
  EXPECT_EQ(options.request.copiesPerGroup, 7);
  EXPECT_EQ(options.request.groups, 3);
  EXPECT_EQ(options.labelsPath, "l.txt");
  EXPECT_TRUE(options.quiet);
}

// Each method with the parameters it uses.
TEST(GeneralOptions, EachMethodTakesTheParametersItUses) {
  const Parsed pairs = parse({"--method", "pairs", "--projections", "300", "a"});
  ASSERT_TRUE(pairs.commandLine.options) << pairs.err;
  EXPECT_EQ(pairs.commandLine.options->request.method, planning::Method::kPairs);
  EXPECT_EQ(pairs.commandLine.options->request.projections, 300);
  // A kind that was not given stays empty after parsing, even for pairs, the one method that has a
  // kind.
  EXPECT_FALSE(pairs.commandLine.options->request.projectionKind);
  for (const ProjectionKind kind : {ProjectionKind::kGaussian, ProjectionKind::kOrthogonal}) {
    const Parsed withKind =
        parse({"--method", "pairs", "--projection-kind", projectionKindName(kind), "a"});
    ASSERT_TRUE(withKind.commandLine.options) << withKind.err;
    EXPECT_EQ(withKind.commandLine.options->request.projectionKind, kind);
  }
  // A seed is accepted with the exact method, unlike --projections, which kUsageErrors expects to
  // be refused with it.
  const Parsed exact = parse({"--method", "exact", "--seed", "3", "a"});
  ASSERT_TRUE(exact.commandLine.options) << exact.err;
  EXPECT_EQ(exact.commandLine.options->request.method, planning::Method::kExact);
  // Under auto --projections waits for the choice, made once the points are known.
  const Parsed automatic = parse({"--projections", "300", "a"});
  ASSERT_TRUE(automatic.commandLine.options) << automatic.err;
  EXPECT_EQ(automatic.commandLine.options->request.method, planning::Method::kAuto);
}

// Read with base detection, "010" would give 8, and "08" would stop at the 0 because 8 is no octal
// digit. The expected values 10 and 8 tell the two readings apart.
TEST(GeneralOptions, LeadingZerosAreDecimalNotOctal) {
  const Parsed parsed = parse({"--seed", "010", "--threads", "08", "x"});
  ASSERT_TRUE(parsed.commandLine.options) << parsed.err;
  EXPECT_EQ(parsed.commandLine.options->request.seed, 10U);
  EXPECT_EQ(parsed.commandLine.options->request.threads, 8);
}

// Options are empty here although nothing went wrong, so a caller must take the status from
// exitStatus and not treat empty options as an error.
TEST(GeneralOptions, HelpAndVersionSucceedOnStandardOutput) {
  const Parsed help = parse({"--help"});
  EXPECT_FALSE(help.commandLine.options);
  EXPECT_EQ(help.commandLine.exitStatus, 0);
  EXPECT_NE(help.out.find("Usage: angle-outlier-rank-general"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Exit status: 0 success; 1 bad input"), std::string::npos);
  EXPECT_NE(help.out.find("1-based"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const Parsed version = parse({"--version"});
  EXPECT_FALSE(version.commandLine.options);
  EXPECT_EQ(version.commandLine.exitStatus, 0);
  // rfind with position 0 can match at the start of the text alone, so this is a "starts with"
  // test; what follows the space is left open.
  EXPECT_EQ(version.out.rfind("angle-outlier-rank-general ", 0), 0U) << version.out;
}

// One refused command line and the words its message must contain.
struct UsageErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* mentioned;  // a part of the message on standard error
};

// The range rows sit one step beyond a limit: 4294967296 is 2^32 for the seed, 1025 for threads,
// 2147483648 is 2^31 for groups, 1 for projections and 0 for copies. When a limit changes, its row
// and the range quoted in the message change with it. Names must stay distinct, since they become
// test names.
const UsageErrorCase kUsageErrors[] = {
    {"no input", {}, "INPUT is required"},
    {"two inputs", {"a", "b"}, "b"},
    {"unknown option", {"--bogus", "a"}, "--bogus"},
    {"unknown short option", {"-x", "a"}, "-x"},
    {"seed without value", {"a", "--seed"}, "--seed"},
    {"output without value", {"a", "-o"}, "-o"},
    {"labels without value", {"a", "--labels"}, "--labels"},
    {"seed not a number", {"--seed", "abc", "a"}, "found \"abc\""},
    {"seed negative", {"--seed", "-1", "a"}, "--seed"},
    {"seed with a sign", {"--seed", "+5", "a"}, "found \"+5\""},
    {"seed hexadecimal", {"--seed", "0x10", "a"}, "found \"0x10\""},
    {"seed fraction", {"--seed", "1.5", "a"}, "found \"1.5\""},
    {"seed beyond 32 bits", {"--seed", "4294967296", "a"}, "from 0 to 4294967295"},
    {"seed far beyond 64 bits", {"--seed", "123456789012345678901234567890", "a"}, "--seed"},
    {"threads beyond the cap", {"--threads", "1025", "a"}, "from 0 to 1024"},
    {"one projection", {"--projections", "1", "a"}, "from 2 to 2147483647"},
    {"no copies", {"--copies", "0", "a"}, "from 1 to 2147483647"},
    {"groups beyond 32 bits", {"--groups", "2147483648", "a"}, "--groups"},
    {"groups empty", {"--groups=", "a"}, "--groups"},
    {"unknown format", {"--format", "xml", "a"}, "xml"},
    {"unknown method", {"--method", "fast", "a"}, "fast"},
    {"copies under auto", {"--copies", "5", "a"}, "--copies is not used by --method auto"},
    {"groups under auto", {"--groups", "5", "a"}, "--groups is not used by --method auto"},
    {"copies with pairs", {"--method", "pairs", "--copies", "5", "a"}, "--copies is not used"},
    {"groups with exact", {"--method", "exact", "--groups", "2", "a"}, "--groups is not used"},
    {"unknown projection kind", {"--method", "pairs", "--projection-kind", "haar", "a"}, "haar"},
    {"projection kind with sketch",
     {"--method", "sketch", "--projection-kind", "gaussian", "a"},
     "--projection-kind is not used by --method sketch (only pairs has a projection kind)"},
    {"projections with exact",
     {"--method=exact", "--projections", "300", "a"},
     "--projections is not used by --method exact"},
};

class UsageError : public ::testing::TestWithParam<UsageErrorCase> {};

// The message must start with the program name, mention the culprit and point to --help, all on
// standard error; standard output stays empty so that a pipe reading the ranking gets no stray
// text.
TEST_P(UsageError, ExitsWithStatusTwoAndAHint) {
  const UsageErrorCase& c = GetParam();
  const Parsed parsed = parse(c.args);
  EXPECT_FALSE(parsed.commandLine.options);
  EXPECT_EQ(parsed.commandLine.exitStatus, 2);
  EXPECT_EQ(parsed.err.rfind("angle-outlier-rank-general: ", 0), 0U) << parsed.err;
  EXPECT_NE(parsed.err.find(c.mentioned), std::string::npos) << parsed.err;
  EXPECT_NE(parsed.err.find("--help"), std::string::npos) << parsed.err;
  EXPECT_EQ(parsed.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageError, ::testing::ValuesIn(kUsageErrors),
                         [](const ::testing::TestParamInfo<UsageErrorCase>& item) {
                           return aor::testing::testNameFrom(item.param.name);
                         });

}  // namespace
}  // namespace aor::general
