// The records through which the walks of the pairs count receive their work (see
// projection_pairs.h for what a walk counts). Only fixed-width integers, enums, plain structs
// and pointers, so that every unit of the walks can include this whatever instruction set it
// is compiled for.
#pragma once

#include <cstdint>

namespace aor {

// The compiled forms of the walks. kAuto stands for the process's choice (see
// pairs_dispatch.h); the others name one form.
enum class PairsKernelPath : int32_t {
  kAuto,
  kPortable,  // the compiler's generic 16-byte vectors, any processor
  kSse42,     // x86-64 with SSE4.2 and POPCNT
  kAvx2,      // x86-64 with AVX2 and POPCNT
};

}  // namespace aor

namespace aor::pairs_kernel {

// Rows j served by one walk over row i: the positions of a point in the rows of one block
// are stored side by side, one record of kRowsPerWalk positions per point.
inline constexpr int32_t kRowsPerWalk = 8;

// The shape of a counter of positions 0 .. P - 1 (a bit per position in 64-bit words, and
// above the words levels of 16-way groups of prefix counts; see pairs_walk_kernel.h). Level l
// starts `offset` bytes into the counter; its entry for position y is y >> shift; levels
// 0 and 1 have 16-bit entries, higher ones 32-bit entries.
inline constexpr int32_t kCounterGroup = 16;
inline constexpr int32_t kMaxCounterLevels = 7;  // 64 * 16^7 = 2^34 > 2^31 positions

struct CounterLevel {
  int32_t shift;
  int32_t wide;  // 32-bit entries
  uint64_t offset;
};

struct CounterLayout {
  int32_t levelCount;
  uint64_t words;  // 64-bit words one counter takes
  CounterLevel levels[kMaxCounterLevels];
};

// The shape of a counter of buckets 0 .. B - 1 (levels of 16-way groups, 32-bit entries):
// level l's entry for bucket b is b >> (4 l), at `offset[l]` entries into the counter.
inline constexpr int32_t kMaxBucketLevels = 8;  // 16^8 = 2^32 buckets

struct BucketLayout {
  int32_t levelCount;
  uint64_t size;  // 32-bit entries one counter takes
  uint64_t offset[kMaxBucketLevels];
};

// One walk: row i in order, every point's positions in rows firstRow .. endRow - 1 of one
// block of rows j (all of them after i) from its record, and the sum of N_ij over those rows
// added to bySlot[k], the sum of the point at position k of row i.
struct PairWalkJob {
  const int32_t* order;           // row i: pointCount point indices
  const uint16_t* narrowRecords;  // the block's records of 16-bit positions, or null
  const int32_t* wideRecords;     // the same in 32 bits; used when narrowRecords is null
  int32_t pointCount;
  int32_t firstRow;
  int32_t endRow;
  unsigned __int128* bySlot;  // pointCount sums, added to
  // The direct walk (partitioned == 0): kRowsPerWalk counters of `direct`'s shape, one per
  // row of the block, in `counters`; the walk clears them.
  int32_t partitioned;
  const CounterLayout* direct;
  uint64_t* counters;
  // The partitioned walk: the positions in buckets of 2^bits, `buckets` of them, counted over
  // the buckets by a counter of `bucketShape`, then inside each bucket by one of `placeShape`
  // (2^bits positions); the scratch arrays of PartitionScratch (projection_pairs.cpp).
  int32_t bits;
  int32_t buckets;
  const BucketLayout* bucketShape;
  const CounterLayout* placeShape;
  int32_t* rowPositions;  // kRowsPerWalk * pointCount
  uint32_t* lower;        // pointCount
  uint16_t* dealt;        // pointCount
  uint64_t* blockSum;     // pointCount
  uint32_t* cursor;       // buckets
  uint32_t* bucketCounter;
  uint64_t* placeCounter;
};

// The entry point of a compiled form: runs one walk and returns the form it belongs to, so
// that the dispatcher records what actually ran.
using WalkEntry = PairsKernelPath (*)(const PairWalkJob& job);

// Each unit in a namespace of its own, so that profiles and stack traces tell the copies
// apart.
namespace portable {
PairsKernelPath runWalk(const PairWalkJob& job);
}  // namespace portable
#if defined(__x86_64__)
namespace sse42 {
PairsKernelPath runWalk(const PairWalkJob& job);  // only on processors with SSE4.2 and POPCNT
}  // namespace sse42
namespace avx2 {
PairsKernelPath runWalk(const PairWalkJob& job);  // only on processors with AVX2 and POPCNT
}  // namespace avx2
#endif

}  // namespace aor::pairs_kernel
