/*
 * Gives tests scratch folders, file and gzip helpers, and a way to run a child program and capture
 * what it does. The central path is runProcess: it makes a TempDir, forks, points the child's
 * output streams at two files there, waits, then reads both files back through readFile. Files
 * rather than pipes hold the output, so a child that prints a lot never blocks waiting for the
 * parent to read.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace aor::testing {

std::string readTerminal(int terminal, int quietMilliseconds) {
  std::string text;
  char buffer[512];
  pollfd poller{terminal, POLLIN, 0};
  // The wait starts afresh after each read, so quietMilliseconds bounds each silence and not the
  // total time.
  while (poll(&poller, 1, quietMilliseconds) > 0) {
    const ssize_t count = read(terminal, buffer, sizeof buffer);
    if (count <= 0) {
      break;  // EIO once the other side is closed
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "aor-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner rights come back first, because a folder a test made read-only could not be emptied. The
  // error_code overloads keep filesystem errors from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string gzipped(const std::string& bytes, int level) {
  z_stream stream{};
  // 16 + 15: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. With
  // that much room, one deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("deflate did not finish");
  }
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool fileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // "a\n\nb" and "a\n\nb\n" both give "a", "", "b": inner blank lines stay, and a final line end
  // adds none.
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

std::string testNameFrom(std::string description) {
  for (char& c : description) {
    c = c == ' ' ? '_' : c;
  }
  return description;
}

std::vector<char*> argumentVector(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& standardInputFile, const GiveUp& giveUp) {
  TempDir capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  const std::vector<char*> args = argumentVector(argv);
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    // Opened before chdir, so a relative input path refers to the parent's folder, while a
    // relative argv[0] is looked up in workingDirectory.
    const int in = open(standardInputFile.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(workingDirectory.c_str()) != 0) {
      // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
      // otherwise run or be written twice.
      _exit(127);
    }
    for (const auto& [name, value] : environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ProcessResult result;
  if (giveUp) {
    // WNOHANG makes waitpid return 0 while the child still runs; its process id ends the loop with
    // status filled in.
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (giveUp(child)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        result.givenUp = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else {
    waitpid(child, &status, 0);
  }
  // A child that calls exit(3) gives 3; one ended by a signal gives -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.standardOutput = readFile(outPath);
  result.standardError = readFile(errPath);
  return result;
}

}  // namespace aor::testing
