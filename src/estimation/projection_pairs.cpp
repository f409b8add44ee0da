#include "estimation/projection_pairs.h"

#include <omp.h>

#include <algorithm>
#include <vector>

namespace aor {

namespace {

// Rows j served by one walk over row i: their Fenwick trees (n + 1 counters each) stay in
// the second-level cache for n up to a few 10^4.
constexpr int32_t kRowsPerWalk = 8;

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

// The fast form stores positions and tree counters in 16 bits while every position and every
// count (at most n) fits, halving what one walk keeps in the cache; 32 bits beyond.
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

// A block of the work: row i walked once for rows firstJ .. firstJ + count - 1.
struct WalkBlock {
  int32_t i;
  int32_t firstJ;
  int32_t count;
};

std::vector<WalkBlock> walkBlocks(int32_t rows, WorkRange share) {
  std::vector<WalkBlock> blocks;
  const WorkRange rowsI = share.within(rows);
  for (int32_t i = rowsI.first; i < rowsI.end; ++i) {
    for (int32_t j = i + 1; j < rows; j += kRowsPerWalk) {
      blocks.push_back({i, j, std::min(kRowsPerWalk, rows - j)});
    }
  }
  return blocks;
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

uint64_t pairStageBytes(const RunShape& shape) {
  const ByteCount n = static_cast<uint32_t>(std::max(shape.pointCount, 0));
  const ByteCount t = static_cast<uint32_t>(std::max(shape.projectionCount, 0));
  const ByteCount threads = static_cast<uint32_t>(std::max(shape.threadCount, 1));
  const ByteCount width = narrowWidth(shape.pointCount);
  const ByteCount perThread =
      n * sizeof(unsigned __int128) + ByteCount{kRowsPerWalk} * (n + 1) * width;
  return saturatedBytes(t * n * width + threads * perThread);
}

namespace {

// The fast form with positions and counters of type Narrow (uint16_t or int32_t).
template <class Narrow>
void countSeparatedPairsIn(PairSums& sums, const OrderTable& orderTable, int32_t threads,
                           WorkRange rows) {
  const int32_t n = orderTable.cols;
  const auto size = static_cast<std::size_t>(n);
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  Grid<Narrow> positions(orderTable.rows, n);
  const std::vector<WalkBlock> blocks = walkBlocks(orderTable.rows, rows);
  const std::size_t treeSize = size + 1;
  std::vector<unsigned __int128> localAll(static_cast<std::size_t>(threads) * size, 0);
  std::vector<Narrow> treesAll(static_cast<std::size_t>(threads) * kRowsPerWalk * treeSize);
  fillPositions(positions, orderTable, threads);
  sums.assign(size, 0);
  const auto blockCount = static_cast<int64_t>(blocks.size());
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    unsigned __int128* local = localAll.data() + thread * size;
    Narrow* trees = treesAll.data() + thread * kRowsPerWalk * treeSize;
#pragma omp for schedule(dynamic, 4) nowait
    for (int64_t b = 0; b < blockCount; ++b) {
      const WalkBlock& block = blocks[static_cast<std::size_t>(b)];
      const int32_t* order = orderTable.row(block.i);
      const Narrow* rowPositions[kRowsPerWalk];
      for (int32_t m = 0; m < block.count; ++m) {
        rowPositions[m] = positions.row(block.firstJ + m);
      }
      std::fill(trees, trees + static_cast<std::size_t>(block.count) * treeSize, Narrow{0});
      for (int32_t k = 0; k < n; ++k) {
        const int32_t p = order[k];
        // At most kRowsPerWalk terms below n^2 / 2 each: below 2^64 for any n < 2^31.
        uint64_t walkSum = 0;
        for (int32_t m = 0; m < block.count; ++m) {
          Narrow* tree = trees + static_cast<std::size_t>(m) * treeSize;
          const int32_t y = rowPositions[m][p];
          const int32_t x = countBelow(tree, y);
          addPosition(tree, y, n);
          walkSum += separatedInBoth(n, k, y, x);
        }
        local[static_cast<std::size_t>(p)] += walkSum;
      }
    }
  }
  // Integer additions: the order of the merge cannot change the sums.
  for (std::size_t thread = 0; thread < static_cast<std::size_t>(threads); ++thread) {
    const unsigned __int128* local = localAll.data() + thread * size;
    for (std::size_t p = 0; p < size; ++p) {
      sums[p] += local[p];
    }
  }
}

}  // namespace

void countSeparatedPairs(PairSums& sums, const OrderTable& orderTable, int32_t threadCount,
                         WorkRange rows) {
  const int32_t threads = std::max(threadCount, 1);
  if (orderTable.cols <= kNarrowPointLimit) {
    countSeparatedPairsIn<uint16_t>(sums, orderTable, threads, rows);
  } else {
    countSeparatedPairsIn<int32_t>(sums, orderTable, threads, rows);
  }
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
                       SketchSums& secondMoments, ScoreList& scores,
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
