#include "estimation/projection_ordering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace aor {

namespace {

// Points whose dot products advance together: 16 independent sums keep the adders busy
// where a single sequential sum waits for each addition.
constexpr int32_t kBlockPoints = 16;
// Projections that share one pass over the point blocks, so that a block is read from
// memory once for all of them.
constexpr int32_t kTileRows = 4;

constexpr std::size_t kBlock = static_cast<std::size_t>(kBlockPoints);

// The complete blocks of kBlockPoints points, coordinate-major within a block:
// blocks[(b * dimension + c) * kBlockPoints + j] is coordinate c of point b * kBlockPoints + j.
std::vector<double> transposeBlocks(const PointMatrix& points, int32_t blockCount,
                                    int32_t threadCount) {
  const auto dimension = static_cast<std::size_t>(points.cols);
  std::vector<double> blocks(static_cast<std::size_t>(blockCount) * dimension * kBlock);
#pragma omp parallel for schedule(static) num_threads(threadCount)
  for (int32_t b = 0; b < blockCount; ++b) {
    double* block = blocks.data() + static_cast<std::size_t>(b) * dimension * kBlock;
    for (std::size_t j = 0; j < kBlock; ++j) {
      const double* point = points.row(b * kBlockPoints + static_cast<int32_t>(j));
      for (std::size_t c = 0; c < dimension; ++c) {
        block[c * kBlock + j] = point[c];
      }
    }
  }
  return blocks;
}

// Two lanes of doubles; the arithmetic operators act lane by lane, with one IEEE rounding per
// operation and lane.
using DoublePair = double __attribute__((vector_size(16)));
constexpr std::size_t kPairs = kBlock / 2;

// Lane j is dotProduct(projection, point j of the block): it starts at 0.0 and adds
// projection[c] * x_j[c] for c = 0, 1, ... in this order, each product and sum rounded on its
// own (the build forbids contraction into fused multiply-adds). Lanes never mix.
void blockDotProducts(const double* projection, const double* block, std::size_t dimension,
                      double* out) {
  DoublePair sum[kPairs] = {};
  for (std::size_t c = 0; c < dimension; ++c) {
    const DoublePair v = {projection[c], projection[c]};
    const double* x = block + c * kBlock;
    for (std::size_t j = 0; j < kPairs; ++j) {
      DoublePair xj;
      std::memcpy(&xj, x + 2 * j, sizeof xj);
      sum[j] += v * xj;
    }
  }
  std::memcpy(out, sum, sizeof sum);
}

// std::sort with lessByValueNanLast itself; the lambda only lets the comparison be inlined.
void sortByValue(std::vector<IndexedValue>& work) {
  std::sort(work.begin(), work.end(),
            [](IndexedValue a, IndexedValue b) { return lessByValueNanLast(a, b); });
}

void writeRow(const std::vector<IndexedValue>& work, int32_t* order) {
  for (std::size_t k = 0; k < work.size(); ++k) {
    order[k] = work[k].index;
  }
}

}  // namespace

double dotProduct(const double* projection, const double* point, int32_t dimension) {
  double sum = 0.0;
  for (int32_t c = 0; c < dimension; ++c) {
    sum += projection[c] * point[c];
  }
  return sum;
}

bool lessByValueNanLast(IndexedValue a, IndexedValue b) {
  if (std::isnan(a.value)) {
    return false;
  }
  return std::isnan(b.value) || lessByValue(a, b);
}

void orderProjections(OrderTable& orderTable, const PointMatrix& points,
                      const ProjectionMatrix& projections, int32_t threadCount) {
  const int32_t pointCount = points.rows;
  const int32_t dimension = points.cols;
  const auto dim = static_cast<std::size_t>(dimension);
  const int32_t projectionCount = projections.rows;
  const int32_t blockCount = pointCount / kBlockPoints;
  const std::vector<double> blocks = transposeBlocks(points, blockCount, threadCount);
  const int32_t tileCount = (projectionCount + kTileRows - 1) / kTileRows;
#pragma omp parallel num_threads(threadCount)
  {
    // One work array per row of a tile; record j stands at position j, as if the records
    // had been appended in point order.
    std::vector<std::vector<IndexedValue>> work(static_cast<std::size_t>(kTileRows));
    for (std::vector<IndexedValue>& w : work) {
      w.resize(static_cast<std::size_t>(pointCount));
    }
    double values[kBlockPoints];
#pragma omp for schedule(static)
    for (int32_t tile = 0; tile < tileCount; ++tile) {
      const int32_t first = tile * kTileRows;
      const int32_t rows = std::min(kTileRows, projectionCount - first);
      for (int32_t b = 0; b < blockCount; ++b) {
        const double* block = blocks.data() + static_cast<std::size_t>(b) * dim * kBlock;
        for (int32_t q = 0; q < rows; ++q) {
          blockDotProducts(projections.row(first + q), block, dim, values);
          IndexedValue* records = work[static_cast<std::size_t>(q)].data();
          for (int32_t j = 0; j < kBlockPoints; ++j) {
            const int32_t point = b * kBlockPoints + j;
            records[point] = {point, values[j]};
          }
        }
      }
      for (int32_t q = 0; q < rows; ++q) {
        std::vector<IndexedValue>& w = work[static_cast<std::size_t>(q)];
        const double* vector = projections.row(first + q);
        for (int32_t point = blockCount * kBlockPoints; point < pointCount; ++point) {
          w[static_cast<std::size_t>(point)] = {point,
                                                dotProduct(vector, points.row(point), dimension)};
        }
        sortByValue(w);
        writeRow(w, orderTable.row(first + q));
      }
    }
  }
}

void orderProjectionsPlain(OrderTable& orderTable, const PointMatrix& points,
                           const ProjectionMatrix& projections, int32_t threadCount) {
  const int32_t pointCount = points.rows;
  const int32_t dimension = points.cols;
  const int32_t projectionCount = projections.rows;
#pragma omp parallel num_threads(threadCount)
  {
    std::vector<IndexedValue> work;
    work.reserve(static_cast<std::size_t>(pointCount));
#pragma omp for schedule(static)
    for (int32_t i = 0; i < projectionCount; ++i) {
      work.clear();
      const double* vector = projections.row(i);
      for (int32_t j = 0; j < pointCount; ++j) {
        work.push_back({j, dotProduct(vector, points.row(j), dimension)});
      }
      std::sort(work.begin(), work.end(), lessByValueNanLast);
      writeRow(work, orderTable.row(i));
    }
  }
}

}  // namespace aor
