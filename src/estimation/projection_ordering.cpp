#include "estimation/projection_ordering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// An unsigned key with the order of the doubles that are numbers: the sign bit flipped for
// positive values, all bits for negative ones. -0.0 and +0.0 get different (adjacent) keys
// although they compare equal; NaNs are never keyed.
uint64_t orderKey(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr uint64_t kSign = uint64_t{1} << 63U;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

struct KeyedRecord {
  uint64_t key;
  IndexedValue record;
};

// Reusable buffers of one thread's least-significant-digit radix sort.
struct RadixScratch {
  std::vector<KeyedRecord> keyed;
  std::vector<KeyedRecord> spare;
};

// Leaves `work` as sortByValue would, in less time where it can. A least-significant-digit
// radix sort on orderKey puts the records in ascending order of value; if no two records
// are equivalent (no equal values, no NaN) that order is the only sorted one, so it is
// exactly what std::sort gives. Otherwise the records go back to their arrangement and
// std::sort itself orders them, since the order of equivalent records is std::sort's own.
void sortByValueFast(std::vector<IndexedValue>& work, RadixScratch& scratch) {
  const std::size_t count = work.size();
  constexpr std::size_t kDigitBits = 8;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  constexpr std::size_t kDigits = 64 / kDigitBits;
  std::vector<KeyedRecord>& keyed = scratch.keyed;
  std::vector<KeyedRecord>& spare = scratch.spare;
  keyed.resize(count);
  spare.resize(count);
  std::size_t histogram[kDigits][kBuckets] = {};
  for (std::size_t i = 0; i < count; ++i) {
    if (std::isnan(work[i].value)) {
      sortByValue(work);
      return;
    }
    const uint64_t key = orderKey(work[i].value);
    keyed[i] = {key, work[i]};
    for (std::size_t d = 0; d < kDigits; ++d) {
      ++histogram[d][(key >> (d * kDigitBits)) & (kBuckets - 1)];
    }
  }
  for (std::size_t d = 0; d < kDigits; ++d) {
    std::size_t* counts = histogram[d];
    if (count == 0 || counts[(keyed[0].key >> (d * kDigitBits)) & (kBuckets - 1)] == count) {
      continue;  // every key has this digit: the pass would not move anything
    }
    std::size_t offset = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::size_t size = counts[b];
      counts[b] = offset;
      offset += size;
    }
    for (const KeyedRecord& r : keyed) {
      spare[counts[(r.key >> (d * kDigitBits)) & (kBuckets - 1)]++] = r;
    }
    keyed.swap(spare);
  }
  for (std::size_t i = 1; i < count; ++i) {
    if (keyed[i - 1].record.value == keyed[i].record.value) {
      sortByValue(work);  // `work` still holds the records as they were arranged
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    work[i] = keyed[i].record;
  }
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
    RadixScratch radix;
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
        sortByValueFast(w, radix);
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
