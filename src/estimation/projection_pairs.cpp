#include "estimation/projection_pairs.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <vector>

namespace aor {

namespace {

// A Fenwick tree over positions 0 .. n-1 of counters `tree[1 .. n]`: countBelow(y) is the
// number of added positions < y.
template <class Counter>
Counter countBelow(const Counter* tree, int32_t y) {
  Counter count = 0;
  for (int32_t k = y; k > 0; k &= k - 1) {
    count = static_cast<Counter>(count + tree[k]);
  }
  return count;
}

template <class Counter>
void addPosition(Counter* tree, int32_t y, int32_t n) {
  for (int32_t k = y + 1; k <= n; k += k & -k) {
    tree[k] = static_cast<Counter>(tree[k] + 1);
  }
}

// The fast form stores positions in 16 bits while every position fits, halving the records a
// walk reads; 32 bits beyond.
constexpr int32_t kNarrowPointLimit = 65535;

std::size_t narrowWidth(int32_t pointCount) {
  return pointCount <= kNarrowPointLimit ? sizeof(uint16_t) : sizeof(int32_t);
}

// positions.row(i)[p] = p's position in row i.
template <class Position>
void fillPositions(Grid<Position>& positions, const OrderTable& orderTable, int32_t threadCount) {
  const int32_t n = orderTable.cols;
#pragma omp parallel for schedule(static) num_threads(std::max(threadCount, 1))
  for (int32_t i = 0; i < orderTable.rows; ++i) {
    const int32_t* order = orderTable.row(i);
    Position* position = positions.row(i);
    for (int32_t k = 0; k < n; ++k) {
      position[order[k]] = static_cast<Position>(k);
    }
  }
}

}  // namespace

void countSeparatedPairsPlain(PairSums& sums, const OrderTable& orderTable) {
  const int32_t n = orderTable.cols;
  const auto size = static_cast<std::size_t>(n);
  sums.assign(size, 0);
  Grid<int32_t> positions(orderTable.rows, n);
  fillPositions(positions, orderTable, 1);
  std::vector<int32_t> tree(size + 1);
  for (int32_t i = 0; i < orderTable.rows; ++i) {
    const int32_t* order = orderTable.row(i);
    for (int32_t j = i + 1; j < orderTable.rows; ++j) {
      const int32_t* position = positions.row(j);
      std::fill(tree.begin(), tree.end(), 0);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t p = order[k];
        const int32_t y = position[p];
        const int32_t x = countBelow(tree.data(), y);
        addPosition(tree.data(), y, n);
        sums[static_cast<std::size_t>(p)] += separatedInBoth(n, k, y, x);
      }
    }
  }
}

namespace {

// Rows j served by one walk over row i. The positions of a point in the rows of one block are
// stored side by side (one record of kRowsPerWalk positions per point), so a walk reads one
// record per point for all its rows.
constexpr int32_t kRowsPerWalk = 8;

// Points a walk looks ahead when it prefetches the records of the points to come: the record
// of point order[k + kLookAhead] is requested while point order[k] is counted.
constexpr int32_t kLookAhead = 16;
// The partitioned walk's gather of the records does little else, so it looks further ahead.
constexpr int32_t kGatherLookAhead = 64;

// The automatic choice of walk: direct up to this many points, partitioned beyond.
constexpr int32_t kLargestDirectWalk = 1 << 17;

// One group of 16 counter entries as vectors of lanes: loaded, added to and stored whole, so
// that a later read of one entry is served from one earlier store. Adds 1 to the entries
// after `lane`.
using Lanes16 = uint16_t __attribute__((vector_size(16)));
using Lanes32 = uint32_t __attribute__((vector_size(16)));

void addOneAfter(uint16_t* group, uint32_t lane) {
  const Lanes16 index = {0, 1, 2, 3, 4, 5, 6, 7};
  const auto after = static_cast<uint16_t>(lane);
  for (int32_t half = 0; half < 2; ++half) {
    Lanes16 entries;
    std::memcpy(&entries, group + std::ptrdiff_t{8} * half, sizeof entries);
    const Lanes16 lanes = index + static_cast<uint16_t>(8 * half);
    entries -= reinterpret_cast<Lanes16>(lanes > after);  // a true lane is all ones: -1
    std::memcpy(group + std::ptrdiff_t{8} * half, &entries, sizeof entries);
  }
}

void addOneAfter(uint32_t* group, uint32_t lane) {
  const Lanes32 index = {0, 1, 2, 3};
  for (int32_t quarter = 0; quarter < 4; ++quarter) {
    Lanes32 entries;
    std::memcpy(&entries, group + std::ptrdiff_t{4} * quarter, sizeof entries);
    const Lanes32 lanes = index + static_cast<uint32_t>(4 * quarter);
    entries -= reinterpret_cast<Lanes32>(lanes > lane);
    std::memcpy(group + std::ptrdiff_t{4} * quarter, &entries, sizeof entries);
  }
}

// Set bits of a word, without the instruction that the baseline x86-64 lacks (the library's
// popcount would be a call).
uint32_t bitCount(uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555;
  word = (word & 0x3333333333333333) + ((word >> 2) & 0x3333333333333333);
  word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<uint32_t>((word * 0x0101010101010101) >> 56);
}

// Counts of the positions 0 .. n-1 added so far below a given position, for one row j of a
// walk. A bit per position in 64-bit words, and above the words levels of 16-way groups:
// level 1 has an entry per word, level l + 1 an entry per group of 16 entries of level l,
// up to a level of at most 16 entries. An entry holds the positions added in the entries
// before it within its group, so countBelow(y) is the bits below y in y's word plus one
// entry per level, and add(y) sets a bit and adds 1 to the entries after y's in one group
// per level (16 lanes: one or two vector additions). A level-1 entry is at most 15 * 64 and a
// level-2 one 15 * 1024, so both are 16-bit; higher levels are 32-bit (every count is below
// n < 2^31). The whole counter is n / 8 bytes of bits and about a quarter of that above: at
// n = 10^6 a block's eight counters take 1.3 MB, against 32 MB for eight 32-bit Fenwick trees.
class PositionCounter {
 public:
  static constexpr int32_t kGroup = 16;
  static constexpr int32_t kMaxLevels = 7;  // 64 * 16^7 = 2^34 > 2^31 positions

  explicit PositionCounter(int32_t pointCount) {
    std::size_t entries = ceilDiv(static_cast<std::size_t>(pointCount), 64);
    std::size_t bytes = roundUp(entries) * sizeof(uint64_t);
    int32_t shift = 6;
    do {
      Level& level = levels_[levelCount_];
      level.shift = shift;
      level.wide = levelCount_ >= 2;
      level.offset = bytes;
      level.entries = roundUp(entries);
      bytes += level.entries * (level.wide ? sizeof(uint32_t) : sizeof(uint16_t));
      ++levelCount_;
      shift += 4;
      entries = ceilDiv(entries, kGroup);
    } while (levelCount_ < kMaxLevels && levels_[levelCount_ - 1].entries > kGroup);
    words64_ = ceilDiv(bytes, sizeof(uint64_t));
  }

  // 64-bit words one counter takes.
  std::size_t words() const { return words64_; }

  // The count of added positions below y, then y added; `storage` is a counter's words,
  // all zero before the first call.
  uint32_t countBelowThenAdd(uint64_t* storage, int32_t y) const {
    const auto position = static_cast<uint32_t>(y);
    uint64_t& word = storage[position >> 6];
    const uint64_t bit = uint64_t{1} << (position & 63);
    uint32_t count = bitCount(word & (bit - 1));
    word |= bit;
    auto* bytes = reinterpret_cast<unsigned char*>(storage);
    for (int32_t l = 0; l < levelCount_; ++l) {
      const Level& level = levels_[l];
      const uint32_t entry = position >> level.shift;
      const uint32_t lane = entry & (kGroup - 1);
      const std::size_t first = entry & ~uint32_t{kGroup - 1};
      if (level.wide) {
        auto* group = reinterpret_cast<uint32_t*>(bytes + level.offset) + first;
        count += group[lane];
        addOneAfter(group, lane);
      } else {
        auto* group = reinterpret_cast<uint16_t*>(bytes + level.offset) + first;
        count += group[lane];
        addOneAfter(group, lane);
      }
    }
    return count;
  }

 private:
  struct Level {
    int32_t shift = 0;  // position >> shift is the entry
    bool wide = false;  // 32-bit entries
    std::size_t offset = 0;
    std::size_t entries = 0;  // a multiple of kGroup
  };

  static std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }
  static std::size_t roundUp(std::size_t a) { return ceilDiv(a, kGroup) * kGroup; }

  std::size_t words64_ = 0;
  int32_t levelCount_ = 0;
  Level levels_[kMaxLevels];
};

// Counts of the buckets added so far below a given bucket, each bucket added any number of
// times: the levels of PositionCounter without its bits, every entry 32-bit.
class BucketCounter {
 public:
  explicit BucketCounter(int32_t bucketCount) {
    auto entries = static_cast<std::size_t>(bucketCount);
    std::size_t size = 0;
    do {
      Level& level = levels_[levelCount_];
      level.shift = 4 * levelCount_;
      level.offset = size;
      size += (entries + 15) / 16 * 16;
      ++levelCount_;
      entries = (entries + 15) / 16;
    } while (levelCount_ < kMaxLevels && entries > 1);
    size_ = size;
  }

  // 32-bit entries one counter takes.
  std::size_t size() const { return size_; }

  uint32_t countBelowThenAdd(uint32_t* storage, uint32_t bucket) const {
    uint32_t count = 0;
    for (int32_t l = 0; l < levelCount_; ++l) {
      const uint32_t entry = bucket >> levels_[l].shift;
      uint32_t* group = storage + levels_[l].offset + (entry & ~uint32_t{15});
      count += group[entry & 15];
      addOneAfter(group, entry & 15);
    }
    return count;
  }

 private:
  static constexpr int32_t kMaxLevels = 8;  // 16^8 = 2^32 buckets
  struct Level {
    int32_t shift = 0;
    std::size_t offset = 0;
  };
  Level levels_[kMaxLevels];
  int32_t levelCount_ = 0;
  std::size_t size_ = 0;
};

// The partitioned walk splits every position y of a row j into a bucket y >> bits and a place
// y & (2^bits - 1) in it. The shared count x of a point is then the earlier points in lower
// buckets (a BucketCounter over the buckets) plus the earlier points of its own bucket at
// lower places (a PositionCounter over one bucket, counted bucket by bucket after the points
// are dealt into their buckets in walk order). Every pass walks its arrays in order or
// touches a few kilobytes at random (the counters, one line per bucket), so its cost per pair
// and point grows little with n, while the direct walk's counters (n / 8 bytes and more per
// row) leave the caches. Row j's positions are a permutation, so bucket b holds exactly the
// positions b * 2^bits .. min(n, (b + 1) * 2^bits) - 1: its share of the dealt places starts
// at b * 2^bits, and no count of the bucket sizes is needed.
struct PartitionShape {
  int32_t bits = 10;
  int32_t buckets = 1;

  explicit PartitionShape(int32_t pointCount) {
    const auto largest = static_cast<uint32_t>(std::max(pointCount - 1, 1));
    // At most about 256 buckets, so that the one line per bucket the dealing and the final pass
    // keep in use (16 KB) stays in the first-level cache; places and counts inside a bucket are
    // 16-bit, so at most 2^16 positions per bucket.
    bits = std::clamp(static_cast<int32_t>(std::bit_width(largest)) - 8, 10, 16);
    buckets =
        static_cast<int32_t>((static_cast<int64_t>(pointCount) + (int64_t{1} << bits) - 1) >> bits);
  }
};

// Per thread: the block's positions in walk order (a row of n per row of the block), the
// points' counts in lower buckets, the dealt places (then their counts), a cursor per bucket,
// and the two counters.
struct PartitionScratch {
  std::vector<int32_t> rowPositions;
  std::vector<uint32_t> lower;
  std::vector<uint16_t> dealt;
  std::vector<uint64_t> blockSum;
  std::vector<uint32_t> cursor;
  std::vector<uint32_t> bucketCounter;
  std::vector<uint64_t> placeCounter;

  static uint64_t bytes(int32_t pointCount) {
    const PartitionShape shape(pointCount);
    const auto n = static_cast<uint64_t>(pointCount);
    return n * (kRowsPerWalk * sizeof(int32_t) + sizeof(uint32_t) + sizeof(uint16_t) +
                sizeof(uint64_t)) +
           static_cast<uint64_t>(shape.buckets) * sizeof(uint32_t) +
           BucketCounter(shape.buckets).size() * sizeof(uint32_t) +
           PositionCounter(int32_t{1} << shape.bits).words() * sizeof(uint64_t);
  }

  void allocate(int32_t pointCount) {
    const PartitionShape shape(pointCount);
    const auto n = static_cast<std::size_t>(pointCount);
    rowPositions.resize(n * kRowsPerWalk);
    lower.resize(n);
    dealt.resize(n);
    blockSum.resize(n);
    cursor.resize(static_cast<std::size_t>(shape.buckets));
    bucketCounter.resize(BucketCounter(shape.buckets).size());
    placeCounter.resize(PositionCounter(int32_t{1} << shape.bits).words());
  }
};

int32_t blockCountFor(int32_t rows) {
  return (rows + kRowsPerWalk - 1) / kRowsPerWalk;
}

// One walk: row i walked once for rows firstRow .. endRow - 1 of block `block` (rows
// j = block * kRowsPerWalk + m), all of them after i.
struct WalkBlock {
  int32_t i;
  int32_t block;
  int32_t firstRow;
  int32_t endRow;
};

// Blocks of rows j that one unit walks: 64 rows per unit, so that a unit's final pass over
// the points' sums costs little beside its walks, and t = 250 still gives 630 units.
constexpr int32_t kBlocksPerUnit = 8;

struct WalkUnit {
  int32_t i;
  int32_t firstBlock;
  int32_t endBlock;
};

// The units of the rows i in `share`, in order of row i, numbered from 0 without being listed
// (a list would grow with t^2: about t^2 / 128 units): row i < t - 1 has the units of its
// blocks from (i + 1) / kRowsPerWalk on, kBlocksPerUnit blocks at a time, at least one.
class UnitNumbering {
 public:
  UnitNumbering(int32_t rows, WorkRange share)
      : rows_(rows), blocks_(blockCountFor(rows)), rowsI_(share.within(rows)) {
    for (int32_t i = rowsI_.first; i < rowsI_.end; ++i) {
      total_ += unitsOfRow(i);
    }
  }

  int64_t total() const { return total_; }
  int32_t firstRow() const { return rowsI_.first; }

  int64_t unitsOfRow(int32_t i) const {
    if (i + 1 >= rows_) {
      return 0;
    }
    return (blocks_ - firstBlockOfRow(i) + kBlocksPerUnit - 1) / kBlocksPerUnit;
  }

  // Unit `k` of row i.
  WalkUnit unitOfRow(int32_t i, int64_t k) const {
    const auto first = static_cast<int32_t>(firstBlockOfRow(i) + k * kBlocksPerUnit);
    return {i, first, std::min(first + kBlocksPerUnit, blocks_)};
  }

 private:
  static int64_t firstBlockOfRow(int32_t i) { return (int64_t{i} + 1) / kRowsPerWalk; }

  int32_t rows_;
  int32_t blocks_;
  WorkRange rowsI_;
  int64_t total_ = 0;
};

// One thread's way through the numbering. The units a thread takes come in increasing
// order, so each one's row is found by moving forward from the row of the one before:
// at most t steps over the whole stage.
class UnitCursor {
 public:
  explicit UnitCursor(const UnitNumbering& numbering)
      : numbering_(numbering), row_(numbering.firstRow()) {}

  // Unit u; never below the unit of the call before.
  WalkUnit at(int64_t u) {
    while (u >= firstOfRow_ + numbering_.unitsOfRow(row_)) {
      firstOfRow_ += numbering_.unitsOfRow(row_);
      ++row_;
    }
    return numbering_.unitOfRow(row_, u - firstOfRow_);
  }

 private:
  const UnitNumbering& numbering_;
  int32_t row_;
  int64_t firstOfRow_ = 0;  // the number of row_'s first unit
};

// records[(b * n + p) * kRowsPerWalk + m] = p's position in row b * kRowsPerWalk + m (0 in
// the padding rows of the last block).
template <class Position>
void fillRecords(std::vector<Position>& records, const OrderTable& orderTable,
                 int32_t threadCount) {
  const int32_t n = orderTable.cols;
#pragma omp parallel for schedule(static) num_threads(std::max(threadCount, 1))
  for (int32_t j = 0; j < orderTable.rows; ++j) {
    const int32_t* order = orderTable.row(j);
    Position* block = records.data() + static_cast<std::size_t>(j / kRowsPerWalk) *
                                           static_cast<std::size_t>(n) * kRowsPerWalk;
    const auto m = static_cast<std::size_t>(j % kRowsPerWalk);
    for (int32_t k = 0; k < n; ++k) {
      block[static_cast<std::size_t>(order[k]) * kRowsPerWalk + m] = static_cast<Position>(k);
    }
  }
}

// The threads that share the walk units: no more than there are units, so that the
// per-thread sums (two 128-bit arrays over the points) exist only where a unit can run.
int32_t walkTeam(int32_t threads, int64_t unitCount) {
  return static_cast<int32_t>(std::clamp<int64_t>(unitCount, 1, std::max(threads, 1)));
}

// The walk units of all rows.
int64_t walkUnitCount(int32_t rows) {
  return UnitNumbering(rows, WorkRange{}).total();
}

std::size_t recordCount(int32_t rows, int32_t pointCount) {
  return static_cast<std::size_t>(blockCountFor(rows)) * kRowsPerWalk *
         static_cast<std::size_t>(pointCount);
}

}  // namespace

uint64_t pairStageBytes(const RunShape& shape) {
  const ByteCount n = static_cast<uint32_t>(std::max(shape.pointCount, 0));
  const ByteCount t = static_cast<uint32_t>(std::max(shape.projectionCount, 0));
  const ByteCount threads = static_cast<uint32_t>(
      walkTeam(shape.threadCount, walkUnitCount(std::max(shape.projectionCount, 0))));
  const ByteCount width = narrowWidth(shape.pointCount);
  const ByteCount blocks = (t + kRowsPerWalk - 1) / kRowsPerWalk;
  // The points' sums and a unit's sums by position, 128 bits each, and the walk's buffers.
  ByteCount walkBytes = 0;
  if (shape.pointCount >= 1) {
    walkBytes =
        effectivePairWalk(PairWalk::kAutomatic, shape.pointCount) == PairWalk::kDirect
            ? ByteCount{kRowsPerWalk} * PositionCounter(shape.pointCount).words() * sizeof(uint64_t)
            : ByteCount{PartitionScratch::bytes(shape.pointCount)};
  }
  const ByteCount perThread = 2 * n * sizeof(unsigned __int128) + walkBytes;
  return saturatedBytes(blocks * kRowsPerWalk * n * width + threads * perThread);
}

namespace {

// One walk: row i in order, every point's positions in the block's rows from its record, the
// shared counts x from the block's counters, and the sum of N_ij over the block's rows added to
// bySlot[k], the sum of the point at position k of row i.
template <class Position>
void walk(const WalkBlock& block, const int32_t* order, const Position* records,
          const PositionCounter& shape, uint64_t* counters, unsigned __int128* bySlot, int32_t n) {
  const std::size_t counterWords = shape.words();
  std::fill(counters, counters + kRowsPerWalk * counterWords, uint64_t{0});
  for (int32_t k = 0; k < n; ++k) {
    if (k + kLookAhead < n) {
      __builtin_prefetch(records + static_cast<std::size_t>(order[k + kLookAhead]) * kRowsPerWalk);
    }
    const Position* record = records + static_cast<std::size_t>(order[k]) * kRowsPerWalk;
    // At most kRowsPerWalk terms below n^2 / 2 each: below 2^64 for any n < 2^31.
    uint64_t walkSum = 0;
    for (int32_t m = block.firstRow; m < block.endRow; ++m) {
      const int32_t y = record[m];
      const uint32_t x =
          shape.countBelowThenAdd(counters + static_cast<std::size_t>(m) * counterWords, y);
      walkSum += separatedInBoth(n, k, y, x);
    }
    bySlot[k] += walkSum;
  }
}

// The same sums as walk, by the partitioned walk (PartitionShape). Kept out of line: inlined
// into the team's loop it runs about 5% more instructions (measured at n = 300, t = 400).
template <class Position>
[[gnu::noinline]] void walkPartitioned(const WalkBlock& block, const int32_t* order,
                                       const Position* records, const PartitionShape& shape,
                                       PartitionScratch& scratch, unsigned __int128* bySlot,
                                       int32_t n) {
  const auto size = static_cast<std::size_t>(n);
  for (int32_t k = 0; k < n; ++k) {
    if (k + kGatherLookAhead < n) {
      __builtin_prefetch(records +
                         static_cast<std::size_t>(order[k + kGatherLookAhead]) * kRowsPerWalk);
    }
    const Position* record = records + static_cast<std::size_t>(order[k]) * kRowsPerWalk;
    for (int32_t m = block.firstRow; m < block.endRow; ++m) {
      scratch.rowPositions[static_cast<std::size_t>(m) * size + static_cast<std::size_t>(k)] =
          record[m];
    }
  }
  // At most kRowsPerWalk terms below n^2 / 2 each: below 2^64 for any n < 2^31.
  uint64_t* blockSum = scratch.blockSum.data();
  std::fill(blockSum, blockSum + size, uint64_t{0});
  const BucketCounter buckets(shape.buckets);
  const PositionCounter places(int32_t{1} << shape.bits);
  const int32_t bits = shape.bits;
  const uint32_t placeMask = (uint32_t{1} << bits) - 1;
  uint32_t* cursor = scratch.cursor.data();
  uint16_t* dealt = scratch.dealt.data();
  uint32_t* lower = scratch.lower.data();
  for (int32_t m = block.firstRow; m < block.endRow; ++m) {
    const int32_t* y = scratch.rowPositions.data() + static_cast<std::size_t>(m) * size;
    std::fill(scratch.bucketCounter.begin(), scratch.bucketCounter.end(), 0U);
    std::fill(scratch.cursor.begin(), scratch.cursor.end(), 0U);
    for (std::size_t k = 0; k < size; ++k) {
      const auto position = static_cast<uint32_t>(y[k]);
      const uint32_t bucket = position >> bits;
      lower[k] = buckets.countBelowThenAdd(scratch.bucketCounter.data(), bucket);
      dealt[(static_cast<std::size_t>(bucket) << bits) + cursor[bucket]++] =
          static_cast<uint16_t>(position & placeMask);
    }
    // Each bucket's places in walk order, replaced by the count of earlier lower places.
    for (int32_t b = 0; b < shape.buckets; ++b) {
      const std::size_t first = static_cast<std::size_t>(b) << bits;
      const std::size_t end = std::min(size, first + (std::size_t{1} << bits));
      std::fill(scratch.placeCounter.begin(), scratch.placeCounter.end(), uint64_t{0});
      for (std::size_t e = first; e < end; ++e) {
        dealt[e] =
            static_cast<uint16_t>(places.countBelowThenAdd(scratch.placeCounter.data(), dealt[e]));
      }
    }
    std::fill(scratch.cursor.begin(), scratch.cursor.end(), 0U);
    for (std::size_t k = 0; k < size; ++k) {
      const auto position = static_cast<uint32_t>(y[k]);
      const uint32_t bucket = position >> bits;
      const uint32_t x =
          lower[k] + dealt[(static_cast<std::size_t>(bucket) << bits) + cursor[bucket]++];
      blockSum[k] += separatedInBoth(n, static_cast<int64_t>(k), position, x);
    }
  }
  for (std::size_t k = 0; k < size; ++k) {
    bySlot[k] += blockSum[k];
  }
}

// A unit of the work: the walks of row i over blocks firstBlock .. endBlock - 1, their sums
// gathered by position in row i and added to the points' sums once. The stop is looked at
// before every block; a stopped unit adds nothing.
template <class Position>
void walkUnit(const WalkUnit& unit, const OrderTable& orderTable,
              const std::vector<Position>& records, const PositionCounter& shape,
              uint64_t* counters, const PartitionShape* partition, PartitionScratch* scratch,
              unsigned __int128* bySlot, unsigned __int128* local, TeamStop& stop, bool master) {
  const int32_t n = orderTable.cols;
  const auto size = static_cast<std::size_t>(n);
  const int32_t* order = orderTable.row(unit.i);
  std::fill(bySlot, bySlot + size, 0);
  for (int32_t b = unit.firstBlock; b < unit.endBlock; ++b) {
    if (stop.stopRequested(master)) {
      return;
    }
    const int32_t base = b * kRowsPerWalk;
    const WalkBlock block{unit.i, b, std::max(unit.i + 1 - base, 0),
                          std::min(kRowsPerWalk, orderTable.rows - base)};
    const Position* blockRecords =
        records.data() + static_cast<std::size_t>(b) * size * kRowsPerWalk;
    if (partition != nullptr) {
      walkPartitioned(block, order, blockRecords, *partition, *scratch, bySlot, n);
    } else {
      walk(block, order, blockRecords, shape, counters, bySlot, n);
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    if (k + kLookAhead < n) {
      __builtin_prefetch(local + order[k + kLookAhead], 1);
    }
    local[order[k]] += bySlot[k];
  }
}

// The fast form with positions of type Position (uint16_t or int32_t).
template <class Position>
void countSeparatedPairsIn(PairSums& sums, const OrderTable& orderTable, int32_t threads,
                           PairWalk form, WorkRange rows, const StageCheckpoint& checkpoint) {
  const int32_t n = orderTable.cols;
  const auto size = static_cast<std::size_t>(n);
  const bool partitioned = form == PairWalk::kPartitioned;
  const PositionCounter shape(partitioned ? 1 : n);
  const PartitionShape partition(n);
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  std::vector<Position> records(recordCount(orderTable.rows, n));
  const UnitNumbering units(orderTable.rows, rows);
  // pairStageBytes counts the team from the units of all rows, which no share exceeds.
  assert(units.total() <= walkUnitCount(orderTable.rows));
  threads = walkTeam(threads, units.total());
  std::vector<unsigned __int128> localAll(static_cast<std::size_t>(threads) * size, 0);
  std::vector<unsigned __int128> bySlotAll(static_cast<std::size_t>(threads) * size);
  const std::size_t countersPerThread = partitioned ? 0 : kRowsPerWalk * shape.words();
  std::vector<uint64_t> countersAll(static_cast<std::size_t>(threads) * countersPerThread);
  std::vector<PartitionScratch> scratchAll(partitioned ? static_cast<std::size_t>(threads) : 0);
  for (PartitionScratch& scratch : scratchAll) {
    scratch.allocate(n);
  }
  fillRecords(records, orderTable, threads);
  sums.assign(size, 0);
  const int64_t unitCount = units.total();
  // Units are handed out one at a time, in increasing order, to whichever thread asks next.
  std::atomic<int64_t> nextUnit{0};
  TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    const bool master = thread == 0;  // the calling thread
    unsigned __int128* local = localAll.data() + thread * size;
    unsigned __int128* bySlot = bySlotAll.data() + thread * size;
    uint64_t* counters = countersAll.data() + thread * countersPerThread;
    PartitionScratch* scratch = partitioned ? &scratchAll[thread] : nullptr;
    UnitCursor cursor(units);
    while (!stop.stopped()) {
      const int64_t u = nextUnit.fetch_add(1, std::memory_order_relaxed);
      if (u >= unitCount) {
        break;
      }
      walkUnit(cursor.at(u), orderTable, records, shape, counters,
               partitioned ? &partition : nullptr, scratch, bySlot, local, stop, master);
    }
    stop.leaveTeam(master);
  }
  stop.rethrowIfStopped();
  // Integer additions: the order of the merge cannot change the sums.
  for (std::size_t thread = 0; thread < static_cast<std::size_t>(threads); ++thread) {
    const unsigned __int128* local = localAll.data() + thread * size;
    for (std::size_t p = 0; p < size; ++p) {
      sums[p] += local[p];
    }
  }
}

}  // namespace

PairWalk effectivePairWalk(PairWalk requested, int32_t pointCount) {
  if (requested != PairWalk::kAutomatic) {
    return requested;
  }
  return pointCount <= kLargestDirectWalk ? PairWalk::kDirect : PairWalk::kPartitioned;
}

void countSeparatedPairsAs(PairSums& sums, const OrderTable& orderTable, int32_t threadCount,
                           PairWalk form, WorkRange rows, const StageCheckpoint& checkpoint) {
  const int32_t threads = std::max(threadCount, 1);
  const PairWalk walk = effectivePairWalk(form, orderTable.cols);
  if (orderTable.cols <= kNarrowPointLimit) {
    countSeparatedPairsIn<uint16_t>(sums, orderTable, threads, walk, rows, checkpoint);
  } else {
    countSeparatedPairsIn<int32_t>(sums, orderTable, threads, walk, rows, checkpoint);
  }
}

void countSeparatedPairs(PairSums& sums, const OrderTable& orderTable, int32_t threadCount,
                         WorkRange rows, const StageCheckpoint& checkpoint) {
  countSeparatedPairsAs(sums, orderTable, threadCount, PairWalk::kAutomatic, rows, checkpoint);
}

WorkRange pairRowShare(int32_t rows, int32_t parts, int32_t part) {
  const int64_t t = std::max(rows, 0);
  // Pairs (i, j > i) with i < r.
  const auto pairsBefore = [t](int64_t r) { return r * (t - 1) - r * (r - 1) / 2; };
  const int64_t total = pairsBefore(t);
  // The first row r at which the pairs before it reach k / parts of all pairs; the last
  // boundary is t itself, so that every row (the last one has no pairs) is in a share.
  const auto boundary = [&](int32_t k) -> int32_t {
    if (k >= parts) {
      return static_cast<int32_t>(t);
    }
    int64_t r = 0;
    while (r < t &&
           static_cast<__int128>(pairsBefore(r)) * parts < static_cast<__int128>(total) * k) {
      ++r;
    }
    return static_cast<int32_t>(r);
  };
  return {boundary(part), boundary(part + 1)};
}

void computePairScores(FirstMomentSums& firstMoments, const PairSums& sums,
                       SecondMoments& secondMoments, ScoreList& scores,
                       const ScoreConstants& constants) {
  const double twoPiSquared = constants.twoPi * constants.twoPi;
  const double pi = constants.pi;
  secondMoments.assign(firstMoments.size(), 0.0);
  for (std::size_t p = 0; p < firstMoments.size(); ++p) {
    const double m1 = (firstMoments[p] * pi) / constants.firstMomentDivisor;
    firstMoments[p] = m1;
    const double m2 = (static_cast<double>(sums[p]) * twoPiSquared) / constants.secondMomentDivisor;
    secondMoments[p] = m2;
    scores.push_back({static_cast<int32_t>(p), m2 - m1 * m1});
  }
}

}  // namespace aor
