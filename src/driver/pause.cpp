/*
 * Holds the console until a key is pressed, through the command processor on Windows and termios
 * elsewhere.
 */
#include "driver/pause.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
// The command processor there has the command itself.
namespace aor {
void pauseConsole() {
  static_cast<void>(std::system("PAUSE"));
}
}  // namespace aor
#else
#include <termios.h>
#include <unistd.h>

namespace aor {

void pauseConsole() {
  if (isatty(STDIN_FILENO) == 0) {
    return;
  }
  std::fputs("Press any key to continue . . . ", stdout);
  // The prompt has no newline, so a line-buffered stdout could hold it back during the wait.
  std::fflush(stdout);
  termios saved{};
  const bool haveSettings = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveSettings) {
    termios raw = saved;
    // Without ICANON the read returns before Enter is pressed; without ECHO the key is not shown.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  char key = 0;
  static_cast<void>(read(STDIN_FILENO, &key, 1));
  if (haveSettings) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace aor
#endif
