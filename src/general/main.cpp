#include <cstdio>
#include <new>

#include "estimation/pairs_dispatch.h"
#include "estimation/sketch_dispatch.h"
#include "general/general_program.h"
#include "general/options.h"

int main(int argc, char** argv) {
  // Memory can run out before the run's own handler is reached (taking the arguments apart,
  // printing the help): it ends the process with the same message and status, never with
  // std::terminate's abort.
  try {
    // A sketch kernel or pairs kernel forced through the environment that cannot run here is
    // refused before anything runs.
    for (const auto& refusal : {aor::sketchKernelRefusal(), aor::pairsKernelRefusal()}) {
      if (refusal) {
        std::fprintf(stderr, "%s: %s\n", aor::general::kProgramName, refusal->c_str());
        return aor::general::kExitFailure;
      }
    }
    return aor::general::runGeneralProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", aor::general::kProgramName);
    return aor::general::kExitFailure;
  }
}
