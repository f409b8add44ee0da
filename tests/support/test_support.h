// Small helpers shared by the tests: scratch folders, files and child processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace aor::testing {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// `bytes` as one gzip member (zlib's deflate at `level`).
std::string gzipped(const std::string& bytes, int level = 6);

// A case description as a test name: blanks become underscores.
std::string testNameFrom(std::string description);

// The lines of `text` without their line ends.
std::vector<std::string> lines(const std::string& text);

// The null-terminated argument vector of `args` for execv. Built before fork, so that the
// child makes no allocation between fork and exec; valid while `args` lives unchanged.
std::vector<char*> argumentVector(const std::vector<std::string>& args);

// Everything written to `terminal` (the controlling side of a pseudo-terminal) until the
// other side is closed, or until nothing arrives for `quietMilliseconds`.
std::string readTerminal(int terminal, int quietMilliseconds);

struct ProcessResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string standardOutput;
  std::string standardError;
  bool givenUp = false;  // ended by the caller's GiveUp (exitStatus is then -1)
};

// Asked about every 50 ms while the child runs, with its process id: true ends the child
// (SIGKILL). Empty: the child is waited for however long it takes.
using GiveUp = std::function<bool(pid_t)>;

// Runs `argv` in `workingDirectory` with standard input from /dev/null and the extra
// environment variables `environment` (NAME, VALUE) added to the current ones.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::string& standardInputFile = "/dev/null",
                         const GiveUp& giveUp = {});

}  // namespace aor::testing
