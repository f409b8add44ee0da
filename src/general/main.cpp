#include <cstdio>

#include "estimation/sketch_dispatch.h"
#include "general/general_program.h"
#include "general/options.h"

int main(int argc, char** argv) {
  // A sketch kernel forced through the environment that cannot run here is refused before
  // anything runs.
  if (const auto refusal = aor::sketchKernelRefusal()) {
    std::fprintf(stderr, "%s: %s\n", aor::general::kProgramName, refusal->c_str());
    return 1;
  }
  return aor::general::runGeneralProgram(argc, argv);
}
