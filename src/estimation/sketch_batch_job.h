// The records through which the batch kernel of the sketch stage receives its work. Only
// fixed-width integers, enums and pointers, so that every kernel unit can include this
// whatever instruction set it is compiled for.
#pragma once

#include <cstdint>

namespace aor {

// The compiled forms of the batch kernel. kAuto stands for the process's choice (see
// sketch_dispatch.h); the others name one form.
enum class SketchKernelPath : int32_t {
  kAuto,
  kPortable,  // the compiler's generic vectors and the plain lanes, any processor
  kSse2,      // x86-64 baseline
  kAvx2,      // x86-64 with AVX2
};

// Copies per batch: one 16-bit sign mask per point and vector (A and B).
inline constexpr int32_t kSketchBatchCopies = 16;

// Widths of the running sums and products, narrowest first (effectiveSketchLaneWidth widens
// a request along this order). kNarrowest is a request only: the narrowest width that is
// exact for the point count (sketch_lane_width.h); a job always names a concrete width. The
// unchecked widths hold every value a row of their point counts can reach; the checked one
// holds the values actually reached, block by block of positions, for any point count (see
// BatchJob).
enum class SketchLaneWidth : int32_t {
  kNarrowest,
  kInt16Sums,         // 16-bit sums, 32-bit products: n <= 32768
  kInt16SumsChecked,  // 16-bit sums where the values fit, checked block by block: any n
  kInt32Sums,         // 32-bit sums, 32-bit products: n <= 92682
  kInt64Products,     // 32-bit sums, 64-bit products: any n
};

}  // namespace aor

namespace aor::sketch_kernel {

// Whether a row whose products are at most `nextRowLargest` in magnitude may be walked into
// 32-bit partial sums that have received rows with products of at most `spent` in total
// since they were last moved into the sums: afterwards no partial sum exceeds `limit`.
constexpr bool partialSumsAdmitRow(int64_t spent, int64_t nextRowLargest, int64_t limit) {
  return spent + nextRowLargest <= limit;
}

// The signs of one point for all copies of a batch: bit c of `a` is set exactly when copy
// c's sign of this point in A is -1, bit c of `negatedB` exactly when its sign in B is +1
// (so that -B is -1). The kernels add A into the forward sums and -B into the carried
// backward sums. Four bytes, so one load brings both masks.
struct PointSigns {
  uint16_t a;
  uint16_t negatedB;
};

// One batch of up to kSketchBatchCopies copies over every row of the order table.
struct BatchJob {
  const uint16_t* narrowOrder;  // rowCount x pointCount point indices, or null
  const int32_t* wideOrder;     // the same as 32-bit indices; used when narrowOrder is null
  int32_t rowCount;
  int32_t pointCount;
  SketchLaneWidth width;  // concrete, never kNarrowest
  int32_t flushInterval;  // rows between moves of the partial sums into `sums`
  // The checked width only. A row is walked in blocks of up to blockPositions positions; a
  // block runs in the 16-bit lanes when every running sum at its start is at most
  // narrowLimit - (its length) in magnitude, so that none can pass narrowLimit inside it,
  // and otherwise in 32-bit sums whose 64-bit products go straight into `sums` (a wide
  // block). The 16-bit lanes then hold products of at most narrowLimit^2; the partial sums
  // are moved into `sums` before a row unless the products of the rows since the last move,
  // bounded block by block from the sums at the blocks' starts, plus narrowLimit^2 stay
  // within partialLimit. Requires 1 <= narrowLimit <= 32767 and
  // narrowLimit^2 <= partialLimit <= 2^31 - 1.
  int32_t blockPositions;
  int32_t narrowLimit;
  int64_t partialLimit;
  int64_t* wideBlocks;      // out, if not null: increased by the number of wide blocks
  const PointSigns* signs;  // pointCount entries
  void* partials;           // pointCount * kSketchBatchCopies partial sums, 64-byte aligned
  // Out: sums[p * kSketchBatchCopies + c] = copy c's sum of point p. Integers below 2^53, so every
  // addition of a partial sum into them is exact.
  double* sums;
};

// The entry point of a compiled form: runs the job at its lane width (a form without a kernel
// of its own for a width runs the plain lanes compiled for its instruction set) and returns
// the form it belongs to, so that the dispatcher records what actually ran.
using BatchEntry = SketchKernelPath (*)(const BatchJob& job);

// Each unit in a namespace of its own, so that profiles and stack traces tell the copies
// apart.
namespace portable {
SketchKernelPath runBatch(const BatchJob& job);
}  // namespace portable
#if defined(__x86_64__)
namespace sse2 {
SketchKernelPath runBatch(const BatchJob& job);
}  // namespace sse2
namespace avx2 {
SketchKernelPath runBatch(const BatchJob& job);  // only on processors with AVX2
}  // namespace avx2
#endif

}  // namespace aor::sketch_kernel
