// The walks of the pairs count (projection_pairs.h), written once over an "ops" policy that
// holds the few operations the instruction sets do differently: the set bits of a word, and
// the addition of 1 to the entries after a lane of a group of 16 counter entries. Internal to
// the walk units: every unit that includes it compiles its own private copy (an anonymous
// namespace inside the unit's own namespace, named by AOR_PAIRS_KERNEL_UNIT) for its own
// instruction set, so no inline function of one instruction set can be picked by the linker
// for another, and a profile names the unit of every copy. It includes no library headers
// beyond <cstddef> and <cstdint> for the same reason.
//
// Everything here is integer arithmetic on counts below 2^31 and sums below 2^64 per point
// and walk: the sums equal those of the plain count (countSeparatedPairsPlain) whatever the
// form, the instruction set or the division of the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "estimation/pairs_walk_job.h"

#if !defined(AOR_PAIRS_KERNEL_UNIT)
#error "define AOR_PAIRS_KERNEL_UNIT to the including unit's namespace before the include"
#endif

namespace aor::pairs_kernel::AOR_PAIRS_KERNEL_UNIT {

namespace {

// Points a walk looks ahead when it prefetches the records of the points to come: the record
// of point order[k + kLookAhead] is requested while point order[k] is counted.
inline constexpr int32_t kLookAhead = 16;
// The partitioned walk's gather of the records does little else, so it looks further ahead.
inline constexpr int32_t kGatherLookAhead = 64;

// N_ij(p) from p's positions k in row i and y in row j and the count x of points before p in
// both (projection_pairs.h): x (n - 1 - k - y + x) + (k - x)(y - x), below n^2 / 2.
[[gnu::always_inline]] inline uint64_t separatedInBoth(int64_t n, int64_t k, int64_t y, int64_t x) {
  return static_cast<uint64_t>(x * (n - 1 - k - y + x) + (k - x) * (y - x));
}

// Counts of the positions 0 .. P - 1 added so far below a given position, for one row j of a
// walk. A bit per position in 64-bit words, and above the words levels of 16-way groups:
// level 1 has an entry per word, level l + 1 an entry per group of 16 entries of level l,
// up to a level of at most 16 entries. An entry holds the positions added in the entries
// before it within its group, so countBelow(y) is the bits below y in y's word plus one
// entry per level, and add(y) sets a bit and adds 1 to the entries after y's in one group
// per level. A level-1 entry is at most 15 * 64 and a level-2 one 15 * 1024, so both are
// 16-bit; higher levels are 32-bit (every count is below P < 2^31).
// The count of added positions below y, then y added; `storage` is a counter's words, all
// zero before the first call. The number of levels is fixed at compile time (a counter of P
// positions has the levels its layout says, 1 to kMaxCounterLevels), so that level l's entry
// y >> (6 + 4 l) and its width follow from l and its offset (bytes into the counter) stays in
// a register: about a third fewer instructions per step than a loop over the layout's levels.
template <class Ops, std::size_t Levels>
[[gnu::always_inline]] inline uint32_t countBelowThenAdd(const uint64_t (&offset)[Levels],
                                                         uint64_t* storage, uint32_t position) {
  uint64_t& word = storage[position >> 6];
  const uint64_t bit = uint64_t{1} << (position & 63);
  uint32_t count = Ops::bitCount(word & (bit - 1));
  word |= bit;
  auto* bytes = reinterpret_cast<unsigned char*>(storage);
#pragma GCC unroll 8
  for (std::size_t l = 0; l < Levels; ++l) {
    const uint32_t entry = position >> (6 + 4 * l);
    const uint32_t lane = entry & (kCounterGroup - 1);
    const std::size_t first = entry & ~uint32_t{kCounterGroup - 1};
    if (l >= 2) {
      auto* group = reinterpret_cast<uint32_t*>(bytes + offset[l]) + first;
      count += group[lane];
      Ops::addOneAfter(group, lane);
    } else {
      auto* group = reinterpret_cast<uint16_t*>(bytes + offset[l]) + first;
      count += group[lane];
      Ops::addOneAfter(group, lane);
    }
  }
  return count;
}

// The levels' offsets of a layout with `Levels` levels.
template <std::size_t Levels>
struct LevelOffsets {
  uint64_t offset[Levels];

  explicit LevelOffsets(const CounterLayout& layout) : offset{} {
    for (std::size_t l = 0; l < Levels; ++l) {
      offset[l] = layout.levels[l].offset;
    }
  }
};

// Calls run(LevelOffsets<L>) for the layout's number of levels L.
template <class Run>
[[gnu::always_inline]] inline void withLevels(const CounterLayout& layout, Run run) {
  switch (layout.levelCount) {
    case 1:
      run(LevelOffsets<1>(layout));
      return;
    case 2:
      run(LevelOffsets<2>(layout));
      return;
    case 3:
      run(LevelOffsets<3>(layout));
      return;
    case 4:
      run(LevelOffsets<4>(layout));
      return;
    case 5:
      run(LevelOffsets<5>(layout));
      return;
    case 6:
      run(LevelOffsets<6>(layout));
      return;
    default:
      run(LevelOffsets<kMaxCounterLevels>(layout));
      return;
  }
}

// Counts of the buckets added so far below a given bucket, each bucket added any number of
// times: the levels of the position counter without its bits, every entry 32-bit.
template <class Ops>
[[gnu::always_inline]] inline uint32_t bucketsBelowThenAdd(const BucketLayout& layout,
                                                           uint32_t* storage, uint32_t bucket) {
  uint32_t count = 0;
  for (int32_t l = 0; l < layout.levelCount; ++l) {
    const uint32_t entry = bucket >> (4 * l);
    uint32_t* group = storage + layout.offset[l] + (entry & ~uint32_t{15});
    count += group[entry & 15];
    Ops::addOneAfter(group, entry & 15);
  }
  return count;
}

// The direct walk over rows First .. End - 1 of the block: the shared counts x from the
// block's counters, one per row. Full blocks (all kRowsPerWalk rows after row i, nearly every
// walk) have their rows fixed at compile time, so the loop over them is unrolled. The sum of
// N_ij over the rows is rearranged so that a row costs one multiplication: with p at k in row
// i and y in row j,
//   N_ij = k y + (n - 1 - 2k) x + 2 x (x - y),
// so the block's sum is k Sum y + (n - 1 - 2k) Sum x + 2 Sum x (x - y), computed modulo 2^64:
// the sum itself is below 2^64, so the wrapped terms give it exactly.
template <class Ops, class Position, std::size_t Levels, bool Full>
void walkDirectRows(const PairWalkJob& job, const Position* records,
                    const LevelOffsets<Levels>& levels) {
  const int32_t n = job.pointCount;
  const int32_t* order = job.order;
  const std::size_t counterWords = job.direct->words;
  uint64_t* counters = job.counters;
  const int32_t firstRow = Full ? 0 : job.firstRow;
  const int32_t endRow = Full ? kRowsPerWalk : job.endRow;
  const auto pointsLessOne = static_cast<uint64_t>(n - 1);
  for (int32_t k = 0; k < n; ++k) {
    if (k + kLookAhead < n) {
      __builtin_prefetch(records + static_cast<std::size_t>(order[k + kLookAhead]) * kRowsPerWalk);
    }
    const Position* record = records + static_cast<std::size_t>(order[k]) * kRowsPerWalk;
    uint64_t sumY = 0;
    uint64_t sumX = 0;
    uint64_t sumXTimesXLessY = 0;
#pragma GCC unroll 8
    for (int32_t m = firstRow; m < endRow; ++m) {
      const auto y = static_cast<uint32_t>(record[m]);
      const uint64_t x = countBelowThenAdd<Ops, Levels>(
          levels.offset, counters + static_cast<std::size_t>(m) * counterWords, y);
      sumY += y;
      sumX += x;
      sumXTimesXLessY += x * (x - y);
    }
    const auto position = static_cast<uint64_t>(k);
    job.bySlot[k] += position * sumY + (pointsLessOne - 2 * position) * sumX + 2 * sumXTimesXLessY;
  }
}

template <class Ops, class Position, std::size_t Levels>
void walkDirectAt(const PairWalkJob& job, const Position* records,
                  const LevelOffsets<Levels> levels) {
  uint64_t* counters = job.counters;
  for (std::size_t w = 0; w < kRowsPerWalk * job.direct->words; ++w) {
    counters[w] = 0;
  }
  if (job.firstRow == 0 && job.endRow == kRowsPerWalk) {
    walkDirectRows<Ops, Position, Levels, true>(job, records, levels);
  } else {
    walkDirectRows<Ops, Position, Levels, false>(job, records, levels);
  }
}

template <class Ops, class Position>
void walkDirect(const PairWalkJob& job, const Position* records) {
  withLevels(*job.direct, [&](const auto levels) { walkDirectAt<Ops>(job, records, levels); });
}

// The partitioned walk: the positions split into buckets of 2^bits; for each row of the
// block, x is the count of earlier points in lower buckets (a counter over the buckets) plus
// the count of earlier lower places in the same bucket (the places dealt bucket by bucket in
// walk order, each bucket counted alone by a small position counter). Kept out of line:
// inlined into its caller it runs about 5% more instructions (measured at n = 300, t = 400).
template <class Ops, class Position, std::size_t PlaceLevels>
[[gnu::noinline]] void walkPartitionedAt(const PairWalkJob& job, const Position* records,
                                         const LevelOffsets<PlaceLevels> places) {
  const int32_t n = job.pointCount;
  const auto size = static_cast<std::size_t>(n);
  const int32_t* order = job.order;
  for (int32_t k = 0; k < n; ++k) {
    if (k + kGatherLookAhead < n) {
      __builtin_prefetch(records +
                         static_cast<std::size_t>(order[k + kGatherLookAhead]) * kRowsPerWalk);
    }
    const Position* record = records + static_cast<std::size_t>(order[k]) * kRowsPerWalk;
    for (int32_t m = job.firstRow; m < job.endRow; ++m) {
      job.rowPositions[static_cast<std::size_t>(m) * size + static_cast<std::size_t>(k)] =
          record[m];
    }
  }
  // At most kRowsPerWalk terms below n^2 / 2 each: below 2^64 for any n < 2^31.
  uint64_t* blockSum = job.blockSum;
  for (std::size_t k = 0; k < size; ++k) {
    blockSum[k] = 0;
  }
  const BucketLayout& buckets = *job.bucketShape;
  const std::size_t placeWords = job.placeShape->words;
  const int32_t bits = job.bits;
  const uint32_t placeMask = (uint32_t{1} << bits) - 1;
  const auto bucketCount = static_cast<std::size_t>(job.buckets);
  uint32_t* cursor = job.cursor;
  uint16_t* dealt = job.dealt;
  uint32_t* lower = job.lower;
  for (int32_t m = job.firstRow; m < job.endRow; ++m) {
    const int32_t* y = job.rowPositions + static_cast<std::size_t>(m) * size;
    for (std::size_t e = 0; e < buckets.size; ++e) {
      job.bucketCounter[e] = 0;
    }
    for (std::size_t b = 0; b < bucketCount; ++b) {
      cursor[b] = 0;
    }
    for (std::size_t k = 0; k < size; ++k) {
      const auto position = static_cast<uint32_t>(y[k]);
      const uint32_t bucket = position >> bits;
      lower[k] = bucketsBelowThenAdd<Ops>(buckets, job.bucketCounter, bucket);
      dealt[(static_cast<std::size_t>(bucket) << bits) + cursor[bucket]++] =
          static_cast<uint16_t>(position & placeMask);
    }
    // Each bucket's places in walk order, replaced by the count of earlier lower places.
    for (std::size_t b = 0; b < bucketCount; ++b) {
      const std::size_t first = b << bits;
      const std::size_t whole = first + (std::size_t{1} << bits);
      const std::size_t end = whole < size ? whole : size;
      for (std::size_t w = 0; w < placeWords; ++w) {
        job.placeCounter[w] = 0;
      }
      for (std::size_t e = first; e < end; ++e) {
        dealt[e] = static_cast<uint16_t>(
            countBelowThenAdd<Ops, PlaceLevels>(places.offset, job.placeCounter, dealt[e]));
      }
    }
    for (std::size_t b = 0; b < bucketCount; ++b) {
      cursor[b] = 0;
    }
    for (std::size_t k = 0; k < size; ++k) {
      const auto position = static_cast<uint32_t>(y[k]);
      const uint32_t bucket = position >> bits;
      const uint32_t x =
          lower[k] + dealt[(static_cast<std::size_t>(bucket) << bits) + cursor[bucket]++];
      blockSum[k] += separatedInBoth(n, static_cast<int64_t>(k), position, x);
    }
  }
  for (std::size_t k = 0; k < size; ++k) {
    job.bySlot[k] += blockSum[k];
  }
}

template <class Ops, class Position>
void walkPartitioned(const PairWalkJob& job, const Position* records) {
  withLevels(*job.placeShape,
             [&](const auto places) { walkPartitionedAt<Ops>(job, records, places); });
}

// One walk of the job, by its walk and its width of positions.
template <class Ops>
void runWalkWith(const PairWalkJob& job) {
  if (job.narrowRecords != nullptr) {
    if (job.partitioned != 0) {
      walkPartitioned<Ops>(job, job.narrowRecords);
    } else {
      walkDirect<Ops>(job, job.narrowRecords);
    }
  } else if (job.partitioned != 0) {
    walkPartitioned<Ops>(job, job.wideRecords);
  } else {
    walkDirect<Ops>(job, job.wideRecords);
  }
}

}  // namespace

}  // namespace aor::pairs_kernel::AOR_PAIRS_KERNEL_UNIT
