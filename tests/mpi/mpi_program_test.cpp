// The MPI program as a job of several ranks: the general front end's output to the byte for
// every method at any number of ranks and threads per rank, the failures of one rank ending
// the whole job with the earlier output kept, and the progress of all ranks on rank 0's
// terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace aor {
namespace {

using testing::ProcessResult;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;
using testing::writeFile;

using Environment = std::vector<std::pair<std::string, std::string>>;

// mpirun on one machine: as root in CI containers, more ranks than cores, no binding of
// ranks to cores, no single-copy transfers between ranks (which containers often forbid),
// and a time limit so that a hung rank fails the test.
std::vector<std::string> mpirun(int ranks) {
  return {AOR_MPIEXEC,
          "--allow-run-as-root",
          "--oversubscribe",
          "--bind-to",
          "none",
          "--mca",
          "btl_vader_single_copy_mechanism",
          "none",
          "--timeout",
          "100",
          "-np",
          std::to_string(ranks)};
}

// The variables the rank wrapper reads, passed to every rank.
const std::vector<std::string> kWrapperVariables = {
    "AOR_TEST_RANK", "AOR_TEST_ACTION", "AOR_TEST_BYTES", "AOR_TEST_SECONDS", "AOR_TEST_LIBRARY"};

// The processes that `pid` has started and not yet reaped, with whether each has ended (a
// zombie); empty when it has none or they cannot be read.
std::vector<bool> childrenEnded(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream list("/proc/" + id + "/task/" + id + "/children");
  std::vector<bool> ended;
  for (pid_t child = 0; list >> child;) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    ended.push_back(close != std::string::npos && close + 2 < text.size() &&
                    text[close + 2] == 'Z');
  }
  return ended;
}

// mpirun (Open MPI 4.1 with its PMIx server) can deadlock in its own teardown after a rank
// has aborted: every rank has ended, its output is complete, and mpirun neither reaps them nor
// exits (about one job in seven of rank_out_of_memory_mid_run on a busy machine; its --timeout
// does not fire there). A job whose ranks have all ended and stayed unreaped for five seconds
// is given up on, so the test reads a failed job instead of hanging until its own timeout.
testing::GiveUp whenRanksEndedButMpirunHangs() {
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [since](pid_t mpirun) {
    const std::vector<bool> ended = childrenEnded(mpirun);
    const bool allEnded =
        !ended.empty() && std::all_of(ended.begin(), ended.end(), [](bool e) { return e; });
    if (!allEnded) {
      since->reset();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!*since) {
      *since = now;
    }
    return now - **since > std::chrono::seconds(5);
  };
}

ProcessResult runJob(const TempDir& dir, int ranks, const std::vector<std::string>& args,
                     const Environment& environment = {},
                     const std::string& standardInput = "/dev/null") {
  std::vector<std::string> argv = mpirun(ranks);
  for (const auto& [name, value] : environment) {
    argv.insert(argv.end(), {"-x", name});
  }
  if (!environment.empty()) {
    argv.push_back(AOR_RANK_WRAPPER);
  }
  argv.push_back(AOR_MPI_PROGRAM_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, dir.path(), environment, standardInput, whenRanksEndedButMpirunHangs());
}

ProcessResult runGeneral(const TempDir& dir, std::vector<std::string> args,
                         const std::string& standardInput = "/dev/null") {
  args.insert(args.begin(), AOR_GENERAL_PATH);
  return runProcess(args, dir.path(), {}, standardInput);
}

// 203 points of 6 coordinates, 5 of them planted outliers (labels.txt): no multiple of
// anything.
void makeSmallSample(const TempDir& dir) {
  const ProcessResult made =
      runProcess({AOR_SAMPLE_TOOL_PATH, dir.path(), "203", "6", "5"}, dir.path());
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
}

// `text` without the notices Open MPI writes between lines of dashes (a container's small
// shared memory, say), which are mpirun's and not the program's.
std::string withoutMpiNotices(const std::string& text) {
  std::string kept;
  bool inNotice = false;
  for (const std::string& line : testing::lines(text)) {
    if (line.size() >= 20 && line.find_first_not_of('-') == std::string::npos) {
      inNotice = !inNotice;
    } else if (!inNotice) {
      kept += line + "\n";
    }
  }
  return kept;
}

// The general front end's messages as the MPI program gives them, under its own name.
std::string asMpiMessages(const std::string& text) {
  std::string renamed;
  const std::string general = "angle-outlier-rank-general: ";
  for (const std::string& line : testing::lines(text)) {
    renamed +=
        (line.rfind(general, 0) == 0 ? "angle-outlier-rank-mpi: " + line.substr(general.size())
                                     : line) +
        "\n";
  }
  return renamed;
}

struct IdentityCase {
  std::string name;
  std::vector<std::string> method;
  int ranks;
  int threads;
  std::string input = "Test.txt";
  // Test.txt scored as new points against another sample (--reference ref/Test.txt).
  bool newPoints = false;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
  *out << c.name;
}

class MpiIdentity : public ::testing::TestWithParam<IdentityCase> {};

// The output file and the messages of the job are the one-process front end's, byte for
// byte (the labels' metrics included).
TEST_P(MpiIdentity, OutputAndMessagesAreTheOneProcessRunsToTheByte) {
  const IdentityCase& c = GetParam();
  TempDir dir;
  makeSmallSample(dir);
  std::vector<std::string> args = c.method;
  args.insert(args.end(), {"--seed", "12", "--labels", "labels.txt"});
  if (c.newPoints) {
    std::filesystem::create_directory(dir.file("ref"));
    const ProcessResult made =
        runProcess({AOR_SAMPLE_TOOL_PATH, dir.file("ref"), "157", "6", "1"}, dir.path());
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    args.insert(args.end(), {"--reference", "ref/Test.txt"});
  }
  std::vector<std::string> reference = args;
  reference.insert(reference.end(), {"-o", "one.out", "--metadata", "one.json", "Test.txt"});
  const ProcessResult one = runGeneral(dir, reference);
  ASSERT_EQ(one.exitStatus, 0) << one.standardError;

  args.insert(args.end(), {"--threads", std::to_string(c.threads), "-o", "job.out", "--metadata",
                           "job.json", c.input});
  const ProcessResult job = runJob(dir, c.ranks, args, {}, dir.file("Test.txt"));
  ASSERT_EQ(job.exitStatus, 0) << job.standardError;
  EXPECT_EQ(withoutMpiNotices(job.standardError), asMpiMessages(one.standardError));
  EXPECT_EQ(job.standardOutput, "");
  const std::string expected = readFile(dir.file("one.out"));
  EXPECT_GT(expected.size(), 203U * 10);
  EXPECT_TRUE(readFile(dir.file("job.out")) == expected) << "the outputs differ";
  // Rank 0 writes the metadata: the one-process run's, but for the program, the output's name
  // and, from standard input, the input's.
  std::string metadata = readFile(dir.file("one.json"));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"-general\"", "-mpi\""},
                                 {"\"one.out\"", "\"job.out\""},
                                 {"\"Test.txt\"", "\"" + c.input + "\""}}) {
    const std::size_t at = metadata.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << metadata;
    metadata.replace(at, from.size(), to);
  }
  EXPECT_EQ(readFile(dir.file("job.json")), metadata);
}

const std::vector<std::string> kExact = {"--method", "exact"};
const std::vector<std::string> kWeighted = {"--method", "weighted"};
const std::vector<std::string> kWeightedNeighbors = {"--method", "weighted", "--neighbors", "12"};
// 37 rows: 666 pairs of rows, which neither 2, 3 nor 10 ranks divide evenly. Both kinds of
// directions: every rank factorises the same blocks (6 of 6 coordinates and a partial one).
const std::vector<std::string> kPairs = {"--method",          "pairs",   "--projections", "37",
                                         "--projection-kind", "gaussian"};
const std::vector<std::string> kPairsOrthogonal = {"--method", "pairs", "--projections", "37"};
// 11 groups of 24 copies: batches of 16 copies straddle the groups, and neither 2, 3 nor
// 10 ranks divide the groups evenly.
const std::vector<std::string> kSketch = {"--method", "sketch", "--projections", "40",
                                          "--copies", "24",     "--groups",      "11"};
std::vector<std::string> withReport(std::vector<std::string> args) {
  args.insert(args.end(), {"--format", "report"});
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MpiIdentity,
    ::testing::Values(
        IdentityCase{"exact_1_rank", kExact, 1, 2}, IdentityCase{"exact_2_ranks", kExact, 2, 1},
        IdentityCase{"exact_3_ranks", kExact, 3, 3}, IdentityCase{"exact_10_ranks", kExact, 10, 1},
        IdentityCase{"weighted_3_ranks", kWeighted, 3, 2},
        IdentityCase{"weighted_10_ranks", kWeighted, 10, 1},
        IdentityCase{"weighted_neighbors_3_ranks", kWeightedNeighbors, 3, 2},
        IdentityCase{"pairs_1_rank", kPairs, 1, 3}, IdentityCase{"pairs_2_ranks", kPairs, 2, 2},
        IdentityCase{"pairs_3_ranks", kPairs, 3, 1}, IdentityCase{"pairs_10_ranks", kPairs, 10, 2},
        IdentityCase{"pairs_orthogonal_2_ranks", kPairsOrthogonal, 2, 3},
        IdentityCase{"pairs_orthogonal_10_ranks", kPairsOrthogonal, 10, 1},
        IdentityCase{"sketch_1_rank", kSketch, 1, 1}, IdentityCase{"sketch_2_ranks", kSketch, 2, 3},
        IdentityCase{"sketch_3_ranks_report", withReport(kSketch), 3, 2},
        IdentityCase{"sketch_10_ranks_from_standard_input", kSketch, 10, 1, "-"},
        IdentityCase{"new_points_exact_3_ranks", kExact, 3, 2, "Test.txt", true},
        IdentityCase{"new_points_pairs_1_rank", kPairs, 1, 2, "Test.txt", true},
        IdentityCase{"new_points_pairs_3_ranks", kPairs, 3, 1, "Test.txt", true},
        IdentityCase{"new_points_pairs_10_ranks", kPairs, 10, 2, "Test.txt", true},
        IdentityCase{"new_points_weighted_1_rank", kWeighted, 1, 2, "Test.txt", true},
        IdentityCase{"new_points_weighted_3_ranks", kWeighted, 3, 1, "Test.txt", true},
        IdentityCase{"new_points_weighted_neighbors_3_ranks", kWeightedNeighbors, 3, 2, "Test.txt",
                     true},
        IdentityCase{"new_points_weighted_neighbors_10_ranks", kWeightedNeighbors, 10, 1,
                     "Test.txt", true}),
    [](const ::testing::TestParamInfo<IdentityCase>& param) { return param.param.name; });

// Rank 0 reads INPUT and the reference by the one-process rules for new points: one record
// is scored, as the front end scores it, on more ranks than points; a reference of one
// point is refused with the front end's message.
TEST(MpiNewPoints, OneRecordAsTheOneProcessRunAndAOnePointReferenceRefused) {
  TempDir dir;
  makeSmallSample(dir);
  writeFile(dir.file("one.txt"), testing::lines(readFile(dir.file("Test.txt")))[4] + "\n");
  writeFile(dir.file("single.txt"), "1 2 3 4 5 6\n");
  for (const std::vector<std::string>& method : {kExact, kPairs, kWeightedNeighbors}) {
    for (const char* reference : {"Test.txt", "single.txt"}) {
      std::vector<std::string> args = method;
      args.insert(args.end(), {"--seed", "3", "--quiet", "--reference", reference, "-o"});
      std::vector<std::string> single = args;
      single.insert(single.end(), {"one.out", "one.txt"});
      const ProcessResult one = runGeneral(dir, single);
      args.insert(args.end(), {"job.out", "one.txt"});
      std::filesystem::remove(dir.file("job.out"));
      const ProcessResult job = runJob(dir, 3, args);
      EXPECT_EQ(job.exitStatus, one.exitStatus) << job.standardError;
      EXPECT_EQ(withoutMpiNotices(job.standardError), asMpiMessages(one.standardError));
      if (one.exitStatus == 0) {
        EXPECT_EQ(testing::lines(readFile(dir.file("one.out"))).size(), 2U);
        EXPECT_EQ(readFile(dir.file("job.out")), readFile(dir.file("one.out")));
      } else {
        EXPECT_NE(one.standardError.find("single.txt: 1 point; at least 2 are needed"),
                  std::string::npos)
            << one.standardError;
        EXPECT_FALSE(testing::fileExists(dir.file("job.out")));
      }
    }
  }
}

struct FailureCase {
  std::string name;
  int ranks;
  std::vector<std::string> args;
  Environment wrapper;            // how the failing rank runs (none: every rank as it is)
  int exitStatus;                 // -1: any status but 0
  std::vector<std::string> said;  // in the job's standard error
  std::string input = "Test.txt";
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class MpiFailure : public ::testing::TestWithParam<FailureCase> {};

// The job ends with a failing status and the message, and the earlier output is untouched
// with no new file left beside it: only rank 0 writes, and only a complete ranking.
TEST_P(MpiFailure, EndsTheJobAndKeepsTheEarlierOutput) {
  const FailureCase& c = GetParam();
  TempDir dir;
  makeSmallSample(dir);
  writeFile(dir.file("bad.txt"), "1 2\n3 x\n5 6\n");
  writeFile(dir.file("out.csv"), "earlier output\n");
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--quiet", "--seed", "4", "-o", "out.csv", c.input});
  const ProcessResult job = runJob(dir, c.ranks, args, c.wrapper);
  if (c.exitStatus < 0) {
    EXPECT_NE(job.exitStatus, 0);
  } else {
    EXPECT_EQ(job.exitStatus, c.exitStatus);
  }
  for (const std::string& text : c.said) {
    EXPECT_NE(job.standardError.find(text), std::string::npos) << "no \"" << text << "\" in:\n"
                                                               << job.standardError;
  }
  EXPECT_EQ(readFile(dir.file("out.csv")), "earlier output\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".out.csv", 0), 0U) << entry.path();
  }
}

Environment onRank(const std::string& rank, const std::string& action, const std::string& name,
                   const std::string& value) {
  return {{"AOR_TEST_RANK", rank},
          {"AOR_TEST_ACTION", action},
          {name, value},
          {"AOR_TEST_LIBRARY", AOR_FAILING_MALLOC_LIB}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpiFailure,
    ::testing::Values(
        // Found by rank 0 while it reads the input, before the other ranks get any work.
        FailureCase{"bad_input",
                    3,
                    {"--method", "exact"},
                    {},
                    1,
                    {"bad.txt: line 2, column 2: \"x\" is not a decimal number"},
                    "bad.txt"},
        // Rank 1's address space cannot hold its order table: refused by its own memory
        // check before any rank starts estimating.
        FailureCase{
            "rank_over_memory_cap",
            3,
            {"--method", "sketch", "--projections", "400000", "--copies", "1", "--groups", "3"},
            onRank("1", "cap", "AOR_TEST_BYTES", "300000000"),
            1,
            {"angle-outlier-rank-mpi: rank 1: the run needs", "but only"}},
        // Rank 2 runs out of memory during the estimation: it names itself and ends the job.
        FailureCase{
            "rank_out_of_memory_mid_run",
            3,
            {"--method", "sketch", "--projections", "400", "--copies", "100", "--groups", "3"},
            onRank("2", "fail", "AOR_TEST_BYTES", "100000"),
            -1,  // mpirun's status after MPI_Abort: 1, unless mpirun itself fails as it ends
            {"angle-outlier-rank-mpi: rank 2: out of memory"}},
        // Rank 1 is killed a second into a run of several seconds.
        FailureCase{"rank_killed_mid_run",
                    3,
                    {"--method", "sketch", "--threads", "1", "--copies", "200000", "--groups", "3"},
                    onRank("1", "kill", "AOR_TEST_SECONDS", "1"),
                    -1,
                    {"process rank 1", "signal 9"}},
        // Rank 0 itself is killed mid-run: it cannot clean up, so it must hold no new file
        // while the ranks estimate.
        FailureCase{"rank_0_killed_mid_run",
                    3,
                    {"--method", "sketch", "--threads", "1", "--copies", "200000", "--groups", "3"},
                    onRank("0", "kill", "AOR_TEST_SECONDS", "1"),
                    -1,
                    {"process rank 0", "signal 9"}},
        // Every rank runs whole groups of the sketch.
        FailureCase{
            "more_ranks_than_groups",
            4,
            {"--method", "sketch", "--projections", "40", "--copies", "24", "--groups", "3"},
            {},
            2,
            {"angle-outlier-rank-mpi: --groups 3 is fewer than the 4 ranks"}},
        // An output that is a file the run reads, or names none, is refused by rank 0 before
        // anything is read, as by the general front end.
        FailureCase{"metadata_is_the_reference_set",
                    3,
                    {"--method", "exact", "--reference", "bad.txt", "--metadata", "./bad.txt"},
                    {},
                    1,
                    {"angle-outlier-rank-mpi: cannot create \"./bad.txt\": it is the same file as "
                     "the reference set \"bad.txt\"\n"}},
        FailureCase{"metadata_path_empty",
                    2,
                    {"--metadata", ""},
                    {},
                    1,
                    {"angle-outlier-rank-mpi: cannot create \"\": No such file or directory\n"}}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

struct BindingCase {
  std::string name;
  int threads;
  bool warned;
};

void PrintTo(const BindingCase& c, std::ostream* out) {
  *out << c.name;
}

class MpiBoundRanks : public ::testing::TestWithParam<BindingCase> {};

// A job of two ranks bound to one core each (mpirun's default for one or two ranks): the run
// goes ahead, and each rank warns when its threads share the core; a team of one thread has
// the core to itself, and no rank warns.
TEST_P(MpiBoundRanks, WarnOnlyWhenTheirThreadsShareTheCore) {
  const BindingCase& c = GetParam();
  TempDir dir;
  makeSmallSample(dir);
  std::vector<std::string> argv = mpirun(2);
  const auto binding = std::find(argv.begin(), argv.end(), "none");
  ASSERT_NE(binding, argv.end());
  *binding = "core";
  argv.insert(argv.end(), {AOR_MPI_PROGRAM_PATH, "--method", "pairs", "--projections", "20",
                           "--threads", std::to_string(c.threads), "--seed", "3", "Test.txt"});
  const ProcessResult job = runProcess(argv, dir.path());
  ASSERT_EQ(job.exitStatus, 0) << job.standardError;
  if (c.warned) {
    for (const char* rank : {"0", "1"}) {
      EXPECT_NE(job.standardError.find(std::string("angle-outlier-rank-mpi: rank ") + rank +
                                       ": warning: its " + std::to_string(c.threads) +
                                       " threads share 1 processor (mpirun binds "
                                       "ranks to cores unless given --bind-to none)\n"),
                std::string::npos)
          << job.standardError;
    }
  } else {
    EXPECT_EQ(job.standardError.find("warning: its"), std::string::npos) << job.standardError;
  }
  const ProcessResult one =
      runGeneral(dir, {"--method", "pairs", "--projections", "20", "--seed", "3", "Test.txt"});
  EXPECT_TRUE(job.standardOutput == one.standardOutput);
}

INSTANTIATE_TEST_SUITE_P(Teams, MpiBoundRanks,
                         ::testing::Values(BindingCase{"two_threads_on_one_core", 2, true},
                                           BindingCase{"one_thread_per_core", 1, false}),
                         [](const ::testing::TestParamInfo<BindingCase>& param) {
                           return param.param.name;
                         });

// A job started with --bind-to none is not bound by mpirun: a team larger than the processors
// is the user's choice there, as in the general front end, and no rank warns about it.
TEST(MpiBinding, UnboundRanksDoNotWarnAboutTheirTeams) {
  TempDir dir;
  makeSmallSample(dir);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::string threads = std::to_string(CPU_COUNT(&allowed) + 1);
  std::vector<std::string> argv = mpirun(2);
  argv.insert(argv.end(), {AOR_MPI_PROGRAM_PATH, "--method", "pairs", "--projections", "20",
                           "--threads", threads, "--seed", "3", "Test.txt"});
  const ProcessResult job = runProcess(argv, dir.path());
  ASSERT_EQ(job.exitStatus, 0) << job.standardError;
  EXPECT_EQ(job.standardError.find("warning: its"), std::string::npos) << job.standardError;
}

// Runs a job of three ranks on a terminal (its controlling terminal) with mpirun's standard
// output and error in files; returns what reached the terminal.
std::string runJobOnTerminal(const TempDir& dir, int groups, int64_t copiesPerGroup,
                             const std::vector<std::string>& extra) {
  std::vector<std::string> args = mpirun(3);
  args.insert(args.end(),
              {AOR_MPI_PROGRAM_PATH, "--method", "sketch", "--seed", "2", "--projections", "400",
               "--threads", "1", "--copies", std::to_string(copiesPerGroup), "--groups",
               std::to_string(groups), "-o", "out.csv"});
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("Test.txt");
  const std::string outPath = dir.file("job.stdout");
  const std::string errPath = dir.file("job.stderr");
  const std::vector<char*> argv = testing::argumentVector(args);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GE(child, 0);
  std::string text = aor::testing::readTerminal(terminal, 60000);
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errPath);
  EXPECT_EQ(readFile(errPath).find("sketch copies"), std::string::npos);
  return text;
}

struct ProgressCase {
  std::string name;
  int groups;
  int64_t copiesPerGroup;
  int64_t rankZeroCopies;  // rank 0's share: 3 ranks take shares of groups / 3 rounded down
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
  *out << c.name;
}

class MpiProgress : public ::testing::TestWithParam<ProgressCase> {};

// The counts of all ranks, out of all their copies, on the terminal the job was started
// from (not in its standard error, which is a file here), erased at the end. When the ranks'
// shares of the groups differ, the total is still every group's copies, on every line.
TEST_P(MpiProgress, CountsTheCopiesOfAllRanksOnRankZerosTerminal) {
  const ProgressCase& c = GetParam();
  TempDir dir;
  makeSmallSample(dir);
  const std::string shown = runJobOnTerminal(dir, c.groups, c.copiesPerGroup, {});
  const int64_t total = c.groups * c.copiesPerGroup;
  const std::string outOfTotal = "/" + std::to_string(total) + " (";
  EXPECT_EQ(shown.rfind("\rsketch copies 0" + outOfTotal + "0%)", 0), 0U) << shown;
  ASSERT_GE(shown.size(), 2U);
  EXPECT_EQ(shown.back(), '\r');
  EXPECT_EQ(shown[shown.size() - 2], ' ');
  // A count larger than rank 0's share has the others' in it.
  int64_t largest = 0;
  for (std::size_t at = shown.find("copies "); at != std::string::npos;
       at = shown.find("copies ", at + 1)) {
    const std::size_t count = at + 7;
    largest = std::max<int64_t>(largest, std::stoll(shown.substr(count)));
    EXPECT_EQ(shown.compare(shown.find('/', count), outOfTotal.size(), outOfTotal), 0)
        << shown.substr(at, 40);
  }
  EXPECT_GT(largest, c.rankZeroCopies) << shown;
  EXPECT_LT(largest, total) << shown;
}

INSTANTIATE_TEST_SUITE_P(Shares, MpiProgress,
                         ::testing::Values(ProgressCase{"equal_shares", 3, 100000, 100000},
                                           // Shares of 3, 4 and 4 groups.
                                           ProgressCase{"unequal_shares", 11, 20000, 60000}),
                         [](const ::testing::TestParamInfo<ProgressCase>& param) {
                           return param.param.name;
                         });

TEST(MpiProgressQuiet, ShowsNothing) {
  TempDir dir;
  makeSmallSample(dir);
  EXPECT_EQ(runJobOnTerminal(dir, 3, 100000, {"--quiet"}), "");
}

}  // namespace
}  // namespace aor
