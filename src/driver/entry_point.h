// The specified program's entry point.
#pragma once

namespace aor {

inline constexpr const char* kInputFileName = "Test.txt";

// Clears the point matrix, seeds rand() from the calendar time, loads "Test.txt" from the
// working directory, runs the pipeline and pauses the console. Returns the exit status:
// 0 after a complete run, 1 when the input cannot be opened or read (a token that is not a
// number, a read error: nothing runs) or the report not written.
int runEntryPoint();

}  // namespace aor
