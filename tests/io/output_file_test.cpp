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
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
      // No file name to replace: refused as a create refuses it, with no new file made
      // from a folder and an empty name.
      {"", "cannot create \"NAME\": No such file or directory"},
      {dir.file("missing/"), "cannot create \"NAME\": Is a directory"},
      {dir.file("folder/"), "cannot create \"NAME\": Is a directory"},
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

// An ordinary create gives 0666 without the umask, not mkstemp's 0600.
TEST(OutputFile, NewFileHasTheModeOfAnOrdinaryCreate) {
  const mode_t saved = umask(0);
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    umask(mask);
    TempDir dir;
    const std::string file = dir.file("out.csv");
    OutputFile output;
    ASSERT_FALSE(output.open(file, "out.csv"));
    ASSERT_FALSE(output.commit());
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
  }
  umask(saved);
}

// A replaced file keeps its permission bits whatever the umask (a private ranking stays
// private), without set-user-ID and set-group-ID; through a link the file's own bits count.
// As root it keeps its owner and group too.
TEST(OutputFile, ReplacedFileKeepsItsModeAndOwner) {
  const mode_t saved = umask(022);
  const struct {
    mode_t before;
    mode_t after;
  } modes[] = {{0600, 0600}, {0640, 0640},   {0666, 0666},  {0604, 0604},
               {0700, 0700}, {01644, 01644}, {04755, 0755}, {02660, 0660}};
  const bool root = geteuid() == 0;
  for (const bool throughLink : {false, true}) {
    for (const auto& m : modes) {
      TempDir dir;
      const std::string file = dir.file("out.csv");
      writeFile(file, kOldContent);
      ASSERT_EQ(chmod(file.c_str(), m.before), 0);
      constexpr uid_t kOwner = 4321;
      constexpr gid_t kGroup = 4322;
      if (root) {
        ASSERT_EQ(chown(file.c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(chmod(file.c_str(), m.before), 0);  // chown clears set-user-ID
      }
      std::string opened = file;
      if (throughLink) {
        std::filesystem::create_symlink("out.csv", dir.file("link.csv"));
        opened = dir.file("link.csv");
      }
      OutputFile output;
      ASSERT_FALSE(output.open(opened, "out.csv"));
      ASSERT_TRUE(writeAll(output, "new content\n"));
      ASSERT_FALSE(output.commit());
      struct stat status {};
      ASSERT_EQ(stat(file.c_str(), &status), 0);
      EXPECT_EQ(readFile(file), "new content\n");
      EXPECT_EQ(status.st_mode & 07777, m.after)
          << std::oct << "mode " << m.before << (throughLink ? " through a link" : "");
      if (root) {
        EXPECT_EQ(status.st_uid, kOwner);
        EXPECT_EQ(status.st_gid, kGroup);
      }
    }
  }
  umask(saved);
}

// --- Outputs that no run could write rightly --------------------------------------------

struct RefusedOutputCase {
  const char* name;
  const char* output;  // in the folder of the files below, unless it starts with '/'
  const char* labels;  // likewise; none when null
  const char* reason;  // after `cannot create "OUTPUT": `; none when the output is fine
};

// data.csv the input, link.csv a symbolic link to it, hard.csv a hard link of it, lab.txt a
// labels file, other.csv another file.
const RefusedOutputCase kRefusedOutputs[] = {
    {"the input itself", "data.csv", nullptr, "it is the same file as the input \"INPUT\""},
    {"a symbolic link to the input", "link.csv", nullptr,
     "it is the same file as the input \"INPUT\""},
    {"a hard link of the input", "hard.csv", nullptr, "it is the same file as the input \"INPUT\""},
    {"the labels file", "lab.txt", "lab.txt", "it is the same file as the labels file \"LABELS\""},
    {"the labels file through a link", "link.txt", "lab.txt",
     "it is the same file as the labels file \"LABELS\""},
    {"an empty path", "", nullptr, "No such file or directory"},
    {"another file", "other.csv", "lab.txt", nullptr},
    {"a new file", "new.csv", "lab.txt", nullptr},
    {"standard output", "-", nullptr, nullptr},
    {"a device that is also the labels", "/dev/null", "/dev/null", nullptr},
};

class RefusedOutput : public ::testing::TestWithParam<RefusedOutputCase> {};

TEST_P(RefusedOutput, IsTheSameFileAsAnInputOrNoFile) {
  const RefusedOutputCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("data.csv"), "1\n2\n3\n");
  writeFile(dir.file("lab.txt"), "1\n");
  writeFile(dir.file("other.csv"), kOldContent);
  std::filesystem::create_symlink("data.csv", dir.file("link.csv"));
  std::filesystem::create_symlink("lab.txt", dir.file("link.txt"));
  std::filesystem::create_hard_link(dir.file("data.csv"), dir.file("hard.csv"));
  const auto inFolder = [&dir](const std::string& name) {
    return name.empty() || name == "-" || name[0] == '/' ? name : dir.file(name);
  };
  const std::string output = inFolder(c.output);
  const std::string input = dir.file("data.csv");
  std::optional<std::string> labels;
  if (c.labels != nullptr) {
    labels = inFolder(c.labels);
  }
  const auto refusal = refuseOutput(output, {{input, "the input"}, {labels, "the labels file"}});
  if (c.reason == nullptr) {
    EXPECT_FALSE(refusal) << *refusal;
    return;
  }
  ASSERT_TRUE(refusal);
  std::string expected = std::string("cannot create \"") + output + "\": " + c.reason;
  for (const auto& [word, path] :
       {std::pair<std::string, std::string>{"INPUT", input}, {"LABELS", labels.value_or("")}}) {
    if (const std::size_t at = expected.find(word); at != std::string::npos) {
      expected.replace(at, word.size(), path);
    }
  }
  EXPECT_EQ(*refusal, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOutput, ::testing::ValuesIn(kRefusedOutputs),
                         [](const ::testing::TestParamInfo<RefusedOutputCase>& item) {
                           return testing::testNameFrom(item.param.name);
                         });

TEST(RefusedOutput, NoOutputPathIsStandardOutput) {
  EXPECT_FALSE(refuseOutput(std::nullopt, {{"-", "the input"}}));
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

struct ClashRun {
  const char* name;
  std::vector<std::string> args;  // after --seed 1 --quiet
  const char* standardInput;      // a file of the folder, or null for /dev/null
  const char* message;
};

// Refused at once: the labels file named is missing and the input is not there at all in
// the last case, so a refusal that came after reading either would say so instead.
const ClashRun kClashRuns[] = {
    {"output is the input",
     {"--labels", "none.txt", "-o", "data.csv", "data.csv"},
     nullptr,
     "cannot create \"data.csv\": it is the same file as the input \"data.csv\""},
    {"output links to the input",
     {"--labels", "none.txt", "-o", "link.csv", "data.csv"},
     nullptr,
     "cannot create \"link.csv\": it is the same file as the input \"data.csv\""},
    {"output is a hard link of the input",
     {"--labels", "none.txt", "-o", "hard.csv", "data.csv"},
     nullptr,
     "cannot create \"hard.csv\": it is the same file as the input \"data.csv\""},
    {"output is the labels file",
     {"--labels", "lab.txt", "-o", "lab.txt", "data.csv"},
     nullptr,
     "cannot create \"lab.txt\": it is the same file as the labels file \"lab.txt\""},
    {"output is the reference set",
     {"--reference", "hard.csv", "-o", "data.csv", "lab.txt"},
     nullptr,
     "cannot create \"data.csv\": it is the same file as the reference set \"hard.csv\""},
    {"output is the redirected standard input",
     {"-o", "data.csv", "-"},
     "data.csv",
     "cannot create \"data.csv\": it is the same file as the input (standard input)"},
    {"empty output path",
     {"-o", "", "missing.csv"},
     nullptr,
     "cannot create \"\": No such file or directory"},
    // --metadata is an output under the same rule, and also never the -o file.
    {"metadata is the reference set through a link",
     {"--reference", "link.csv", "--metadata", "data.csv", "lab.txt"},
     nullptr,
     "cannot create \"data.csv\": it is the same file as the reference set \"link.csv\""},
    {"metadata is a hard link of the input",
     {"--labels", "none.txt", "--metadata", "hard.csv", "data.csv"},
     nullptr,
     "cannot create \"hard.csv\": it is the same file as the input \"data.csv\""},
    {"metadata is the redirected standard input",
     {"--metadata", "data.csv", "-"},
     "data.csv",
     "cannot create \"data.csv\": it is the same file as the input (standard input)"},
    {"metadata is the output yet to be made",
     {"-o", "new.csv", "--metadata", "./new.csv", "missing.csv"},
     nullptr,
     "cannot create \"./new.csv\": it is the same file as the output (-o) \"new.csv\""},
    {"empty metadata path",
     {"--metadata", "", "missing.csv"},
     nullptr,
     "cannot create \"\": No such file or directory"},
};

class OutputClash : public ::testing::TestWithParam<ClashRun> {};

TEST_P(OutputClash, RefusedBeforeAnyWorkAndNothingChanges) {
  const ClashRun& c = GetParam();
  TempDir dir;
  std::string data;
  for (int p = 0; p < 40; ++p) {
    data += std::to_string(p % 7) + "," + std::to_string(p * p % 11) + "\n";
  }
  writeFile(dir.file("data.csv"), data);
  writeFile(dir.file("lab.txt"), "1\n");
  std::filesystem::create_symlink("data.csv", dir.file("link.csv"));
  std::filesystem::create_hard_link(dir.file("data.csv"), dir.file("hard.csv"));
  const std::set<std::string> before = namesIn(dir.path());
  std::vector<std::string> args = {AOR_GENERAL_PATH, "--seed", "1", "--quiet"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProcessResult run = runProcess(
      args, dir.path(), {}, c.standardInput != nullptr ? dir.file(c.standardInput) : "/dev/null");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, std::string("angle-outlier-rank-general: ") + c.message + "\n");
  EXPECT_EQ(readFile(dir.file("data.csv")), data);
  EXPECT_EQ(readFile(dir.file("lab.txt")), "1\n");
  EXPECT_EQ(namesIn(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputClash, ::testing::ValuesIn(kClashRuns),
                         [](const ::testing::TestParamInfo<ClashRun>& item) {
                           return testing::testNameFrom(item.param.name);
                         });

// Memory that runs out while the command line is taken apart (its 3000-byte argument cannot
// be copied) ends the front end with its own message, not std::terminate's abort.
TEST(GeneralOutput, OutOfMemoryOnTheCommandLineIsTheProgramsMessage) {
  if (AOR_SANITIZED) {
    GTEST_SKIP() << "the sanitizers' allocator ignores the preloaded malloc";
  }
  TempDir dir;
  const ProcessResult run =
      runProcess({AOR_GENERAL_PATH, "--labels", std::string(3000, 'x'), "data.csv"}, dir.path(),
                 {{"LD_PRELOAD", AOR_FAILING_MALLOC_LIB}, {"AOR_FAIL_MALLOC_ABOVE", "1024"}});
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_EQ(run.standardError, "angle-outlier-rank-general: out of memory\n");
  EXPECT_EQ(run.standardOutput, "");
}

// Under an address-space limit that cannot hold the stacks of a team of 64 threads the front
// end refuses the run in its own words, before any work, and the earlier output stays; the
// OpenMP runtime would otherwise end the process with a message of its own.
TEST(GeneralOutput, ATeamThatCannotStartIsRefusedInTheProgramsWords) {
  if (AOR_SANITIZED) {
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
  }
  TempDir dir;
  writeFile(dir.file("data.csv"), "1,2\n3,5\n4,1\n7,7\n");
  writeFile(dir.file("out.csv"), kOldContent);
  const std::set<std::string> before = namesIn(dir.path());
  const ProcessResult run =
      runProcess({"/bin/sh", "-c", "ulimit -v 200000; exec \"$0\" \"$@\"", AOR_GENERAL_PATH,
                  "--seed", "1", "--quiet", "--threads", "64", "-o", "out.csv", "data.csv"},
                 dir.path());
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_EQ(run.standardError,
            "angle-outlier-rank-general: cannot start a team of 64 threads: Resource temporarily "
            "unavailable\n");
  EXPECT_EQ(readFile(dir.file("out.csv")), kOldContent);
  EXPECT_EQ(namesIn(dir.path()), before);
}

// Between a cap too small for the team's stacks and one large enough for the run lies a band
// where the team can start but the data then take the address space: the runtime's own team
// must already exist by then, or the input's reader starts it and the runtime ends the process
// in its own words ("Thread creation failed"). Every cap of a sweep across that band ends in
// the program's words instead: a refusal to start the team, out of memory, or a ranking.
TEST(GeneralOutput, EveryAddressSpaceCapEndsInTheProgramsWords) {
  if (AOR_SANITIZED) {
    GTEST_SKIP() << "the sanitizers reserve far more address space than the caps";
  }
  TempDir dir;
  std::string data;
  for (int p = 0; p < 200000; ++p) {
    data += std::to_string(p % 1009) + "," + std::to_string(p % 997) + "\n";
  }
  writeFile(dir.file("data.csv"), data);
  for (int megabytes = 40; megabytes <= 100; megabytes += 2) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const ProcessResult run = runProcess(
        {"/bin/sh", "-c", "ulimit -v " + std::to_string(megabytes * 1000) + "; exec \"$0\" \"$@\"",
         AOR_GENERAL_PATH, "--seed", "1", "--quiet", "--threads", "8", "-o", "out.csv", "data.csv"},
        dir.path());
    if (run.exitStatus != 0) {
      EXPECT_EQ(run.exitStatus, 1) << run.standardError;
      EXPECT_EQ(run.standardError.rfind("angle-outlier-rank-general: ", 0), 0U)
          << run.standardError;
    }
    EXPECT_EQ(run.standardError.find("libgomp"), std::string::npos) << run.standardError;
  }
}

}  // namespace
}  // namespace aor
