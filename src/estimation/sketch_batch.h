// The second-moment sketch computed many copies at a time. The same results as the plain
// copy-by-copy form, bit for bit: every copy's sums are exact integers, computed by integer
// kernels whose lanes are wide enough for the point count, and the copies are folded into the
// group means in copy order.
//
// The parts: the kernel forms and their choice (sketch_dispatch.h), the lane widths
// (sketch_lane_width.h), the ring where finished batches wait for their fold (fold_ring.h);
// this unit schedules the batches over the team.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/work_arrays.h"
#include "estimation/sign_vectors.h"
#include "estimation/sketch.h"
#include "estimation/sketch_batch_job.h"
#include "estimation/sketch_dispatch.h"
#include "estimation/sketch_lane_width.h"

namespace aor {

struct SketchKernelChoice {
  SketchKernelPath path = SketchKernelPath::kAuto;
  SketchLaneWidth width = SketchLaneWidth::kNarrowest;
  SketchCheckedLimits checkedLimits = {};  // for the checked width; refused if not valid
};

// Blocks of positions that the checked width has walked in wide lanes so far in this process
// (safe to call from any thread).
int64_t sketchWideBlocks();

void packSigns(const SignVectors& copySigns, int32_t copy, sketch_kernel::PointSigns* signs);

// The sums of up to kSketchBatchCopies copies through one batch of the fast kernel: entry c
// is what accumulateSketchProducts adds into zeroed sums for the signs `copies[c]`.
std::vector<SketchSums> accumulateSketchBatch(const OrderTable& orderTable,
                                              const std::vector<SignVectors>& copies,
                                              SketchKernelChoice choice = {});

// estimateSecondMomentsPlain in batches: the seeds of all copies, and from them their sign
// coefficients, are drawn up front in copy order on the calling thread (two rand() values
// each); the team of shape.threadCount threads
// takes whole batches in turn, and finished batches are folded into the group means strictly
// in batch order, point by point in copy order. Leaves in `signs` the sign vectors of the
// last copy, as the plain form does. `progress`, if set, is called on the calling thread
// before the first copy and then with a growing count of folded copies, ending with the
// total; after an exception from it no thread takes a new batch, and it is rethrown once
// the batches in hand are finished. Every buffer is
// allocated on the calling thread before the team starts, so std::bad_alloc reaches the
// caller. Throws std::invalid_argument if the kernel choice is refused (sketch_dispatch.h)
// or its checked limits are not valid.
// With a share (sketch.h), the batches are those of the share's copies, from its first copy
// on, and `progress` counts them; its gather is called before the median.
void estimateSecondMomentsBatched(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                                  const OrderTable& orderTable, const RunShape& shape,
                                  SketchKernelChoice choice = {},
                                  const SketchProgress& progress = {},
                                  const SketchGroupShare& share = {});

// Bytes estimateSecondMomentsBatched allocates for `shape` beyond its arguments, at the
// narrowest lane width: the 16-bit order copy, the sign coefficients, the fold ring and the
// threads' scratch.
uint64_t sketchStageBytes(const RunShape& shape);

}  // namespace aor
