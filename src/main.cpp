#include <cstdio>

#include "driver/entry_point.h"
#include "estimation/sketch_dispatch.h"

int main() {
  // A sketch kernel forced through the environment that cannot run here is refused before
  // anything runs, so that the console lines and an earlier report stay as they were.
  if (const auto refusal = aor::sketchKernelRefusal()) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 1;
  }
  return aor::runEntryPoint();
}
