/*
 * Works out from a run's shape whether its integer sums stay exact in doubles and how many bytes
 * its arrays take, and words the refusal when either check fails. checkRunFits ties the parts
 * together: it tests the sums first, then builds the estimate for a run with or without queries
 * and compares it with the memory figure it was handed. Sizes are computed in 128 bits and clamped
 * when stored, so a huge shape shows up as a huge need instead of a small wrapped one. No state is
 * kept between calls.
 */
#include "planning/run_limits.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "estimation/exact_angles.h"
#include "estimation/exact_queries.h"
#include "estimation/pairs_queries.h"
#include "estimation/position_products.h"
#include "estimation/projection_ordering.h"
#include "estimation/projection_pairs.h"
#include "estimation/sketch_batch.h"
#include "estimation/weighted_angles.h"
#include "planning/method_table.h"
#include "random/projections.h"

namespace aor::planning {

namespace {

using Wide = unsigned __int128;

constexpr Wide kExactLimit = Wide{1} << 53;

// Clamps where a plain cast would keep only the low 64 bits: 2^64 + 8 becomes 2^64 - 1 and not 8.
uint64_t saturated(Wide value) {
  constexpr auto kMax = std::numeric_limits<uint64_t>::max();
  return value > kMax ? kMax : static_cast<uint64_t>(value);
}

// The step through uint32_t stops a negative count from being sign-extended to 128 bits: -1
// becomes 2^32 - 1, which keeps later products within range.
Wide wide(int32_t value) {
  return static_cast<Wide>(static_cast<uint32_t>(value));
}

}  // namespace

std::optional<std::string> checkExactSums(const RunShape& shape) {
  const Wide n = wide(shape.pointCount);
  const Wide t = wide(shape.projectionCount);
  // k (n - 1 - k) peaks in the middle, so k is half of n - 1, rounded down; n = 6 gives 2 * 3 = 6.
  // At t = 1000, n = 6,000,001 gives 9.0 * 10^15 and passes just under 2^53 (about 9.007 * 10^15),
  // while n = 6,100,001 gives 9.3 * 10^15 and is refused.
  const Wide below = (n - 1) / 2;
  const Wide largestTerm = below * (n - 1 - below);
  const Wide largestSum = t * largestTerm;
  if (largestSum >= kExactLimit) {
    std::ostringstream message;
    // The term goes through saturated because standard streams have no output operator for 128-bit
    // integers.
    message << "with " << shape.projectionCount << " projections and " << shape.pointCount
            << " points the sums of the estimate could reach " << shape.projectionCount << " x "
            << saturated(largestTerm) << " >= 2^53, beyond the integers that doubles hold"
            << " exactly; use fewer projections or points";
    return message.str();
  }
  return std::nullopt;
}

MemoryEstimate estimateMemory(const RunShape& shape, Method method, ProjectionKind kind) {
  const Wide n = wide(shape.pointCount);
  const Wide d = wide(shape.dimension);
  const Wide t = wide(shape.projectionCount);
  const Wide g = wide(shape.groupCount);
  MemoryEstimate estimate;
  // Three factors can already pass 64 bits: two counts near 2^31 times 8 bytes come to about 2^65.
  estimate.points = saturated(n * d * sizeof(double));
  if (method == Method::kExact || method == Method::kWeighted) {
    // First and second moments, the variances and the score records.
    estimate.perPoint = saturated(n * (3 * sizeof(double) + sizeof(IndexedValue)));
    estimate.stageScratch =
        method == Method::kExact ? exactStageBytes(shape) : weightedStageBytes(shape);
  } else {
    estimate.projections = saturated(t * d * sizeof(double));
    estimate.orderTable = saturated(t * n * sizeof(int32_t));
    // Whatever is not pairs at this point is counted as the sketch, kAuto included, so the caller
    // should pass the method that was finally chosen.
    if (method == Method::kPairs) {
      // First and second moments, the 128-bit pair sums, the score records.
      estimate.perPoint =
          saturated(n * (2 * sizeof(double) + sizeof(unsigned __int128) + sizeof(IndexedValue)));
      // The orthogonal directions' factorisation runs before the order table exists; counted
      // beside it as a stage, which can only overestimate.
      const uint64_t drawScratch =
          kind == ProjectionKind::kOrthogonal
              ? orthonormalizeScratchBytes(shape.projectionCount, shape.dimension)
              : 0;
      estimate.stageScratch = std::max({drawScratch, orderingStageBytes(shape),
                                        positionProductStageBytes(shape), pairStageBytes(shape)});
    } else {
      // First and second moments, the two sign vectors, the score records, the group means.
      const Wide perPoint =
          2 * sizeof(double) + 2 * sizeof(int32_t) + sizeof(IndexedValue) + g * sizeof(double);
      estimate.perPoint = saturated(n * perPoint);
      // Each stage counts its own buffers; the stages run one after another and free theirs.
      estimate.stageScratch = std::max(
          {orderingStageBytes(shape), positionProductStageBytes(shape), sketchStageBytes(shape)});
    }
  }
  // Widening the first operand makes the whole chain add in 128 bits. In uint64_t, one saturated
  // part plus any other nonzero part would wrap to a small number and let an impossible run pass.
  const Wide beyondPoints =
      Wide{estimate.projections} + estimate.orderTable + estimate.perPoint + estimate.stageScratch;
  estimate.beyondPoints = saturated(beyondPoints);
  // Uses the 128-bit sum, not the clamped field, so this addition cannot wrap either.
  estimate.total = saturated(beyondPoints + estimate.points);
  return estimate;
}

MemoryEstimate estimateQueryMemory(const MethodPlan& plan) {
  const RunShape& shape = plan.shape;
  const Wide n = wide(shape.pointCount);
  const Wide m = wide(plan.queryCount);
  const Wide d = wide(shape.dimension);
  MemoryEstimate estimate;
  estimate.points = saturated((n + m) * d * sizeof(double));
  if (plan.method == Method::kExact || plan.method == Method::kWeighted) {
    // First and second moments, the variances and the score records of the queries.
    estimate.perPoint = saturated(m * (3 * sizeof(double) + sizeof(IndexedValue)));
    estimate.stageScratch = plan.method == Method::kExact ? exactQueryStageBytes(shape)
                                                          : weightedQueryStageBytes(shape);
  } else {
    const Wide t = wide(shape.projectionCount);
    estimate.projections = saturated(t * d * sizeof(double));
    // Sized by the n reference points alone: more queries enlarge perPoint and may enlarge the
    // stage, but not this table.
    estimate.orderTable = saturated(t * n * sizeof(int32_t));
    // The queries' position products, pair sums, other counts, moments and score records.
    estimate.perPoint = saturated(m * (3 * sizeof(double) + sizeof(unsigned __int128) +
                                       sizeof(int32_t) + sizeof(IndexedValue)));
    estimate.stageScratch =
        std::max(orderingStageBytes(shape), pairQueryStageBytes(shape, plan.queryCount));
  }
  const Wide beyondPoints =
      Wide{estimate.projections} + estimate.orderTable + estimate.perPoint + estimate.stageScratch;
  estimate.beyondPoints = saturated(beyondPoints);
  estimate.total = saturated(beyondPoints + estimate.points);
  return estimate;
}

std::optional<uint64_t> availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kibibytes = 0;
  std::string unit;
  // Reads name, number and unit as three tokens. The loop ends when a token does not parse, at the
  // end of the file, or at once if it could not be opened; the sysconf fallback then takes over.
  while (meminfo >> key >> kibibytes >> unit) {
    if (key == "MemAvailable:") {
      // The kernel's "kB" in this file means 1024 bytes.
      return kibibytes * 1024;
    }
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which the casts below would turn into an enormous size. The
  // product is all physical memory, including what is in use, so it is a looser limit than
  // MemAvailable.
  if (pages > 0 && pageSize > 0) {
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }
  return std::nullopt;
}

std::optional<std::string> checkMemoryFits(const MemoryEstimate& estimate, uint64_t available,
                                           Method method) {
  const uint64_t needed = estimate.beyondPoints;
  // An exact match fits; only beyondPoints counts, since the loaded points already occupy their
  // memory.
  if (needed <= available) {
    return std::nullopt;
  }
  const std::string parts =
      "the run needs " + formatBytes(needed) + " beyond the loaded points (order table " +
      formatBytes(estimate.orderTable) + ", projections " + formatBytes(estimate.projections) +
      ", per-point arrays " + formatBytes(estimate.perPoint) + ", stage buffers " +
      formatBytes(estimate.stageScratch) + "), but only " + formatBytes(available) +
      " are available";
  // The order table is the floor: fewer groups or threads cannot shrink it.
  if (estimate.orderTable > available) {
    return parts +
           "; the order table alone (4 bytes per point and projection) does not fit, so use"
           " fewer projections or points";
  }
  // Sketch and auto break out to the last return, the only advice that mentions groups.
  switch (method) {
    case Method::kSketch:
    case Method::kAuto:
      break;
    case Method::kPairs:
      return parts + "; use fewer projections or threads, or fewer points";
    case Method::kExact:
    case Method::kWeighted:
      return parts + "; use fewer threads or points";
  }
  return parts + "; use fewer projections, groups or threads, or fewer points";
}

std::optional<Refusal> checkRunFits(const MethodPlan& plan, std::optional<uint64_t> available) {
  const bool queries = plan.queryCount > 0;
  if (methodRow(plan.method).needsExactSums) {
    // A copy, because the extra point is for the sums alone; the memory estimate below still reads
    // the unchanged plan. With n = 6 references a query has 6 others, so the bound is taken at 7
    // points: 3 * 3 = 9 instead of 2 * 3 = 6.
    RunShape sums = plan.shape;
    if (queries) {
      sums.pointCount += 1;  // a query's other points: all n reference points
    }
    if (auto inexact = checkExactSums(sums)) {
      return Refusal{RefusalKind::kInexact, std::move(*inexact)};
    }
  }
  if (available) {
    const MemoryEstimate estimate =
        queries ? estimateQueryMemory(plan)
                : estimateMemory(plan.shape, plan.method, plan.projectionKind);
    if (auto tooLarge = checkMemoryFits(estimate, *available, plan.method)) {
      return Refusal{RefusalKind::kTooLarge, std::move(*tooLarge)};
    }
  }
  return std::nullopt;
}

std::string formatBytes(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " bytes";
  }
  auto value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The second condition stops at the last unit. The largest uint64_t, which a saturated field
  // holds, therefore prints as "16 EiB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // One decimal below ten, none from there on: 1536 bytes give "1.5 KiB" and 10240 give "10 KiB".
  std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace aor::planning
