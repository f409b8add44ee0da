// The lane-width policy of the batched sketch: which integer widths hold the running sums and
// products exactly for a point count, and how often 32-bit partial sums must be moved into
// the double sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "estimation/sketch_batch_job.h"

namespace aor {

// SketchLaneWidth (sketch_batch_job.h) names the widths. A width that is not exact for the
// point count is never used: the request is widened to the next one that is.

// The checked width's limits (see sketch_kernel::BatchJob); tests take smaller ones so that
// small inputs leave the narrow lanes.
struct SketchCheckedLimits {
  int32_t blockPositions = 512;
  // Half the 16-bit range: blocks of walks far beyond sqrt(n) still fit, and each row's
  // products take at most 2^28 of the partial sums' 2^31 - 1, so that the partial sums are
  // moved only when the rows actually walked have used up the rest.
  int32_t narrowLimit = 16384;
  int64_t partialLimit = 2147483647;
};

// Whether `limits` meet BatchJob's requirements.
bool validSketchCheckedLimits(const SketchCheckedLimits& limits);

// floor((n-1)/2) * ceil((n-1)/2): the largest |L * R| of a row of n points.
int64_t largestSketchProduct(int32_t pointCount);
SketchLaneWidth narrowestSketchLaneWidth(int32_t pointCount);
// The width that runs for a request: never narrower than the point count allows.
SketchLaneWidth effectiveSketchLaneWidth(SketchLaneWidth requested, int32_t pointCount);
// Rows after which 32-bit partial sums must be moved into the double sums:
// floor((2^31 - 1) / largest product), at least 1; all rows for 64-bit products and for the
// checked width (which decides row by row).
int32_t sketchFlushInterval(SketchLaneWidth width, int32_t pointCount, int32_t rowCount);

// Bytes of one partial sum at `width` (a concrete width, not kNarrowest).
std::size_t sketchPartialSumBytes(SketchLaneWidth width);

}  // namespace aor
