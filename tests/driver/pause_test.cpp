// The console pause: silent without a terminal, one key with a terminal.
#include "driver/pause.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace aor {
namespace {

// Reads what is available on `fd` within `timeoutMs`.
std::string readAvailable(int fd, int timeoutMs) {
  std::string text;
  pollfd poller{fd, POLLIN, 0};
  char buffer[256];
  // The first wait may be long, for a process that is still starting; after some output, 50 ms of
  // silence ends the reading.
  while (poll(&poller, 1, timeoutMs) > 0) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    // A closed other end also wakes poll, so without this break the loop would spin on end of file
    // or an error.
    if (count <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
    timeoutMs = 50;
  }
  return text;
}

TEST(PauseConsole, ReturnsAtOnceAndSilentlyWithoutATerminal) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  // pauseConsole acts on the process's own standard streams, so a child is used to redirect them
  // without disturbing the test runner.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    pauseConsole();
    // _exit does not flush stdio, so buffered output would be lost and the test would pass
    // wrongly.
    std::fflush(stdout);
    _exit(0);
  }
  // While the parent held this end open, the pipe would never report end of file.
  close(output[1]);
  const std::string printed = readAvailable(output[0], 5000);
  int status = 0;
  waitpid(child, &status, 0);
  close(output[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(printed, "");
}

TEST(PauseConsole, WaitsForOneKeyOnATerminalAndRestoresIt) {
  int terminal = -1;
  // The child gets a new pseudo-terminal as its standard streams; the parent types and reads
  // through `terminal`.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    pauseConsole();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const bool restored = before.c_lflag == after.c_lflag &&
                          std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
    std::fputs(restored ? "[restored]" : "[changed]", stdout);
    std::fflush(stdout);
    _exit(0);
  }
  const std::string prompt = readAvailable(terminal, 5000);
  EXPECT_EQ(prompt, "Press any key to continue . . . ");
  // Still waiting: nothing has been typed yet.
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
  // The key comes without a newline, so a terminal still in line mode would not hand it over.
  ASSERT_EQ(write(terminal, "k", 1), 1);
  std::string rest;
  // Both possible reports end in "]", which marks the output as complete; the attempt limit keeps
  // a hanging child from looping this forever.
  for (int attempt = 0; attempt < 100 && rest.find(']') == std::string::npos; ++attempt) {
    rest += readAvailable(terminal, 100);
  }
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The key is not echoed; the line ends after it.
  EXPECT_EQ(rest.find('k'), std::string::npos) << rest;
  EXPECT_NE(rest.find("[restored]"), std::string::npos) << rest;
}

}  // namespace
}  // namespace aor
