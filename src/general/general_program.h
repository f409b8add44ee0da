// The general front end: the scoring pipeline on any data set, sizes from the command line.
#pragma once

namespace aor::general {

// Parses the command line, reads the data set, plans and runs the estimation and writes
// the ranking. Returns the exit status (see options.h): 0 success, 1 bad input, a run that
// does not fit or cannot be exact, or failed output, 2 bad usage.
int runGeneralProgram(int argc, char** argv);

}  // namespace aor::general
