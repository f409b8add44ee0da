// The console pause at the end of a run.
#pragma once

namespace aor {

// On Windows the command processor's "PAUSE". Elsewhere: when standard input is a
// terminal, print "Press any key to continue . . . " and wait for one key with the
// terminal in non-canonical mode (restored afterwards); otherwise return at once, silent,
// so that a scripted run prints nothing more.
void pauseConsole();

}  // namespace aor
