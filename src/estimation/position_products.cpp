#include "estimation/position_products.h"

#include <omp.h>

#include <algorithm>
#include <vector>

namespace aor {

namespace {

// Per thread: the position of every point counted from each end, and its running sum.
struct PositionLayout {
  int32_t threads = 1;
  std::size_t pointsPerThread = 0;

  uint64_t bytes() const {
    return saturatedBytes(ByteCount(threads) * pointsPerThread *
                          (2 * sizeof(int32_t) + sizeof(double)));
  }
};

PositionLayout positionLayout(int32_t pointCount, int32_t threadCount) {
  return {std::max(threadCount, 1), static_cast<std::size_t>(std::max(pointCount, 0))};
}

}  // namespace

uint64_t positionProductStageBytes(const RunShape& shape) {
  return positionLayout(shape.pointCount, shape.threadCount).bytes();
}

void accumulatePositionProducts(FirstMomentSums& sums, const OrderTable& orderTable,
                                int32_t threadCount) {
  const int32_t pointCount = orderTable.cols;
  const PositionLayout layout = positionLayout(pointCount, threadCount);
  const std::size_t size = layout.pointsPerThread;
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  const std::size_t all = static_cast<std::size_t>(layout.threads) * size;
  std::vector<int32_t> beforeAll(all);
  std::vector<int32_t> afterAll(all);
  std::vector<double> localAll(all, 0.0);
#pragma omp parallel num_threads(layout.threads)
  {
    const std::size_t offset = static_cast<std::size_t>(omp_get_thread_num()) * size;
    // Every row is a permutation, so each entry of L and R is written before it is read.
    int32_t* before = beforeAll.data() + offset;
    int32_t* after = afterAll.data() + offset;
    double* local = localAll.data() + offset;
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < orderTable.rows; ++i) {
      const int32_t* order = orderTable.row(i);
      for (int32_t k = 0; k < pointCount; ++k) {
        const auto p = static_cast<std::size_t>(order[k]);
        before[p] = k;
        after[p] = pointCount - 1 - k;
      }
      for (std::size_t p = 0; p < size; ++p) {
        local[p] += static_cast<double>(static_cast<int64_t>(before[p]) * after[p]);
      }
    }
    // Integer-valued doubles below 2^53: the merge order cannot change a bit.
#pragma omp critical(aor_first_moment_merge)
    for (std::size_t p = 0; p < size; ++p) {
      sums[p] += local[p];
    }
  }
}

}  // namespace aor
