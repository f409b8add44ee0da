// The memory of a run as a process: the general front end's estimate against the peak it
// measures, and an address-space limit that the run's arrays exceed, reported as the
// documented "out of memory" with exit status 1 whichever stage's buffers fail first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "estimation/nearest_neighbors.h"
#include "planning/run_limits.h"
#include "test_support.h"

namespace aor {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

struct ChildRun {
  bool exited = false;
  int exitStatus = -1;
  int signal = 0;
  uint64_t peakBytes = 0;  // the child's largest resident set
  std::string standardError;
};

// The fields of /proc/PID/status that tell a process's name and memory.
struct ProcessStatus {
  std::string name;            // the command, cut to 15 characters
  uint64_t highWaterMark = 0;  // VmHWM, bytes
  uint64_t resident = 0;       // VmRSS, bytes
};

// Empty when the status cannot be read (as for a process that has ended).
ProcessStatus readStatus(const std::string& pid) {
  ProcessStatus result;
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  const auto bytes = [&line](std::size_t prefix) {
    return std::stoull(line.substr(prefix)) * 1024;  // "   1234 kB"
  };
  while (std::getline(status, line)) {
    if (line.rfind("Name:\t", 0) == 0) {
      result.name = line.substr(6);
    } else if (line.rfind("VmHWM:", 0) == 0) {
      result.highWaterMark = bytes(6);
    } else if (line.rfind("VmRSS:", 0) == 0) {
      result.resident = bytes(6);
    }
  }
  return result;
}

// Runs `args` in `dir` with standard output to /dev/null, standard error to a file, and, when
// `addressSpace` is not 0, that limit on the child's address space.
//
// The child's largest resident set as wait4 tells it includes the resident set of this
// process at the fork (the copied pages count until the exec, and the kernel keeps the
// largest value across it), which the test binary's own fixtures make tens of megabytes.
// So the program's own high-water mark (VmHWM, which starts afresh at the exec) is read
// while it runs, every 2 ms, once the child bears the program's name; wait4's value is taken
// instead where it exceeds what the fork handed on, since it then is the program's own.
ChildRun runChild(const TempDir& dir, std::vector<std::string> args, rlim_t addressSpace = 0) {
  const std::string errorPath = dir.file("stderr.txt");
  const std::vector<char*> argv = testing::argumentVector(args);
  const uint64_t inheritedBytes = readStatus("self").resident;
  const std::string programName = std::filesystem::path(args[0]).filename().string().substr(0, 15);
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(dir.path().c_str()) != 0) {
      _exit(126);
    }
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (addressSpace != 0) {
      const rlimit limit{addressSpace, addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) {
        _exit(126);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  rusage usage{};
  const std::string pid = std::to_string(child);
  uint64_t polledPeak = 0;
  pid_t waited = 0;
  while (child > 0 && (waited = wait4(child, &status, WNOHANG, &usage)) == 0) {
    const ProcessStatus now = readStatus(pid);
    if (now.name == programName) {  // after the exec
      polledPeak = std::max(polledPeak, now.highWaterMark);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (child < 0 || waited != child) {
    ADD_FAILURE() << "could not run " << args[0];
    return run;
  }
  run.exited = WIFEXITED(status);
  run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const uint64_t waitedPeak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
  run.peakBytes = waitedPeak > inheritedBytes + (uint64_t{1} << 20) ? waitedPeak : polledPeak;
  run.standardError = readFile(errorPath);
  return run;
}

// `points` rows of `dimension` Gaussian coordinates, written in full so that no two points
// coincide (which would add a warning to standard error).
void writePoints(const std::string& path, int32_t points, int32_t dimension) {
  std::mt19937 engine(static_cast<uint32_t>(points));
  std::normal_distribution<double> normal;
  std::string text;
  char number[32];
  for (int32_t p = 0; p < points; ++p) {
    for (int32_t c = 0; c < dimension; ++c) {
      std::snprintf(number, sizeof number, c + 1 < dimension ? "%.17g " : "%.17g\n",
                    normal(engine));
      text += number;
    }
  }
  writeFile(path, text);
}

bool sanitized() {
#if AOR_SANITIZED
  return true;
#else
  return false;
#endif
}

struct MemoryCase {
  const char* description;
  int32_t points;
  int32_t dimension;
  int32_t projections;
  int32_t copies;  // sketch only
  int32_t threads;
  planning::Method method = planning::Method::kSketch;
};

// Shapes whose arrays dominate the process's own baseline: 16-bit order indices below 65536
// points, 32-bit ones above; the sketch's buffers the largest stage's, or the ordering's
// (many coordinates, few projections); the pairs method with far more projections than
// points, where whatever grows with t^2 (its units of work are t^2 / 128) would dominate.
const MemoryCase kMemoryCases[] = {
    {"30000 points with a 16 bit order copy", 30000, 2, 500, 64, 4},
    {"50000 points with a 16 bit order copy", 50000, 3, 300, 48, 3},
    {"70000 points with 32 bit indices", 70000, 2, 400, 64, 4},
    {"the ordering buffers largest", 40000, 150, 20, 16, 4},
    {"pairs with 16000 projections of 3 points", 3, 2, 16000, 0, 4, planning::Method::kPairs},
};

// Beyond the estimate: the program's code and libraries, the threads' stacks, the loader's
// buffers and the allocator's own blocks. A run on 4 points peaks at about 4.5 MiB, and the
// shapes below exceed their estimates by 3 to 4 MiB; a stage buffer left out of the estimate
// (such as the ordering's radix-sort arrays in the last shape, 7.3 MiB) does not fit.
constexpr uint64_t kBaselineSlack = uint64_t{8} << 20;
// The estimate counts every page of every array, and the run touches nearly all of them.
constexpr double kSmallestMeasuredShare = 0.9;

class MeasuredPeak : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MeasuredPeak, StaysWithinTheEstimateAndNearIt) {
  if (sanitized()) {
    GTEST_SKIP() << "the sanitizers' shadow memory dwarfs the arrays";
  }
  const MemoryCase& c = GetParam();
  TempDir dir;
  writePoints(dir.file("points.txt"), c.points, c.dimension);
  RunShape shape;
  shape.pointCount = c.points;
  shape.dimension = c.dimension;
  shape.projectionCount = c.projections;
  shape.copiesPerGroup = c.copies;
  shape.groupCount = 1;
  shape.threadCount = c.threads;
  const planning::MemoryEstimate estimate = planning::estimateMemory(shape, c.method);

  std::vector<std::string> args = {AOR_GENERAL_PATH,
                                   "--method",
                                   planning::methodName(c.method),
                                   "--seed",
                                   "4",
                                   "--quiet",
                                   "--projections",
                                   std::to_string(c.projections),
                                   "--threads",
                                   std::to_string(c.threads),
                                   "-o",
                                   "ranking.csv",
                                   "points.txt"};
  if (c.method == planning::Method::kSketch) {
    args.insert(args.end() - 3, {"--copies", std::to_string(c.copies), "--groups", "1"});
  }
  const ChildRun run = runChild(dir, args);
  ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.standardError;
  EXPECT_LE(run.peakBytes, estimate.total + kBaselineSlack)
      << "measured " << run.peakBytes << ", estimated " << estimate.total;
  EXPECT_GE(static_cast<double>(run.peakBytes),
            kSmallestMeasuredShare * static_cast<double>(estimate.total))
      << "measured " << run.peakBytes << ", estimated " << estimate.total;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MeasuredPeak, ::testing::ValuesIn(kMemoryCases),
                         [](const ::testing::TestParamInfo<MemoryCase>& item) {
                           return testing::testNameFrom(item.param.description);
                         });

struct LimitCase {
  const char* description;
  int32_t points;
  int32_t projections;
  rlim_t addressSpace;
};

// 3 x 10^5 one-column points under limits below what the run needs: at 150 MB an allocation
// on the calling thread fails first; at 200 and 300 MB one inside the teams of the stages
// used to, which ended the process with SIGABRT and no message.
const LimitCase kLimitCases[] = {
    {"200 MB", 300000, 2, 200000000},
    {"150 MB", 300000, 2, 150000000},
    {"300 MB many projections", 300000, 60, 300000000},
};

class AddressSpaceLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AddressSpaceLimit, OutOfMemoryIsReportedWithStatusOne) {
  if (sanitized()) {
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
  }
  const LimitCase& c = GetParam();
  TempDir dir;
  writePoints(dir.file("points.txt"), c.points, 1);
  const ChildRun run = runChild(dir,
                                {AOR_GENERAL_PATH, "--method", "sketch", "--seed", "1", "--quiet",
                                 "--projections", std::to_string(c.projections), "--copies", "1",
                                 "--groups", "1", "-o", "/dev/null", "points.txt"},
                                c.addressSpace);
  EXPECT_TRUE(run.exited) << "ended by signal " << run.signal << ": " << run.standardError;
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError, "angle-outlier-rank-general: out of memory\n");
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceLimit, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& item) {
                           return testing::testNameFrom(item.param.description);
                         });

// 9000 two-column points: 8968 coincide at the origin, 32 (those the neighbour search's probe
// takes, so that it chooses the tree) lie far apart on a line. Each point of the cluster has
// 8967 others at its tied k-th distance 0.
std::string tiedClusterText() {
  constexpr int32_t kPoints = 9000;
  std::string text;
  for (int32_t p = 0; p < kPoints; ++p) {
    text += p % (kPoints / kProbeQueries) == 0 && p / (kPoints / kProbeQueries) < kProbeQueries
                ? std::to_string(1000 + p) + ",0\n"
                : "0,0\n";
  }
  return text;
}

// Allocations above 200 kB fail: the points and per-point arrays (144 kB each) can be had,
// a buffer of the search grown to every point at the tied distance (8968 entries of 16 bytes,
// 256 KiB as the buffer doubles) cannot. Such a buffer, grown inside the team, ended the process
// with SIGABRT and left the output's temporary file behind; the search's buffers now hold k + 1
// entries, so the run either completes or ends in the program's "out of memory" from the calling
// thread (as the ranking's text, 300 kB, does today), and leaves no file of its own.
TEST(NeighborSearchMemory, ATiedClusterFitsOrIsOutOfMemoryWithNoFileLeft) {
  if (sanitized()) {
    GTEST_SKIP() << "the sanitizers' allocator ignores the preloaded malloc";
  }
  TempDir dir;
  writeFile(dir.file("points.csv"), tiedClusterText());
  const std::vector<std::string> args = {
      AOR_GENERAL_PATH, "--method",  "weighted", "--neighbors", "3",           "--seed",    "1",
      "--quiet",        "--threads", "2",        "-o",          "ranking.csv", "points.csv"};
  const testing::ProcessResult unlimited = testing::runProcess(args, dir.path());
  ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.standardError;
  const std::string ranking = readFile(dir.file("ranking.csv"));
  std::filesystem::remove(dir.file("ranking.csv"));
  const testing::ProcessResult run = testing::runProcess(
      args, dir.path(),
      {{"LD_PRELOAD", AOR_FAILING_MALLOC_LIB}, {"AOR_FAIL_MALLOC_ABOVE", "200000"}});
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1)
      << "status " << run.exitStatus << ": " << run.standardError;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  if (run.exitStatus == 0) {
    EXPECT_EQ(names, (std::vector<std::string>{"points.csv", "ranking.csv"}));
    EXPECT_EQ(readFile(dir.file("ranking.csv")), ranking);
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"points.csv"});
    const std::string message = "angle-outlier-rank-general: out of memory\n";
    EXPECT_TRUE(run.standardError.ends_with(message)) << run.standardError;
  }
}

// --- The input's memory ----------------------------------------------------------------

constexpr uint64_t kMiB = uint64_t{1} << 20;

// "1,2", "3,4", then "5," and `field`'s bytes as the third line's second field.
void writeLongField(const std::string& path, const std::string& field, uint64_t holeBytes) {
  writeFile(path, "1,2\n3,4\n5," + field);
  if (holeBytes > 0) {
    // A hole reads as zero bytes, a field that is no number, and takes no disk space.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(field.size() + 8 + holeBytes)), 0);
  }
}

// A .npy header of `rows` x 10 float64 values, then only `bytes` bytes of data.
void writeShortNpy(const std::string& path, uint64_t rows, uint64_t bytes) {
  std::string header =
      "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", 10), }";
  while ((10 + header.size() + 1) % 64 != 0) {
    header += ' ';
  }
  header += '\n';
  std::string file = "\x93NUMPY\x01";
  file += '\0';
  file += static_cast<char>(header.size() & 0xff);
  file += static_cast<char>(header.size() >> 8);
  writeFile(path, file + header + std::string(bytes, '\0'));
}

struct InputPeakCase {
  const char* description;
  void (*write)(const std::string& path);
  int exitStatus;
  const char* message;  // a part of standard error; none when the run succeeds
  uint64_t allowance;   // beyond the peak of a run on three points
};

// The reader holds a bounded amount of a long field and, for a .npy file whose header
// promises more than it holds, no more than the data present and a block: a field held
// whole, or memory grown before the data came, costs two to three times the input.
const InputPeakCase kInputPeakCases[] = {
    {"text field of 256 MiB that is no number",
     [](const std::string& path) { writeLongField(path, "", 256 * kMiB); }, 1,
     "in: line 3, column 2: \"\\x00\\x00", 32 * kMiB},
    {"text number of 64 MiB",
     [](const std::string& path) {
       writeLongField(path, "0." + std::string(64 * kMiB, '0') + "5e" + std::to_string(64 * kMiB),
                      0);
     },
     0, nullptr, 32 * kMiB},
    {"npy header promising ten times its 128 MiB of data",
     [](const std::string& path) { writeShortNpy(path, 16 * kMiB, 128 * kMiB); }, 1,
     "the file ends inside the data (134217728 of the 1342177280 bytes", 128 * kMiB + 32 * kMiB},
};

class InputPeak : public ::testing::TestWithParam<InputPeakCase> {};

TEST_P(InputPeak, StaysWithinTheDataAndABlock) {
  if (sanitized()) {
    GTEST_SKIP() << "the sanitizers' shadow memory dominates the peak";
  }
  const InputPeakCase& c = GetParam();
  TempDir dir;
  // A child's peak counts the test program's own memory at the fork as well: the run on
  // three points measures that, with the program's own baseline.
  writeFile(dir.file("small"), "1,2\n3,4\n5,6\n");
  const std::vector<std::string> args = {AOR_GENERAL_PATH, "--quiet", "--seed", "1",
                                         "--method",       "exact",   "-o",     "/dev/null"};
  std::vector<std::string> small = args;
  small.push_back("small");
  const ChildRun baseline = runChild(dir, small);
  ASSERT_EQ(baseline.exitStatus, 0) << baseline.standardError;
  c.write(dir.file("in"));
  std::vector<std::string> large = args;
  large.push_back("in");
  const ChildRun run = runChild(dir, large);
  EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.standardError;
  if (c.message != nullptr) {
    EXPECT_NE(run.standardError.find(c.message), std::string::npos) << run.standardError;
  } else {
    EXPECT_EQ(run.standardError, "");
  }
  EXPECT_LE(run.peakBytes, baseline.peakBytes + c.allowance)
      << "measured " << run.peakBytes << ", on three points " << baseline.peakBytes;
}

INSTANTIATE_TEST_SUITE_P(Inputs, InputPeak, ::testing::ValuesIn(kInputPeakCases),
                         [](const ::testing::TestParamInfo<InputPeakCase>& item) {
                           return testing::testNameFrom(item.param.description);
                         });

}  // namespace
}  // namespace aor
