#include "driver/entry_point.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <new>

#include "driver/loader.h"
#include "driver/pause.h"
#include "driver/pipeline.h"
#include "io/coincident_points.h"

namespace aor {

namespace {

// Process-wide arrays: they live from start-up to exit.
PointMatrix& processPoints() {
  static PointMatrix points(kPointCount, kDimension);
  return points;
}
ProjectionMatrix& processProjections() {
  static ProjectionMatrix projections(kProjectionCount, kDimension);
  return projections;
}
SignVectors& processSignVectors() {
  static SignVectors signs(kPointCount);
  return signs;
}

// The run itself; runEntryPoint adds the handling of memory exhaustion.
int runProgram() {
  PointMatrix& points = processPoints();
  std::fill(points.values.begin(), points.values.end(), 0.0);

  // The only seeding of rand() in the run: the calendar time, low 32 bits.
  std::srand(static_cast<unsigned>(static_cast<uint32_t>(std::time(nullptr))));

  std::ifstream input(kInputFileName);
  if (!input) {
    std::cerr << "file could not be opened" << std::endl;
    return 1;
  }
  // An input that is not entirely numbers is refused before anything runs, so that an
  // earlier report stays as it was; a count other than rows x cols is only a warning.
  const LoadResult loaded = loadPoints(input, points);
  if (loaded.error) {
    std::cerr << describeLoadError(*loaded.error, kInputFileName) << std::endl;
    return 1;
  }
  if (const auto warning = describeCountMismatch(
          loaded.numberCount, static_cast<int64_t>(points.values.size()), kInputFileName)) {
    std::cerr << *warning << std::endl;
  }
  if (const CoincidentPoints coincident = findCoincidentPoints(points); coincident.count > 0) {
    std::cerr << "warning: \"" << kInputFileName << "\": " << describeCoincidentPoints(coincident)
              << std::endl;
  }

  const auto reportFailure = runScoring(points, processProjections(), processSignVectors());
  if (reportFailure) {
    std::fprintf(stderr, "%s\n", reportFailure->c_str());
    std::fflush(stderr);
  }

  pauseConsole();
  input.close();
  return reportFailure ? 1 : 0;
}

}  // namespace

int runEntryPoint() {
  try {
    return runProgram();
  } catch (const std::bad_alloc&) {
    // Every array is allocated before the report is opened: an earlier report is untouched.
    std::fflush(stdout);
    std::fprintf(stderr, "out of memory\n");
    return 1;
  }
}

}  // namespace aor
