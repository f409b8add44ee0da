#include "estimation/projection_pairs.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <vector>

#include "estimation/pairs_dispatch.h"
#include "estimation/pairs_walk_job.h"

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

using pairs_kernel::BucketLayout;
using pairs_kernel::CounterLayout;
using pairs_kernel::kCounterGroup;
using pairs_kernel::kRowsPerWalk;

// The automatic choice of walk: direct up to this many points, partitioned beyond. With four
// threads the direct walk's counters (eight of n / 6.4 bytes per thread) are served from the
// second-level and shared caches well past 2^17 points; measured in every compiled form, it
// is ahead of the partitioned walk at 2^18 and 5 * 10^5 points, about even at 10^6 and
// behind at 2 * 10^6 (docs/performance.md, "The pairs count").
constexpr int32_t kLargestDirectWalk = 1 << 20;

std::size_t ceilDiv(std::size_t a, std::size_t b) {
  return (a + b - 1) / b;
}

std::size_t roundUpToGroup(std::size_t a) {
  return ceilDiv(a, kCounterGroup) * kCounterGroup;
}

// The shape of the walks' counter of positions 0 .. positions - 1 (pairs_walk_kernel.h): a
// bit per position in 64-bit words, and above the words levels of 16-way groups of prefix
// counts, level 1 an entry per word, level l + 1 an entry per group of level l, up to a level
// of at most 16 entries. The whole counter is n / 8 bytes of bits and about a quarter of that
// above: at n = 10^6 a block's eight counters take 1.3 MB, against 32 MB for eight 32-bit
// Fenwick trees.
CounterLayout positionCounterLayout(int32_t positions) {
  CounterLayout layout{};
  std::size_t entries = ceilDiv(static_cast<std::size_t>(positions), 64);
  std::size_t bytes = roundUpToGroup(entries) * sizeof(uint64_t);
  int32_t shift = 6;
  do {
    pairs_kernel::CounterLevel& level = layout.levels[layout.levelCount];
    level.shift = shift;
    level.wide = layout.levelCount >= 2 ? 1 : 0;
    level.offset = bytes;
    const std::size_t levelEntries = roundUpToGroup(entries);
    bytes += levelEntries * (level.wide != 0 ? sizeof(uint32_t) : sizeof(uint16_t));
    ++layout.levelCount;
    shift += 4;
    entries = ceilDiv(entries, kCounterGroup);
    if (levelEntries <= kCounterGroup) {
      break;
    }
  } while (layout.levelCount < pairs_kernel::kMaxCounterLevels);
  layout.words = ceilDiv(bytes, sizeof(uint64_t));
  return layout;
}

// The shape of the partitioned walk's counter of buckets 0 .. bucketCount - 1: the levels
// of the position counter without its bits, every entry 32-bit.
BucketLayout bucketCounterLayout(int32_t bucketCount) {
  BucketLayout layout{};
  auto entries = static_cast<std::size_t>(bucketCount);
  std::size_t size = 0;
  do {
    layout.offset[layout.levelCount] = size;
    size += roundUpToGroup(entries);
    ++layout.levelCount;
    entries = ceilDiv(entries, kCounterGroup);
  } while (layout.levelCount < pairs_kernel::kMaxBucketLevels && entries > 1);
  layout.size = size;
  return layout;
}

// The partitioned walk splits every position y of a row j into a bucket y >> bits and a place
// y & (2^bits - 1) in it. The shared count x of a point is then the earlier points in lower
// buckets (a counter over the buckets) plus the earlier points of its own bucket at
// lower places (a position counter over one bucket, counted bucket by bucket after the points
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
           bucketCounterLayout(shape.buckets).size * sizeof(uint32_t) +
           positionCounterLayout(int32_t{1} << shape.bits).words * sizeof(uint64_t);
  }

  void allocate(int32_t pointCount) {
    const PartitionShape shape(pointCount);
    const auto n = static_cast<std::size_t>(pointCount);
    rowPositions.resize(n * kRowsPerWalk);
    lower.resize(n);
    dealt.resize(n);
    blockSum.resize(n);
    cursor.resize(static_cast<std::size_t>(shape.buckets));
    bucketCounter.resize(bucketCounterLayout(shape.buckets).size);
    placeCounter.resize(positionCounterLayout(int32_t{1} << shape.bits).words);
  }
};

int32_t blockCountFor(int32_t rows) {
  return (rows + kRowsPerWalk - 1) / kRowsPerWalk;
}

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
    walkBytes = effectivePairWalk(PairWalk::kAutomatic, shape.pointCount) == PairWalk::kDirect
                    ? ByteCount{kRowsPerWalk} * positionCounterLayout(shape.pointCount).words *
                          sizeof(uint64_t)
                    : ByteCount{PartitionScratch::bytes(shape.pointCount)};
  }
  const ByteCount perThread = 2 * n * sizeof(unsigned __int128) + walkBytes;
  return saturatedBytes(blocks * kRowsPerWalk * n * width + threads * perThread);
}

namespace {

// Points a unit looks ahead when it adds its sums into the points' sums.
constexpr int32_t kLookAhead = 16;

// What every walk of one stage shares: the form that runs, the counters' shapes and the
// records. A thread's walks differ only in their row i, block and scratch.
template <class Position>
struct StageWalks {
  const pairs_kernel::PairWalkJob& base;  // the fields every walk shares
  pairs_kernel::WalkEntry run;
  const OrderTable& orderTable;
  const std::vector<Position>& records;
};

// The job's records for one block of rows: 16-bit or 32-bit positions.
void setRecords(pairs_kernel::PairWalkJob& job, const uint16_t* records) {
  job.narrowRecords = records;
  job.wideRecords = nullptr;
}

void setRecords(pairs_kernel::PairWalkJob& job, const int32_t* records) {
  job.narrowRecords = nullptr;
  job.wideRecords = records;
}

// A unit of the work: the walks of row i over blocks firstBlock .. endBlock - 1, their sums
// gathered by position in row i and added to the points' sums once. The stop is looked at
// before every block; a stopped unit adds nothing. `walks[form]` counts the walks by the form
// that reports having run them.
template <class Position>
void walkUnit(const WalkUnit& unit, const StageWalks<Position>& stage,
              pairs_kernel::PairWalkJob& job, unsigned __int128* local, int64_t* walks,
              TeamStop& stop, bool master) {
  const OrderTable& orderTable = stage.orderTable;
  const int32_t n = orderTable.cols;
  const auto size = static_cast<std::size_t>(n);
  const int32_t* order = orderTable.row(unit.i);
  unsigned __int128* bySlot = job.bySlot;
  std::fill(bySlot, bySlot + size, 0);
  job.order = order;
  for (int32_t b = unit.firstBlock; b < unit.endBlock; ++b) {
    if (stop.stopRequested(master)) {
      return;
    }
    const int32_t base = b * kRowsPerWalk;
    job.firstRow = std::max(unit.i + 1 - base, 0);
    job.endRow = std::min(kRowsPerWalk, orderTable.rows - base);
    setRecords(job, stage.records.data() + static_cast<std::size_t>(b) * size * kRowsPerWalk);
    ++walks[static_cast<std::size_t>(stage.run(job))];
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
                           PairWalk form, pairs_kernel::WalkEntry run, WorkRange rows,
                           const StageCheckpoint& checkpoint) {
  const int32_t n = orderTable.cols;
  const auto size = static_cast<std::size_t>(n);
  const bool partitioned = form == PairWalk::kPartitioned;
  const CounterLayout direct = positionCounterLayout(partitioned ? 1 : n);
  const PartitionShape partition(n);
  const BucketLayout bucketShape = bucketCounterLayout(partition.buckets);
  const CounterLayout placeShape = positionCounterLayout(int32_t{1} << partition.bits);
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  std::vector<Position> records(recordCount(orderTable.rows, n));
  const UnitNumbering units(orderTable.rows, rows);
  // pairStageBytes counts the team from the units of all rows, which no share exceeds.
  assert(units.total() <= walkUnitCount(orderTable.rows));
  threads = walkTeam(threads, units.total());
  std::vector<unsigned __int128> localAll(static_cast<std::size_t>(threads) * size, 0);
  std::vector<unsigned __int128> bySlotAll(static_cast<std::size_t>(threads) * size);
  const std::size_t countersPerThread = partitioned ? 0 : kRowsPerWalk * direct.words;
  std::vector<uint64_t> countersAll(static_cast<std::size_t>(threads) * countersPerThread);
  std::vector<PartitionScratch> scratchAll(partitioned ? static_cast<std::size_t>(threads) : 0);
  for (PartitionScratch& scratch : scratchAll) {
    scratch.allocate(n);
  }
  constexpr std::size_t kForms = 4;  // the values of PairsKernelPath
  std::vector<int64_t> walksAll(static_cast<std::size_t>(threads) * kForms, 0);
  fillRecords(records, orderTable, threads);
  sums.assign(size, 0);
  pairs_kernel::PairWalkJob base{};
  base.pointCount = n;
  base.partitioned = partitioned ? 1 : 0;
  base.direct = &direct;
  base.bits = partition.bits;
  base.buckets = partition.buckets;
  base.bucketShape = &bucketShape;
  base.placeShape = &placeShape;
  const StageWalks<Position> stage{base, run, orderTable, records};
  const int64_t unitCount = units.total();
  // Units are handed out one at a time, in increasing order, to whichever thread asks next.
  std::atomic<int64_t> nextUnit{0};
  TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    const bool master = thread == 0;  // the calling thread
    unsigned __int128* local = localAll.data() + thread * size;
    pairs_kernel::PairWalkJob job = stage.base;
    job.bySlot = bySlotAll.data() + thread * size;
    job.counters = countersAll.data() + thread * countersPerThread;
    if (partitioned) {
      PartitionScratch& scratch = scratchAll[thread];
      job.rowPositions = scratch.rowPositions.data();
      job.lower = scratch.lower.data();
      job.dealt = scratch.dealt.data();
      job.blockSum = scratch.blockSum.data();
      job.cursor = scratch.cursor.data();
      job.bucketCounter = scratch.bucketCounter.data();
      job.placeCounter = scratch.placeCounter.data();
    }
    int64_t* walks = walksAll.data() + thread * kForms;
    UnitCursor cursor(units);
    while (!stop.stopped()) {
      const int64_t u = nextUnit.fetch_add(1, std::memory_order_relaxed);
      if (u >= unitCount) {
        break;
      }
      walkUnit(cursor.at(u), stage, job, local, walks, stop, master);
    }
    stop.leaveTeam(master);
  }
  for (std::size_t thread = 0; thread < static_cast<std::size_t>(threads); ++thread) {
    for (std::size_t f = 0; f < kForms; ++f) {
      if (walksAll[thread * kForms + f] != 0) {
        countPairsKernelRuns(static_cast<PairsKernelPath>(f), walksAll[thread * kForms + f]);
      }
    }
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
                           PairWalk form, WorkRange rows, const StageCheckpoint& checkpoint,
                           PairsKernelPath kernel) {
  // Resolved before the team starts: a refusal is thrown on the calling thread.
  const pairs_kernel::WalkEntry run = resolvedPairsKernel(kernel).run;
  const int32_t threads = std::max(threadCount, 1);
  const PairWalk walk = effectivePairWalk(form, orderTable.cols);
  if (orderTable.cols <= kNarrowPointLimit) {
    countSeparatedPairsIn<uint16_t>(sums, orderTable, threads, walk, run, rows, checkpoint);
  } else {
    countSeparatedPairsIn<int32_t>(sums, orderTable, threads, walk, run, rows, checkpoint);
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
