// What a run of a given shape needs: exact integer sums and enough memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/run_parameters.h"
#include "planning/method_choice.h"
#include "planning/run_request.h"

namespace aor::planning {

// Every per-point sum of the position-product and sketch stages adds, over the
// projections, integer terms of magnitude at most max_k k (n - 1 - k) = floor((n-1)/2) *
// ceil((n-1)/2). A message when a sum could reach 2^53, where doubles stop holding every
// integer; nothing when the shape is exact. This is the tightest bound on the shape: the
// score divisors are formed exactly in 128 bits for any n and t below 2^31
// (scoreConstantsFor), and it binds long before 32-bit point indices do (about n < 6 * 10^6
// at t = 1000, n <= 2^27 at t = 2), though memory usually binds first.
std::optional<std::string> checkExactSums(const RunShape& shape);

// Bytes of the arrays a run holds at its peak, by purpose. The work arrays of different
// stages never coexist; `stageScratch` is the largest stage's, as the stage itself counts
// them (orderingStageBytes, positionProductStageBytes, sketchStageBytes).
struct MemoryEstimate {
  uint64_t points = 0;        // n x d doubles, already loaded when the run is planned
  uint64_t projections = 0;   // t x d doubles
  uint64_t orderTable = 0;    // t x n 32-bit indices
  uint64_t perPoint = 0;      // moments, group means (g x n), signs, scores
  uint64_t stageScratch = 0;  // per-thread buffers of the largest stage, for the whole team
  uint64_t beyondPoints = 0;  // the sum of all but `points`
  uint64_t total = 0;         // the sum of all parts
  // Every field saturates at the largest uint64_t instead of wrapping.
};

// For `method` (sketch, pairs, exact or weighted): the pairs method has no group means or
// signs and its own stage (pairStageBytes); exact and weighted no projections or order
// table, only their stage (exactStageBytes, weightedStageBytes) and the per-point results.
// Pairs with orthogonal directions counts their factorisation (orthonormalizeScratchBytes) as
// one more stage; the sketch's directions are always Gaussian.
MemoryEstimate estimateMemory(const RunShape& shape, Method method = Method::kSketch,
                              ProjectionKind kind = ProjectionKind::kGaussian);

// For a plan that scores plan.queryCount new points against plan.shape.pointCount reference
// points: `points` counts both sets (both are loaded when the run is planned), `perPoint`
// the queries' results, and the stage the query run's (exact: exactQueryStageBytes;
// weighted: weightedQueryStageBytes; pairs:
// the reference's ordering and the queries' counting, pairQueryStageBytes).
MemoryEstimate estimateQueryMemory(const MethodPlan& plan);

// Bytes the system can still hand out (MemAvailable of /proc/meminfo, else the physical
// memory from sysconf); nothing when neither is known.
std::optional<uint64_t> availableMemory();

// A message when the run needs more than `available` bytes beyond the loaded points;
// nothing when it fits. The message lists the parts, and says when the order table alone,
// which no number of groups or threads changes, is what does not fit. The advice names only
// what `method` has: projections for pairs and sketch, groups for the sketch alone.
std::optional<std::string> checkMemoryFits(const MemoryEstimate& estimate, uint64_t available,
                                           Method method = Method::kSketch);

// The fit check of a planned run: kInexact when the method's sums could reach 2^53 (the
// exact method has no integer sums; a query has every reference point as another point, one
// more than a point of the set), else kTooLarge when `available` is known and its arrays
// (estimateQueryMemory for a plan with queries) need more beyond the loaded points; nothing
// when the run fits. A caller that
// checks the memory its own way passes nothing for `available`.
std::optional<Refusal> checkRunFits(const MethodPlan& plan, std::optional<uint64_t> available);

// "1.2 GiB", "340 MiB", "12 KiB", "512 bytes".
std::string formatBytes(uint64_t bytes);

}  // namespace aor::planning
