// Output files: a regular file is replaced only once complete, devices and FIFOs are
// written in place, and no new file is ever left behind; the programs' outputs keep their
// earlier content through a failed, interrupted or out-of-memory run.
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace aor {
namespace {

using testing::lines;
using testing::ProcessResult;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kOldContent = "an earlier output\n";

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool writeAll(OutputFile& output, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), output.stream()) == text.size();
}

struct TargetCase {
  const char* name;
  bool existing;  // the target holds kOldContent before the run
  bool throughLink;
};

class OutputTarget : public ::testing::TestWithParam<TargetCase> {};

// Until the commit the target holds what it held; the commit puts the new content there and
// leaves nothing else in the folder; a discard leaves the folder as it was.
TEST_P(OutputTarget, ReplacedOnlyByACompleteOutput) {
  const TargetCase& c = GetParam();
  for (const bool complete : {true, false}) {
    TempDir dir;
    const std::string file = dir.file("out.csv");
    if (c.existing) {
      writeFile(file, kOldContent);
    }
    std::string opened = file;
    if (c.throughLink) {
      std::filesystem::create_symlink("out.csv", dir.file("link.csv"));
      opened = dir.file("link.csv");
    }
    const std::set<std::string> before = namesIn(dir.path());

    OutputFile output;
    ASSERT_FALSE(output.open(opened, "out.csv"));
    ASSERT_FALSE(output.replacementPath().empty());
    EXPECT_EQ(std::filesystem::path(output.replacementPath()).parent_path(),
              std::filesystem::path(file).parent_path());
    ASSERT_TRUE(writeAll(output, "new content\n"));
    ASSERT_EQ(std::fflush(output.stream()), 0);
    EXPECT_EQ(testing::fileExists(file), c.existing);
    if (c.existing) {
      EXPECT_EQ(readFile(file), kOldContent);
    }
    if (complete) {
      ASSERT_FALSE(output.commit());
      EXPECT_EQ(readFile(file), "new content\n");
      std::set<std::string> expected = before;
      expected.insert("out.csv");
      EXPECT_EQ(namesIn(dir.path()), expected);
    } else {
      output.discard();
      EXPECT_EQ(namesIn(dir.path()), before);
      if (c.existing) {
        EXPECT_EQ(readFile(file), kOldContent);
      }
    }
    if (c.throughLink) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputTarget,
                         ::testing::Values(TargetCase{"NewFile", false, false},
                                           TargetCase{"ExistingFile", true, false},
                                           TargetCase{"LinkToAFile", true, true}),
                         [](const auto& item) { return std::string(item.param.name); });

TEST(OutputFile, LeavingScopeUncommittedRemovesTheNewFile) {
  TempDir dir;
  writeFile(dir.file("out.csv"), kOldContent);
  {
    OutputFile output;
    ASSERT_FALSE(output.open(dir.file("out.csv"), "out.csv"));
    ASSERT_TRUE(writeAll(output, "half of it"));
  }
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.csv"});
  EXPECT_EQ(readFile(dir.file("out.csv")), kOldContent);
}

// Renaming over a device would replace the device itself (for root even /dev/null), and
// over a FIFO the pipe: both are written in place and stay what they were.
TEST(OutputFile, DevicesAndFifosAreWrittenInPlace) {
  TempDir dir;
  std::vector<std::string> targets = {"/dev/null", dir.file("fifo")};
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A reader keeps the FIFO's open for writing from blocking and takes what is written.
  const int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // A null device of the test's own, when the test may create one, so that a fault here
  // never replaces the system's.
  if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets.push_back(dir.file("null"));
  }
  for (const std::string& target : targets) {
    struct stat before {};
    ASSERT_EQ(lstat(target.c_str(), &before), 0) << target;
    OutputFile output;
    ASSERT_FALSE(output.open(target, "target")) << target;
    EXPECT_TRUE(output.replacementPath().empty()) << target;
    ASSERT_TRUE(writeAll(output, "discarded\n"));
    EXPECT_FALSE(output.commit()) << target;
    struct stat after {};
    ASSERT_EQ(lstat(target.c_str(), &after), 0) << target;
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << target;
    EXPECT_EQ(after.st_ino, before.st_ino) << target;
  }
  char received[16] = {};
  EXPECT_EQ(read(reader, received, sizeof received), 10);
  close(reader);

  OutputFile full;
  ASSERT_FALSE(full.open("/dev/full", "full"));
  EXPECT_TRUE(full.replacementPath().empty());
  ASSERT_TRUE(writeAll(full, "too much\n"));
  EXPECT_NE(std::fflush(full.stream()), 0);
  full.discard();
}

TEST(OutputFile, RefusalsNameTheTargetAndTheReason) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.file("folder"), "cannot create \"NAME\": Is a directory"},
      {dir.file("missing/out.csv"), "cannot create \"NAME\": No such file or directory"},
  };
  for (const auto& c : cases) {
    OutputFile output;
    const auto failure = output.open(c.path, "NAME");
    ASSERT_TRUE(failure) << c.path;
    EXPECT_EQ(*failure, c.message);
    EXPECT_EQ(output.stream(), nullptr);
  }
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"folder"});
}

// An ordinary create gives 0666 without the umask, not mkstemp's 0600, also when an
// existing file is replaced.
TEST(OutputFile, NewFileHasTheModeOfAnOrdinaryCreate) {
  const mode_t saved = umask(0);
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    umask(mask);
    for (const bool existing : {false, true}) {
      TempDir dir;
      const std::string file = dir.file("out.csv");
      if (existing) {
        writeFile(file, kOldContent);
        chmod(file.c_str(), 0600);
      }
      OutputFile output;
      ASSERT_FALSE(output.open(file, "out.csv"));
      ASSERT_FALSE(output.commit());
      struct stat status {};
      ASSERT_EQ(stat(file.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
    }
  }
  umask(saved);
}

// Two processes write the same target at once: each works on its own new file, and the
// target ends up as one writer's complete content, never a mixture.
TEST(OutputFile, ConcurrentWritersLeaveOneCompleteOutput) {
  TempDir dir;
  const std::string target = dir.file("out.csv");
  writeFile(target, kOldContent);
  const std::string contents[2] = {std::string(300000, 'a') + "\n",
                                   std::string(200000, 'b') + "\n"};
  int startPipe[2];
  ASSERT_EQ(pipe(startPipe), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(startPipe[1]);
      char go = 0;
      static_cast<void>(read(startPipe[0], &go, 1));  // both start together
      OutputFile output;
      if (output.open(target, "out.csv")) {
        _exit(2);
      }
      const std::string& text = contents[w];
      for (std::size_t at = 0; at < text.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, text.size() - at);
        if (std::fwrite(text.data() + at, 1, n, output.stream()) != n ||
            std::fflush(output.stream()) != 0) {
          _exit(3);
        }
      }
      _exit(output.commit() ? 4 : 0);
    }
  }
  close(startPipe[0]);
  close(startPipe[1]);  // the end of file starts both
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string result = readFile(target);
  EXPECT_TRUE(result == contents[0] || result == contents[1]) << result.size() << " bytes";
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.csv"});
}

// --- The programs -------------------------------------------------------------------------

// Runs `argv` with the size of files it may write limited to 4 KiB (SIGXFSZ ignored), so
// that writing its output fails part-way with EFBIG, as a full disk would.
ProcessResult runWithSmallFileLimit(const std::vector<std::string>& argv,
                                    const std::string& folder) {
  std::vector<std::string> shell = {"/bin/sh", "-c",
                                    "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return runProcess(shell, folder);
}

void makeSample(const TempDir& dir, const std::vector<std::string>& sizes) {
  std::vector<std::string> args = {AOR_SAMPLE_TOOL_PATH, dir.path()};
  args.insert(args.end(), sizes.begin(), sizes.end());
  const ProcessResult made = runProcess(args, dir.path());
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
}

// The ThreadSanitizer build (clang with LLVM's OpenMP runtime) dies of SIGBUS under the small
// file-size limit even when it writes no file at all (-o /dev/null), in the runtimes' code, so
// this test runs in the other builds only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AOR_THREAD_SANITIZER 1
#endif
#endif

TEST(GeneralOutput, AFailedWriteKeepsTheEarlierOutput) {
#if defined(AOR_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer's runtime cannot run under the file-size limit";
#endif
  TempDir dir;
  makeSample(dir, {"203", "6", "5"});
  writeFile(dir.file("out.csv"), kOldContent);
  const std::set<std::string> before = namesIn(dir.path());
  const ProcessResult run = runWithSmallFileLimit(
      {AOR_GENERAL_PATH, "--method", "sketch", "--seed", "1", "--projections", "40", "--copies",
       "24", "--groups", "3", "--quiet", "-o", "out.csv", "Test.txt"},
      dir.path());
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_EQ(run.standardError,
            "angle-outlier-rank-general: cannot write \"out.csv\": File too large\n");
  EXPECT_EQ(readFile(dir.file("out.csv")), kOldContent);
  EXPECT_EQ(namesIn(dir.path()), before);
}

TEST(GeneralOutput, DevNullStaysADevice) {
  TempDir dir;
  makeSample(dir, {"50", "3", "2"});
  const ProcessResult run =
      runProcess({AOR_GENERAL_PATH, "--method", "sketch", "--seed", "1", "--projections", "20",
                  "--copies", "8", "--groups", "2", "--quiet", "-o", "/dev/null", "Test.txt"},
                 dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  struct stat device {};
  ASSERT_EQ(lstat("/dev/null", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));
}

struct SignalCase {
  const char* name;
  int signal;
  bool ignoredBeforeExec;  // the run starts with `signal` ignored, as under nohup
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class TerminatedRun : public ::testing::TestWithParam<SignalCase> {};

// A signal in the middle of a long run: the earlier output is intact and the new file that
// the run was going to fill is gone. A signal the run was started ignoring stays ignored (a
// SIGHUP under nohup does not end it); SIGTERM still ends it then, and cleans up.
TEST_P(TerminatedRun, KeepsTheEarlierOutputAndLeavesNoNewFile) {
  const SignalCase& c = GetParam();
  TempDir dir;
  makeSample(dir, {"300", "5", "3"});
  writeFile(dir.file("out.csv"), kOldContent);
  const std::set<std::string> before = namesIn(dir.path());
  const std::string program = AOR_GENERAL_PATH;
  // Far more copies than the test waits for: the run is still estimating when it is ended.
  const std::vector<std::string> args = {program, "--method", "sketch",  "--seed",
                                         "1",     "--copies", "100000",  "--quiet",
                                         "-o",    "out.csv",  "Test.txt"};
  const std::vector<char*> argv = testing::argumentVector(args);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The run's dispositions are the case's alone, whatever the test runner's are (a runner
    // started in the background ignores SIGINT); exec keeps ignored signals ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int cleaned : {SIGINT, SIGTERM, SIGHUP}) {
      std::signal(cleaned, SIG_DFL);
    }
    if (c.ignoredBeforeExec) {
      std::signal(c.signal, SIG_IGN);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The new file appears when the output is opened, right before the estimation.
  const auto replacementExists = [&dir] {
    for (const std::string& name : namesIn(dir.path())) {
      if (name.rfind(".out.csv.", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  bool running = false;
  for (int wait = 0; wait < 2000 && !running; ++wait) {
    running = replacementExists();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(running) << "the run never opened its output";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(child, c.signal), 0);
  int ending = c.signal;
  int status = 0;
  if (c.ignoredBeforeExec) {
    // Ignored: the run goes on with its new file, until SIGTERM ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t ended = waitpid(child, &status, WNOHANG);
    ASSERT_EQ(ended, 0) << "ended by the ignored signal: " << status;
    EXPECT_TRUE(replacementExists());
    ending = SIGTERM;
    ASSERT_EQ(kill(child, ending), 0);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending) << status;
  EXPECT_EQ(readFile(dir.file("out.csv")), kOldContent);
  EXPECT_EQ(namesIn(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminatedRun,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, false},
                                           SignalCase{"SIGTERM", SIGTERM, false},
                                           SignalCase{"SIGHUP", SIGHUP, false},
                                           SignalCase{"SIGHUPUnderNohup", SIGHUP, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// Allocations above 20 MB fail: the points (8 MB) load, the order table (40 MB) cannot be
// had. The sanitizers' allocator does not go through malloc, so the failure cannot be
// injected there.
TEST(FixedProgramOutput, OutOfMemoryIsOneMessageAndKeepsTheEarlierReport) {
  if (AOR_SANITIZED) {
    GTEST_SKIP() << "the sanitizers' allocator ignores the preloaded malloc";
  }
  TempDir dir;
  makeSample(dir, {});
  writeFile(dir.file("_aPARALLEL.txt"), kOldContent);
  const ProcessResult run =
      runProcess({AOR_PROGRAM_PATH}, dir.path(),
                 {{"LD_PRELOAD", AOR_FAILING_MALLOC_LIB}, {"AOR_FAIL_MALLOC_ABOVE", "20000000"}});
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_EQ(run.standardError, "out of memory\n");
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(readFile(dir.file("_aPARALLEL.txt")), kOldContent);
}

}  // namespace
}  // namespace aor
