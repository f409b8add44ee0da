#include "estimation/pairs_queries.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "estimation/projection_ordering.h"
#include "estimation/scores.h"

namespace aor {

namespace {

bool samePoint(const double* a, const double* b, int32_t dimension) {
  for (int32_t c = 0; c < dimension; ++c) {
    if (a[c] != b[c]) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t pairQueryStageBytes(const RunShape& referenceShape, int32_t queryCount) {
  const ByteCount n = static_cast<uint32_t>(std::max(referenceShape.pointCount, 0));
  const ByteCount t = static_cast<uint32_t>(std::max(referenceShape.projectionCount, 0));
  const ByteCount m = static_cast<uint32_t>(std::max(queryCount, 0));
  const ByteCount threads = static_cast<uint32_t>(std::max(referenceShape.threadCount, 1));
  return saturatedBytes(t * n * (sizeof(double) + sizeof(int32_t)) + t * m * sizeof(int32_t) +
                        threads * (n * sizeof(int32_t) + m * (sizeof(int32_t) + 16)));
}

QueryPairCounts countQueryPairs(const PointRows& reference, const PointRows& queries,
                                const ProjectionMatrix& projections, const OrderTable& orderTable,
                                int32_t threadCount, WorkRange rows) {
  const int32_t n = reference.rows;
  const int32_t m = queries.rows;
  const int32_t t = projections.rows;
  const int32_t d = reference.cols;
  const int32_t threads = std::max(threadCount, 1);
  const auto mSize = static_cast<std::size_t>(std::max(m, 0));
  QueryPairCounts counts;
  counts.positionProducts.assign(mSize, 0.0);
  counts.sums.assign(mSize, 0);
  counts.otherCounts.assign(mSize, n);

  // The reference's projected values in each row's order (dotProduct: the ordering's own
  // values), and every reference point's position in every row.
  Grid<double> sortedValues(t, n);
  Grid<int32_t> positions(t, n);
  // Every query's b_i.
  Grid<int32_t> before(t, m);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int32_t i = 0; i < t; ++i) {
    const int32_t* order = orderTable.row(i);
    double* values = sortedValues.row(i);
    for (int32_t k = 0; k < n; ++k) {
      values[k] = dotProduct(projections.row(i), reference.row(order[k]), d);
      positions.at(i, order[k]) = k;
    }
    for (int32_t q = 0; q < m; ++q) {
      const double value = dotProduct(projections.row(i), queries.row(q), d);
      before.at(i, q) = static_cast<int32_t>(std::lower_bound(values, values + n, value) - values);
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
    for (int32_t k = before.at(0, q); k < n && values[k] == value; ++k) {
      coincident += samePoint(reference.row(orderTable.at(0, k)), point, d) ? 1 : 0;
    }
    const int32_t others = n - coincident;
    counts.otherCounts[static_cast<std::size_t>(q)] = others;
    double products = 0.0;  // integers below 2^53 (checkExactSums): exact in any order
    for (int32_t i = 0; i < t; ++i) {
      const int64_t b = before.at(i, q);
      products += static_cast<double>(b * (others - b));
    }
    counts.positionProducts[static_cast<std::size_t>(q)] = products;
  }

  // The dominance counts: for row i, the queries in order of b_i; for every j > i, row i's
  // points go into a Fenwick tree over row j's positions, and a query is answered once its
  // first b_i points are in.
  const std::size_t nSize = static_cast<std::size_t>(std::max(n, 0));
  std::vector<int32_t> treesAll(static_cast<std::size_t>(threads) * (nSize + 1));
  std::vector<int32_t> queryOrderAll(static_cast<std::size_t>(threads) * mSize);
  std::vector<unsigned __int128> sumsAll(static_cast<std::size_t>(threads) * mSize, 0);
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    int32_t* tree = treesAll.data() + thread * (nSize + 1);
    int32_t* queryOrder = queryOrderAll.data() + thread * mSize;
    unsigned __int128* sums = sumsAll.data() + thread * mSize;
    const WorkRange owned = rows.within(t);
#pragma omp for schedule(dynamic, 1)
    for (int32_t i = owned.first; i < owned.end; ++i) {
      const int32_t* before_i = before.row(i);
      std::iota(queryOrder, queryOrder + m, 0);
      std::stable_sort(queryOrder, queryOrder + m,
                       [before_i](int32_t a, int32_t b) { return before_i[a] < before_i[b]; });
      const int32_t* order = orderTable.row(i);
      for (int32_t j = i + 1; j < t; ++j) {
        std::fill(tree, tree + nSize + 1, 0);
        const int32_t* position_j = positions.row(j);
        const int32_t* before_j = before.row(j);
        int32_t inserted = 0;
        for (int32_t k = 0; k < m; ++k) {
          const int32_t q = queryOrder[k];
          for (; inserted < before_i[q]; ++inserted) {
            for (int32_t at = position_j[order[inserted]] + 1; at <= n; at += at & -at) {
              ++tree[at];
            }
          }
          int64_t x = 0;  // inserted points at positions below b_j in row j
          for (int32_t at = before_j[q]; at > 0; at -= at & -at) {
            x += tree[at];
          }
          const int64_t others = counts.otherCounts[static_cast<std::size_t>(q)];
          sums[q] += separatedInBoth(others + 1, before_i[q], before_j[q], x);
        }
      }
    }
  }
  for (int32_t thread = 0; thread < threads; ++thread) {
    for (std::size_t q = 0; q < mSize; ++q) {
      counts.sums[q] += sumsAll[static_cast<std::size_t>(thread) * mSize + q];
    }
  }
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
