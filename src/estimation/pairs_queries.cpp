#include "estimation/pairs_queries.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "estimation/projection_ordering.h"
#include "estimation/scores.h"
#include "estimation/team_stop.h"

namespace aor {

uint64_t pairQueryStageBytes(const RunShape& referenceShape, int32_t queryCount) {
  const ByteCount n = static_cast<uint32_t>(std::max(referenceShape.pointCount, 0));
  const ByteCount t = static_cast<uint32_t>(std::max(referenceShape.projectionCount, 0));
  const ByteCount m = static_cast<uint32_t>(std::max(queryCount, 0));
  const ByteCount threads = static_cast<uint32_t>(std::max(referenceShape.threadCount, 1));
  const ByteCount rows = (t + 7) / 8 * 8;
  // Sorted values, positions and the buckets of every row; b_i and L_j of every query; per
  // thread eight bucket counts (three levels, each in whole groups of 16), the queries in
  // order, their sums and a sorted copy.
  return saturatedBytes(t * n * (sizeof(double) + sizeof(int32_t)) + rows * n * sizeof(int32_t) +
                        2 * t * m * sizeof(int32_t) +
                        threads * (8 * (m + m / 16 + m / 256 + 40) * sizeof(int32_t) +
                                   m * (2 * sizeof(int32_t) + 16)));
}

namespace {

// What both sweeps start from: every query's b_i, n' and position products, and every
// reference point's position in every row.
struct QueryPositions {
  QueryPairCounts counts;
  Grid<int32_t> before;     // [i][q] = b_i(q)
  Grid<int32_t> positions;  // [i][r] = reference point r's position in row i
};

QueryPositions queryPositions(const PointRows& reference, const PointRows& queries,
                              const ProjectionMatrix& projections, const OrderTable& orderTable,
                              int32_t threads) {
  const int32_t n = reference.rows;
  const int32_t m = queries.rows;
  const int32_t t = projections.rows;
  const int32_t d = reference.cols;
  const auto mSize = static_cast<std::size_t>(std::max(m, 0));
  QueryPositions out{{}, Grid<int32_t>(t, m), Grid<int32_t>(t, n)};
  QueryPairCounts& counts = out.counts;
  counts.positionProducts.assign(mSize, 0.0);
  counts.sums.assign(mSize, 0);
  counts.otherCounts.assign(mSize, n);
  // The reference's projected values in each row's order (dotProduct: the ordering's own
  // values).
  Grid<double> sortedValues(t, n);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int32_t i = 0; i < t; ++i) {
    const int32_t* order = orderTable.row(i);
    double* values = sortedValues.row(i);
    for (int32_t k = 0; k < n; ++k) {
      values[k] = dotProduct(projections.row(i), reference.row(order[k]), d);
      out.positions.at(i, order[k]) = k;
    }
    for (int32_t q = 0; q < m; ++q) {
      const double value = dotProduct(projections.row(i), queries.row(q), d);
      out.before.at(i, q) =
          static_cast<int32_t>(std::lower_bound(values, values + n, value) - values);
    }
  }
  // Coincident reference points project to the query's value in every row: they are among
  // the equal values of row 0 (any row would do), and only those are compared.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 16)
  for (int32_t q = 0; q < m; ++q) {
    const double* point = queries.row(q);
    const double value = dotProduct(projections.row(0), point, d);
    const double* values = sortedValues.row(0);
    int32_t coincident = 0;
    for (int32_t k = out.before.at(0, q); k < n && values[k] == value; ++k) {
      coincident += std::equal(point, point + d, reference.row(orderTable.at(0, k))) ? 1 : 0;
    }
    const int32_t others = n - coincident;
    counts.otherCounts[static_cast<std::size_t>(q)] = others;
    double products = 0.0;  // integers below 2^53 (checkExactSums): exact in any order
    for (int32_t i = 0; i < t; ++i) {
      const int64_t b = out.before.at(i, q);
      products += static_cast<double>(b * (others - b));
    }
    counts.positionProducts[static_cast<std::size_t>(q)] = products;
  }
  return out;
}

// The queries of row i in ascending order of b_i (ties in query order).
void queriesInOrder(const int32_t* before_i, int32_t m, int32_t* queryOrder) {
  std::iota(queryOrder, queryOrder + m, 0);
  std::stable_sort(queryOrder, queryOrder + m,
                   [before_i](int32_t a, int32_t b) { return before_i[a] < before_i[b]; });
}

// Adds every thread's sums into `counts.sums`: integers, so in any order.
void addThreadSums(QueryPairCounts& counts, const std::vector<unsigned __int128>& sumsAll,
                   int32_t threads) {
  const std::size_t m = counts.sums.size();
  for (int32_t thread = 0; thread < threads; ++thread) {
    for (std::size_t q = 0; q < m; ++q) {
      counts.sums[q] += sumsAll[static_cast<std::size_t>(thread) * m + q];
    }
  }
}

// Rows j are taken eight at a time by the fast sweep.
constexpr int32_t kLanes = 8;
// How many insertions ahead the sweep fetches a point's record.
constexpr int32_t kPrefetchAhead = 16;

// Counts over buckets 0 .. size - 1 at three levels: every bucket, every 16 and every 256,
// in a caller's buffer of countsLength(size) entries. An insertion is three increments; the
// count of buckets 0 .. L adds at most L / 256 + 30 entries. The sweep inserts every
// reference point (n per pair) but asks once per query (m per pair), so the insertion is
// what must be cheap; a Fenwick tree's log m steps were.
class BucketCounts {
 public:
  // Each level rounded up to whole groups of 16, so that upTo reads whole groups.
  static std::size_t lengthFor(std::size_t size) {
    return wholeGroups(size) + wholeGroups(size / 16 + 1) + (size / 256 + 1);
  }

  BucketCounts() = default;
  BucketCounts(int32_t* buffer, std::size_t size)
      : counts_(buffer),
        sixteens_(buffer + wholeGroups(size)),
        twoFiftySixes_(sixteens_ + wholeGroups(size / 16 + 1)),
        length_(lengthFor(size)) {}

  void clear() { std::fill(counts_, counts_ + length_, 0); }
  void insert(int32_t bucket) {
    const auto b = static_cast<std::size_t>(bucket);
    ++counts_[b];
    ++sixteens_[b >> 4];
    ++twoFiftySixes_[b >> 8];
  }
  // Insertions into buckets 0 .. last. The two lower levels are summed over all 16 entries of
  // their group with a mask, a fixed count that the processor does not mispredict (the
  // buffer holds every group whole: lengthFor pads it).
  int64_t upTo(int32_t last) const {
    const auto l = static_cast<std::size_t>(last);
    int64_t total = 0;
    for (std::size_t k = 0; k < (l >> 8); ++k) {
      total += twoFiftySixes_[k];
    }
    const int32_t* sixteens = sixteens_ + ((l >> 8) << 4);
    const auto fullSixteens = static_cast<int32_t>((l >> 4) & 15);  // groups of 16 before l's
    int32_t partial = 0;
    for (int32_t k = 0; k < 16; ++k) {
      partial += sixteens[k] & -static_cast<int32_t>(k < fullSixteens);
    }
    const int32_t* counts = counts_ + ((l >> 4) << 4);
    const auto upToInGroup = static_cast<int32_t>(l & 15);  // buckets of l's group up to l
    for (int32_t k = 0; k < 16; ++k) {
      partial += counts[k] & -static_cast<int32_t>(k <= upToInGroup);
    }
    return total + partial;
  }

 private:
  static std::size_t wholeGroups(std::size_t entries) { return (entries + 15) / 16 * 16; }

  int32_t* counts_ = nullptr;
  int32_t* sixteens_ = nullptr;
  int32_t* twoFiftySixes_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace

QueryPairCounts countQueryPairsPlain(const PointRows& reference, const PointRows& queries,
                                     const ProjectionMatrix& projections,
                                     const OrderTable& orderTable, WorkRange rows) {
  QueryPositions prepared = queryPositions(reference, queries, projections, orderTable, 1);
  QueryPairCounts& counts = prepared.counts;
  const int32_t n = reference.rows;
  const int32_t m = queries.rows;
  const int32_t t = projections.rows;
  std::vector<int32_t> tree(static_cast<std::size_t>(std::max(n, 0)) + 1);
  std::vector<int32_t> queryOrder(static_cast<std::size_t>(std::max(m, 0)));
  const WorkRange owned = rows.within(t);
  for (int32_t i = owned.first; i < owned.end; ++i) {
    const int32_t* before_i = prepared.before.row(i);
    queriesInOrder(before_i, m, queryOrder.data());
    const int32_t* order = orderTable.row(i);
    for (int32_t j = i + 1; j < t; ++j) {
      std::fill(tree.begin(), tree.end(), 0);
      const int32_t* position_j = prepared.positions.row(j);
      const int32_t* before_j = prepared.before.row(j);
      int32_t inserted = 0;
      for (const int32_t q : queryOrder) {
        for (; inserted < before_i[q]; ++inserted) {
          for (int32_t at = position_j[order[inserted]] + 1; at <= n; at += at & -at) {
            ++tree[static_cast<std::size_t>(at)];
          }
        }
        int64_t x = 0;  // inserted points at positions below b_j in row j
        for (int32_t at = before_j[q]; at > 0; at -= at & -at) {
          x += tree[static_cast<std::size_t>(at)];
        }
        const int64_t others = counts.otherCounts[static_cast<std::size_t>(q)];
        counts.sums[static_cast<std::size_t>(q)] +=
            separatedInBoth(others + 1, before_i[q], before_j[q], x);
      }
    }
  }
  return counts;
}

namespace {

// |A & B| over `words` words: with the processor's popcount instruction where it has one
// (chosen by a branch, not by an ifunc resolver, which the sanitizers' runtimes cannot run
// before they start), else by the portable bit count. The same integer either way.
#if defined(__x86_64__)
__attribute__((target("popcnt"))) int64_t commonBitsPopcnt(const uint64_t* a, const uint64_t* b,
                                                           std::size_t words) {
  int64_t total = 0;
  for (std::size_t w = 0; w < words; ++w) {
    total += __builtin_popcountll(a[w] & b[w]);
  }
  return total;
}
#endif

int64_t commonBits(const uint64_t* a, const uint64_t* b, std::size_t words) {
#if defined(__x86_64__)
  static const bool hasPopcnt = __builtin_cpu_supports("popcnt") != 0;
  if (hasPopcnt) {
    return commonBitsPopcnt(a, b, words);
  }
#endif
  int64_t total = 0;
  for (std::size_t w = 0; w < words; ++w) {
    total += std::popcount(a[w] & b[w]);
  }
  return total;
}

}  // namespace

QueryPairCounts countQueryPairsByBits(const PointRows& reference, const PointRows& queries,
                                      const ProjectionMatrix& projections,
                                      const OrderTable& orderTable, int32_t threadCount,
                                      WorkRange rows, const StageCheckpoint& checkpoint) {
  const int32_t threads = std::max(threadCount, 1);
  QueryPositions prepared = queryPositions(reference, queries, projections, orderTable, threads);
  QueryPairCounts& counts = prepared.counts;
  const int32_t n = reference.rows;
  const int32_t m = queries.rows;
  const int32_t t = projections.rows;
  const std::size_t words = (static_cast<std::size_t>(std::max(n, 0)) + 63) / 64;
  const WorkRange owned = rows.within(t);
  // Row i's bits: the reference points at positions below b_i(q), by index.
  std::vector<uint64_t> bits(static_cast<std::size_t>(std::max(t, 0)) * words);
  std::vector<unsigned __int128> rowSums(static_cast<std::size_t>(std::max(t, 0)));
  for (int32_t q = 0; q < m; ++q) {
    if (checkpoint) {
      checkpoint();
    }
    const int64_t others = counts.otherCounts[static_cast<std::size_t>(q)];
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(dynamic, 1)
      for (int32_t i = 0; i < t; ++i) {
        uint64_t* row = bits.data() + static_cast<std::size_t>(i) * words;
        std::fill(row, row + words, uint64_t{0});
        const int32_t* order = orderTable.row(i);
        for (int32_t k = 0; k < prepared.before.at(i, q); ++k) {
          const auto r = static_cast<uint32_t>(order[k]);
          row[r / 64] |= uint64_t{1} << (r % 64);
        }
      }
#pragma omp for schedule(dynamic, 1)
      for (int32_t i = owned.first; i < owned.end; ++i) {
        const uint64_t* row_i = bits.data() + static_cast<std::size_t>(i) * words;
        const int64_t before_i = prepared.before.at(i, q);
        unsigned __int128 sum = 0;
        for (int32_t j = i + 1; j < t; ++j) {
          const int64_t x =
              commonBits(row_i, bits.data() + static_cast<std::size_t>(j) * words, words);
          sum += separatedInBoth(others + 1, before_i, prepared.before.at(j, q), x);
        }
        rowSums[static_cast<std::size_t>(i)] = sum;
      }
    }
    // Integers: the rows' sums in any order.
    for (int32_t i = owned.first; i < owned.end; ++i) {
      counts.sums[static_cast<std::size_t>(q)] += rowSums[static_cast<std::size_t>(i)];
    }
  }
  return counts;
}

QueryPairCounts countQueryPairs(const PointRows& reference, const PointRows& queries,
                                const ProjectionMatrix& projections, const OrderTable& orderTable,
                                int32_t threadCount, WorkRange rows,
                                const StageCheckpoint& checkpoint) {
  const int32_t threads = std::max(threadCount, 1);
  QueryPositions prepared = queryPositions(reference, queries, projections, orderTable, threads);
  QueryPairCounts& counts = prepared.counts;
  const int32_t n = reference.rows;
  const int32_t m = queries.rows;
  const int32_t t = projections.rows;
  const auto nSize = static_cast<std::size_t>(std::max(n, 0));
  const auto mSize = static_cast<std::size_t>(std::max(m, 0));
  const int32_t blocks = (t + kLanes - 1) / kLanes;

  // Row j's buckets: with s the queries' b_j sorted, reference point r at position p in row j
  // is in bucket c = #{k : s_k <= p}, and a query q below it (p < b_j(q)) exactly when
  // c <= L_j(q) = #{k : s_k < b_j(q)} (p < b gives c <= L; p >= b gives c >= L + 1, q's own
  // s_k = b being counted). So the count below b_j in row j is a prefix count over m + 1
  // buckets, whose trees stay small whatever n. The buckets of eight rows j are stored side
  // by side per reference point, so that one walk over row i reads them from one record.
  std::vector<int32_t> buckets(static_cast<std::size_t>(blocks) * nSize * kLanes, 0);
  Grid<int32_t> limits(t, m);  // [j][q] = L_j(q)
#pragma omp parallel num_threads(threads)
  {
    std::vector<int32_t> sorted(mSize);
#pragma omp for schedule(dynamic, 1)
    for (int32_t j = 0; j < t; ++j) {
      const int32_t* before_j = prepared.before.row(j);
      std::copy(before_j, before_j + m, sorted.begin());
      std::sort(sorted.begin(), sorted.end());
      const int32_t* order = orderTable.row(j);
      int32_t* lane = buckets.data() + static_cast<std::size_t>(j / kLanes) * nSize * kLanes +
                      static_cast<std::size_t>(j % kLanes);
      std::size_t atOrBelow = 0;
      for (int32_t p = 0; p < n; ++p) {
        while (atOrBelow < mSize && sorted[atOrBelow] <= p) {
          ++atOrBelow;
        }
        lane[static_cast<std::size_t>(order[p]) * kLanes] = static_cast<int32_t>(atOrBelow);
      }
      for (int32_t q = 0; q < m; ++q) {
        limits.at(j, q) = static_cast<int32_t>(
            std::lower_bound(sorted.begin(), sorted.end(), before_j[q]) - sorted.begin());
      }
    }
  }

  // A unit of work is one row i against one block of eight rows j (those above i): row i's
  // reference points go, in row i's order, into the eight rows' counts over the buckets, and
  // each query is answered once its first b_i points are in.
  const WorkRange owned = rows.within(t);
  std::vector<std::pair<int32_t, int32_t>> units;
  for (int32_t i = owned.first; i < owned.end; ++i) {
    for (int32_t block = (i + 1) / kLanes; block < blocks; ++block) {
      units.emplace_back(i, block);
    }
  }
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  const std::size_t countsLength = BucketCounts::lengthFor(mSize + 1);
  std::vector<int32_t> countsAll(static_cast<std::size_t>(threads) * kLanes * countsLength);
  std::vector<int32_t> queryOrderAll(static_cast<std::size_t>(threads) * mSize);
  std::vector<int32_t> orderedRowAll(static_cast<std::size_t>(threads));
  std::vector<unsigned __int128> sumsAll(static_cast<std::size_t>(threads) * mSize, 0);
  const auto unitCount = static_cast<int64_t>(units.size());
  TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    const bool master = thread == 0;  // the calling thread
    std::array<BucketCounts, kLanes> laneCounts;
    for (std::size_t l = 0; l < kLanes; ++l) {
      laneCounts[l] =
          BucketCounts(countsAll.data() + (thread * kLanes + l) * countsLength, mSize + 1);
    }
    int32_t* queryOrder = queryOrderAll.data() + thread * mSize;
    int32_t& orderedRow = orderedRowAll[thread];
    orderedRow = -1;
    unsigned __int128* sums = sumsAll.data() + thread * mSize;
#pragma omp for schedule(dynamic, 1) nowait
    for (int64_t u = 0; u < unitCount; ++u) {
      if (stop.stopRequested(master)) {
        continue;  // the loop cannot be left early: the remaining units are skipped
      }
      const auto [i, block] = units[static_cast<std::size_t>(u)];
      const int32_t* before_i = prepared.before.row(i);
      if (orderedRow != i) {  // a thread's units of one row i often follow one another
        queriesInOrder(before_i, m, queryOrder);
        orderedRow = i;
      }
      const int32_t firstLane = std::max(i + 1 - block * kLanes, 0);
      const int32_t endLane = std::min(kLanes, t - block * kLanes);
      for (int32_t l = firstLane; l < endLane; ++l) {
        laneCounts[static_cast<std::size_t>(l)].clear();
      }
      const int32_t* record = buckets.data() + static_cast<std::size_t>(block) * nSize * kLanes;
      const int32_t* order = orderTable.row(i);
      int32_t inserted = 0;
      for (int32_t k = 0; k < m; ++k) {
        const int32_t q = queryOrder[k];
        for (; inserted < before_i[q]; ++inserted) {
          // The records are read in row i's order, at random in memory: the one a few
          // insertions ahead is fetched now (a hint only; it changes no value).
          if (inserted + kPrefetchAhead < n) {
            __builtin_prefetch(record +
                               static_cast<std::size_t>(order[inserted + kPrefetchAhead]) * kLanes);
          }
          const int32_t* bucketsOf = record + static_cast<std::size_t>(order[inserted]) * kLanes;
          for (int32_t l = firstLane; l < endLane; ++l) {
            laneCounts[static_cast<std::size_t>(l)].insert(bucketsOf[l]);
          }
        }
        const int64_t others = counts.otherCounts[static_cast<std::size_t>(q)];
        for (int32_t l = firstLane; l < endLane; ++l) {
          const int32_t j = block * kLanes + l;
          const int64_t x =
              laneCounts[static_cast<std::size_t>(l)].upTo(limits.at(j, q));  // buckets 0 .. L_j(q)
          sums[q] += separatedInBoth(others + 1, before_i[q], prepared.before.at(j, q), x);
        }
      }
    }
    stop.leaveTeam(master);
  }
  stop.rethrowIfStopped();
  addThreadSums(counts, sumsAll, threads);
  return counts;
}

void computeQueryPairScores(const QueryPairCounts& counts, int32_t projectionCount,
                            FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                            ScoreList& scores) {
  const std::size_t m = counts.sums.size();
  firstMoments.assign(m, 0.0);
  secondMoments.assign(m, 0.0);
  for (std::size_t q = 0; q < m; ++q) {
    const int32_t others = counts.otherCounts[q];
    if (others < 2) {
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
      firstMoments[q] = kNaN;
      secondMoments[q] = kNaN;
      scores.push_back({static_cast<int32_t>(q), kNaN});
      continue;
    }
    // computePairScores for one point of a set of n' + 1.
    FirstMomentSums first{counts.positionProducts[q]};
    const PairSums sums{counts.sums[q]};
    SecondMoments second;
    ScoreList one;
    computePairScores(first, sums, second, one,
                      scoreConstantsFor(int64_t{others} + 1, projectionCount));
    firstMoments[q] = first[0];
    secondMoments[q] = second[0];
    scores.push_back({static_cast<int32_t>(q), one[0].value});
  }
}

}  // namespace aor
