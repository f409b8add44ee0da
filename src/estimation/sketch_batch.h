// The second-moment sketch computed many copies at a time. The same results as the plain
// copy-by-copy form, bit for bit: every copy's sums are exact integers, computed by integer
// kernels whose lanes are wide enough for the point count, and the copies are folded into the
// group means in copy order.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/work_arrays.h"
#include "estimation/sign_vectors.h"
#include "estimation/sketch.h"
#include "estimation/sketch_batch_job.h"

namespace aor {

inline constexpr int32_t kSketchBatchCopies = sketch_kernel::kBatchCopies;

// The compiled forms of the batch kernel. kAuto takes the fastest one this processor runs;
// the others force one form (tests run each of them against the plain form).
enum class SketchKernelPath : int32_t {
  kAuto,
  kPortable,  // generic vectors and plain loops, any processor
  kSse2,      // x86-64 baseline
  kAvx2,      // x86-64 with AVX2
};

// Widths of the running sums and products. kNarrowest is the narrowest width that is exact
// for the point count; a width narrower than that is never used (the request is widened).
enum class SketchLaneWidth : int32_t {
  kNarrowest,
  kInt16Sums,      // 16-bit sums, 32-bit products: n <= 32768
  kInt32Sums,      // 32-bit sums, 32-bit products: n <= 92682
  kInt64Products,  // 32-bit sums, 64-bit products: any n
};

struct SketchKernelChoice {
  SketchKernelPath path = SketchKernelPath::kAuto;
  SketchLaneWidth width = SketchLaneWidth::kNarrowest;
};

// Whether this build and processor can run `path` (kAuto and kPortable always can).
bool sketchKernelPathAvailable(SketchKernelPath path);
// The form that runs for `path`: kAuto resolved to a concrete form.
SketchKernelPath resolvedSketchKernelPath(SketchKernelPath path);

// floor((n-1)/2) * ceil((n-1)/2): the largest |L * R| of a row of n points.
int64_t largestSketchProduct(int32_t pointCount);
SketchLaneWidth narrowestSketchLaneWidth(int32_t pointCount);
// The width that runs for a request: never narrower than the point count allows.
SketchLaneWidth effectiveSketchLaneWidth(SketchLaneWidth requested, int32_t pointCount);
// Rows after which 32-bit partial sums must be moved into the double sums:
// floor((2^31 - 1) / largest product), at least 1; all rows for 64-bit products.
int32_t sketchFlushInterval(SketchLaneWidth width, int32_t pointCount, int32_t rowCount);

// Sets bit `copy` of signs[p].a and signs[p].negatedB (p < pointCount) from that copy's
// signs of point p: the A bit for A = -1, the -B bit for B = +1. The hashed form gives the
// same signs as hashSignVectors.
void packHashedSigns(const SignCoefficients& coefficients, int32_t copy,
                     sketch_kernel::PointSigns* signs, int32_t pointCount);
void packSigns(const SignVectors& copySigns, int32_t copy, sketch_kernel::PointSigns* signs);

// The sums of up to kSketchBatchCopies copies through one batch of the fast kernel: entry c
// is what accumulateSketchProducts adds into zeroed sums for the signs `copies[c]`.
std::vector<SketchSums> accumulateSketchBatch(const OrderTable& orderTable,
                                              const std::vector<SignVectors>& copies,
                                              SketchKernelChoice choice = {});

// estimateSecondMomentsPlain in batches: the seeds of all copies are drawn up front in copy
// order on the calling thread (two rand() values each); the team of shape.threadCount threads
// takes whole batches in turn, and finished batches are folded into the group means strictly
// in batch order, point by point in copy order. Leaves in `signs` the sign vectors of the
// last copy, as the plain form does. `progress`, if set, is called on the calling thread
// before the first copy and then with a growing count of folded copies, ending with the
// total.
void estimateSecondMomentsBatched(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                                  const OrderTable& orderTable, const RunShape& shape,
                                  SketchKernelChoice choice = {},
                                  const SketchProgress& progress = {});

}  // namespace aor
