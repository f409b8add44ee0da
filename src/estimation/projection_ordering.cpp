#include "estimation/projection_ordering.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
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
// Each coordinate is multiplied by `scale` (projectionScale): by 1.0, which leaves every bit.
void transposeBlocks(std::vector<double>& blocks, const PointRows& points, int32_t blockCount,
                     int32_t threadCount, double scale) {
  const auto dimension = static_cast<std::size_t>(points.cols);
#pragma omp parallel for schedule(static) num_threads(threadCount)
  for (int32_t b = 0; b < blockCount; ++b) {
    double* block = blocks.data() + static_cast<std::size_t>(b) * dimension * kBlock;
    for (std::size_t j = 0; j < kBlock; ++j) {
      const double* point = points.row(b * kBlockPoints + static_cast<int32_t>(j));
      for (std::size_t c = 0; c < dimension; ++c) {
        block[c * kBlock + j] = point[c] * scale;
      }
    }
  }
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
void sortByValue(std::span<IndexedValue> work) {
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

// Every buffer of the stage, by its number of entries: the stage allocates from this and
// orderingStageBytes counts from it.
struct OrderingLayout {
  bool regrouped = true;             // the block form (orderingRegroupsPoints)
  std::size_t blockValues = 0;       // the points regrouped in blocks (transposeBlocks)
  std::size_t sharedRecords = 0;     // the point form: one work row per projection
  int32_t threads = 1;               // threads with work rows or radix arrays of their own
  std::size_t recordsPerThread = 0;  // the block form: one work row per row of a tile
  std::size_t keyedPerThread = 0;    // the radix sort's two arrays, each of this size

  uint64_t bytes() const {
    return saturatedBytes(
        ByteCount{blockValues} * sizeof(double) + ByteCount{sharedRecords} * sizeof(IndexedValue) +
        ByteCount(threads) * (ByteCount{recordsPerThread} * sizeof(IndexedValue) +
                              2 * ByteCount{keyedPerThread} * sizeof(KeyedRecord)));
  }
};

OrderingLayout orderingLayout(int32_t pointCount, int32_t dimension, int32_t projectionCount,
                              int32_t threadCount) {
  const auto n = static_cast<std::size_t>(std::max(pointCount, 0));
  OrderingLayout layout;
  layout.regrouped = orderingRegroupsPoints(projectionCount, threadCount);
  layout.threads = std::max(threadCount, 1);
  layout.keyedPerThread = n;
  if (layout.regrouped) {
    layout.blockValues = static_cast<std::size_t>(pointCount / kBlockPoints) *
                         static_cast<std::size_t>(std::max(dimension, 0)) * kBlock;
    layout.recordsPerThread = static_cast<std::size_t>(kTileRows) * n;
  } else {
    // Only as many threads sort as there are rows.
    layout.threads = std::clamp(projectionCount, 1, layout.threads);
    layout.sharedRecords = static_cast<std::size_t>(std::max(projectionCount, 0)) * n;
  }
  return layout;
}

// Leaves `work` as sortByValue would, in less time where it can. A least-significant-digit
// radix sort on orderKey puts the records in ascending order of value; if no two records
// are equivalent (no equal values, no NaN) that order is the only sorted one, so it is
// exactly what std::sort gives. Otherwise the records go back to their arrangement and
// std::sort itself orders them, since the order of equivalent records is std::sort's own.
// `keyed` and `spare` hold work.size() records each.
void sortByValueFast(std::span<IndexedValue> work, KeyedRecord* keyed, KeyedRecord* spare) {
  const std::size_t count = work.size();
  constexpr std::size_t kDigitBits = 8;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  constexpr std::size_t kDigits = 64 / kDigitBits;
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
    for (std::size_t i = 0; i < count; ++i) {
      const KeyedRecord& r = keyed[i];
      spare[counts[(r.key >> (d * kDigitBits)) & (kBuckets - 1)]++] = r;
    }
    std::swap(keyed, spare);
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

void writeRow(std::span<const IndexedValue> work, int32_t* order) {
  for (std::size_t k = 0; k < work.size(); ++k) {
    order[k] = work[k].index;
  }
}

// Lanes q of sums[k] are the dot products of point `first` + k with the tile's vectors
// 2q and 2q + 1 (`tile` holds the vectors interleaved, tile[c * kTileRows + r] is
// coordinate c of vector r): each lane starts at 0.0 and adds vector[c] * point[c] for
// c = 0, 1, ... in this order, one rounding per operation, so it is dotProduct's value.
constexpr std::size_t kRowPoints = 4;
constexpr std::size_t kTilePairs = static_cast<std::size_t>(kTileRows) / 2;

void rowDotProducts(const double* tile, const PointRows& points, int32_t first,
                    std::size_t dimension, DoublePair (&sums)[kRowPoints][kTilePairs]) {
  for (auto& point : sums) {
    for (DoublePair& pair : point) {
      pair = DoublePair{0.0, 0.0};
    }
  }
  const double* x[kRowPoints];
  for (std::size_t k = 0; k < kRowPoints; ++k) {
    x[k] = points.row(first + static_cast<int32_t>(k));
  }
  for (std::size_t c = 0; c < dimension; ++c) {
    DoublePair v[kTilePairs];
    std::memcpy(&v, tile + c * static_cast<std::size_t>(kTileRows), sizeof v);
    for (std::size_t k = 0; k < kRowPoints; ++k) {
      const DoublePair xk = {x[k][c], x[k][c]};
      for (std::size_t q = 0; q < kTilePairs; ++q) {
        sums[k][q] += v[q] * xk;
      }
    }
  }
}

// The point form, for few rows: no regrouped copy of the points; the team shares the points
// (each thread reads its own range of rows once per tile of vectors), then the rows are
// sorted one per thread.
void orderByPoints(OrderTable& orderTable, const PointRows& points,
                   const ProjectionMatrix& projections, const OrderingLayout& layout,
                   int32_t threadCount) {
  const int32_t pointCount = points.rows;
  const int32_t dimension = points.cols;
  const auto dim = static_cast<std::size_t>(dimension);
  const auto n = static_cast<std::size_t>(pointCount);
  const int32_t projectionCount = projections.rows;
  const int32_t tileCount = (projectionCount + kTileRows - 1) / kTileRows;
  const auto groupCount = static_cast<int32_t>(n / kRowPoints);
  // Allocated on the calling thread, as in the block form.
  const auto records = std::make_unique_for_overwrite<IndexedValue[]>(layout.sharedRecords);
  const std::size_t keyedBytes = layout.keyedPerThread * sizeof(KeyedRecord);
  const auto sortBuffers = std::make_unique_for_overwrite<unsigned char[]>(
      static_cast<std::size_t>(layout.threads) * 2 * keyedBytes);
  // The vectors of each tile interleaved, missing rows of the last tile zero.
  std::vector<double> tiles(static_cast<std::size_t>(tileCount) * dim * kTileRows, 0.0);
  for (int32_t i = 0; i < projectionCount; ++i) {
    double* tile = tiles.data() + static_cast<std::size_t>(i / kTileRows) * dim * kTileRows;
    for (std::size_t c = 0; c < dim; ++c) {
      tile[c * kTileRows + static_cast<std::size_t>(i % kTileRows)] = projections.row(i)[c];
    }
  }
#pragma omp parallel num_threads(std::max(threadCount, 1))
  {
    for (int32_t t = 0; t < tileCount; ++t) {
      const double* tile = tiles.data() + static_cast<std::size_t>(t) * dim * kTileRows;
      const int32_t firstRow = t * kTileRows;
      const int32_t rows = std::min(kTileRows, projectionCount - firstRow);
#pragma omp for schedule(static) nowait
      for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t first = g * static_cast<int32_t>(kRowPoints);
        DoublePair sums[kRowPoints][kTilePairs];
        rowDotProducts(tile, points, first, dim, sums);
        for (std::size_t k = 0; k < kRowPoints; ++k) {
          double values[kTileRows];
          std::memcpy(values, sums[k], sizeof values);
          const int32_t point = first + static_cast<int32_t>(k);
          for (int32_t r = 0; r < rows; ++r) {
            records[static_cast<std::size_t>(firstRow + r) * n + static_cast<std::size_t>(point)] =
                {point, values[r]};
          }
        }
      }
    }
#pragma omp single
    for (int32_t i = 0; i < projectionCount; ++i) {
      for (auto point = static_cast<int32_t>(static_cast<std::size_t>(groupCount) * kRowPoints);
           point < pointCount; ++point) {
        records[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(point)] = {
            point, dotProduct(projections.row(i), points.row(point), dimension)};
      }
    }
    // The single's barrier: every record is written before any row is sorted.
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    // Chunks of one row, dealt round-robin: thread k sorts rows k, k + team, ..., so only
    // the first min(team, rows) = layout.threads threads sort, each in its own arrays.
#pragma omp for schedule(static, 1)
    for (int32_t i = 0; i < projectionCount; ++i) {
      auto* keyed = reinterpret_cast<KeyedRecord*>(sortBuffers.get() + thread * 2 * keyedBytes);
      const std::span<IndexedValue> w(records.get() + static_cast<std::size_t>(i) * n, n);
      sortByValueFast(w, keyed, keyed + layout.keyedPerThread);
      writeRow(w, orderTable.row(i));
    }
  }
}

}  // namespace

double projectionScale(const PointRows& points, const ProjectionMatrix& projections) {
  double largestCoordinate = 0.0;
  for (int32_t p = 0; p < points.rows; ++p) {
    const double* point = points.row(p);
    for (int32_t c = 0; c < points.cols; ++c) {
      largestCoordinate = std::max(largestCoordinate, std::fabs(point[c]));
    }
  }
  double largestLength = 0.0;  // the largest sum of |v_c| of a projection vector
  for (int32_t i = 0; i < projections.rows; ++i) {
    const double* vector = projections.row(i);
    double length = 0.0;
    for (int32_t c = 0; c < projections.cols; ++c) {
      length += std::fabs(vector[c]);
    }
    largestLength = std::max(largestLength, length);
  }
  // Every product and partial sum of a projected value is at most largestLength times
  // largestCoordinate (to within the rounding of d additions); a quarter of DBL_MAX leaves
  // room for that rounding and for the sum of two such values.
  constexpr double kLimit = std::numeric_limits<double>::max() / 4;
  if (!std::isfinite(largestCoordinate) || !std::isfinite(largestLength) || largestLength == 0.0 ||
      largestCoordinate <= kLimit / largestLength) {
    return 1.0;
  }
  // Halving a coordinate this large is exact; at most about log2(4 d max|v_c|) halvings.
  double scale = 1.0;
  while (largestCoordinate * scale > kLimit / largestLength) {
    scale *= 0.5;
  }
  return scale;
}

double dotProduct(const double* projection, const double* point, int32_t dimension) {
  double sum = 0.0;
  for (int32_t c = 0; c < dimension; ++c) {
    sum += projection[c] * point[c];
  }
  return sum;
}

bool orderingRegroupsPoints(int32_t projectionCount, int32_t threadCount) {
  // In 64 bits: a thread count near the int32 limit (a memory estimate of a huge request)
  // must not overflow the product.
  return int64_t{projectionCount} >= int64_t{kTileRows} * std::max(threadCount, 1);
}

uint64_t orderingStageBytes(const RunShape& shape) {
  return orderingLayout(shape.pointCount, shape.dimension, shape.projectionCount, shape.threadCount)
      .bytes();
}

void orderProjections(OrderTable& orderTable, const PointRows& points,
                      const ProjectionMatrix& projections, int32_t threadCount) {
  const int32_t pointCount = points.rows;
  const int32_t dimension = points.cols;
  const auto dim = static_cast<std::size_t>(dimension);
  const auto n = static_cast<std::size_t>(pointCount);
  const int32_t projectionCount = projections.rows;
  const int32_t blockCount = pointCount / kBlockPoints;
  // Every buffer is allocated here, on the calling thread: std::bad_alloc inside the team
  // would end the process.
  const OrderingLayout layout = orderingLayout(pointCount, dimension, projectionCount, threadCount);
  if (!layout.regrouped) {
    orderByPoints(orderTable, points, projections, layout, threadCount);
    return;
  }
  std::vector<double> blocks(layout.blockValues);
  // The threads' work rows and radix arrays in one block: large, it goes back to the system
  // whole when the stage ends, where separate smaller blocks could stay with the process.
  const std::size_t recordBytes = layout.recordsPerThread * sizeof(IndexedValue);
  const std::size_t keyedBytes = layout.keyedPerThread * sizeof(KeyedRecord);
  const std::size_t threadBytes = recordBytes + 2 * keyedBytes;  // a multiple of 8
  const auto threadBuffers = std::make_unique_for_overwrite<unsigned char[]>(
      static_cast<std::size_t>(layout.threads) * threadBytes);
  const double scale = projectionScale(points, projections);
  // The points after the last complete block, scaled for their dot products; none unless the
  // points are scaled (at most 15 points, left out of orderingStageBytes).
  const int32_t tailFirst = blockCount * kBlockPoints;
  PointMatrix scaledTail(scale == 1.0 ? 0 : pointCount - tailFirst, dimension);
  for (int32_t r = 0; r < scaledTail.rows; ++r) {
    for (int32_t c = 0; c < dimension; ++c) {
      scaledTail.at(r, c) = points.row(tailFirst + r)[c] * scale;
    }
  }
  transposeBlocks(blocks, points, blockCount, threadCount, scale);
  const int32_t tileCount = (projectionCount + kTileRows - 1) / kTileRows;
#pragma omp parallel num_threads(layout.threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    // One work row per row of a tile; record j stands at position j, as if the records had
    // been appended in point order.
    unsigned char* own = threadBuffers.get() + thread * threadBytes;
    auto* threadRecords = reinterpret_cast<IndexedValue*>(own);
    auto* threadKeyed = reinterpret_cast<KeyedRecord*>(own + recordBytes);
    auto* threadSpare = reinterpret_cast<KeyedRecord*>(own + recordBytes + keyedBytes);
    double values[kBlockPoints];
#pragma omp for schedule(static)
    for (int32_t tile = 0; tile < tileCount; ++tile) {
      const int32_t first = tile * kTileRows;
      const int32_t rows = std::min(kTileRows, projectionCount - first);
      for (int32_t b = 0; b < blockCount; ++b) {
        const double* block = blocks.data() + static_cast<std::size_t>(b) * dim * kBlock;
        for (int32_t q = 0; q < rows; ++q) {
          blockDotProducts(projections.row(first + q), block, dim, values);
          IndexedValue* row = threadRecords + static_cast<std::size_t>(q) * n;
          for (int32_t j = 0; j < kBlockPoints; ++j) {
            const int32_t point = b * kBlockPoints + j;
            row[point] = {point, values[j]};
          }
        }
      }
      for (int32_t q = 0; q < rows; ++q) {
        const std::span<IndexedValue> w(threadRecords + static_cast<std::size_t>(q) * n, n);
        const double* vector = projections.row(first + q);
        for (int32_t point = tailFirst; point < pointCount; ++point) {
          const double* x = scale == 1.0 ? points.row(point) : scaledTail.row(point - tailFirst);
          w[static_cast<std::size_t>(point)] = {point, dotProduct(vector, x, dimension)};
        }
        sortByValueFast(w, threadKeyed, threadSpare);
        writeRow(w, orderTable.row(first + q));
      }
    }
  }
}

void orderProjectionsPlain(OrderTable& orderTable, const PointRows& given,
                           const ProjectionMatrix& projections, int32_t threadCount) {
  const double scale = projectionScale(given, projections);
  PointMatrix scaled(scale == 1.0 ? 0 : given.rows, given.cols);
  for (int32_t p = 0; p < scaled.rows; ++p) {
    for (int32_t c = 0; c < scaled.cols; ++c) {
      scaled.at(p, c) = given.row(p)[c] * scale;
    }
  }
  const PointRows points = scale == 1.0 ? given : PointRows(scaled);
  const int32_t pointCount = points.rows;
  const int32_t dimension = points.cols;
  const int32_t projectionCount = projections.rows;
  const int32_t threads = std::max(threadCount, 1);
  const auto n = static_cast<std::size_t>(pointCount);
  std::vector<IndexedValue> records(static_cast<std::size_t>(threads) * n);
#pragma omp parallel num_threads(threads)
  {
    const std::span<IndexedValue> work(
        records.data() + static_cast<std::size_t>(omp_get_thread_num()) * n, n);
#pragma omp for schedule(static)
    for (int32_t i = 0; i < projectionCount; ++i) {
      const double* vector = projections.row(i);
      // The records in point order, as if appended one after the other.
      for (int32_t j = 0; j < pointCount; ++j) {
        work[static_cast<std::size_t>(j)] = {j, dotProduct(vector, points.row(j), dimension)};
      }
      std::sort(work.begin(), work.end(), lessByValueNanLast);
      writeRow(work, orderTable.row(i));
    }
  }
}

}  // namespace aor
