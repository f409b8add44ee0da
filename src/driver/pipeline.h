// The specified program's run: the worker-team test lines, the timed stages and the report.
#pragma once

#include <optional>
#include <string>

#include "driver/work_arrays.h"

namespace aor {

// The specified program's run on loaded points: the worker-team test lines, the projection
// vectors (two rand() values), the timed stages (estimateScores), the timing line and the
// report file. Returns a message when the report could not be written.
std::optional<std::string> runScoring(const PointMatrix& points, ProjectionMatrix& projections,
                                      SignVectors& signs);

}  // namespace aor
