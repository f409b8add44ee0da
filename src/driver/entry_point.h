// The specified program's entry point.
#pragma once

namespace aor {

inline constexpr const char* kInputFileName = "Test.txt";

// Clears the point matrix, seeds rand() from the calendar time, loads "Test.txt" from the
// working directory, runs the pipeline and pauses the console. Returns the exit status:
// 0 after a complete run, 1 when the input cannot be opened or read (a token that is not a
// number, a read error: nothing runs), when memory runs out ("out of memory"; an earlier
// report stays as it was) or the report not written. Warns about a count of numbers other
// than 10000 x 100 and about points that coincide with another.
int runEntryPoint();

}  // namespace aor
