#include "estimation/position_products.h"

#include <vector>

namespace aor {

void accumulatePositionProducts(FirstMomentSums& sums, const OrderTable& orderTable,
                                int32_t threadCount) {
  const int32_t pointCount = orderTable.cols;
  const auto size = static_cast<std::size_t>(pointCount);
#pragma omp parallel num_threads(threadCount)
  {
    // Every row is a permutation, so each entry of L and R is written before it is read.
    std::vector<int32_t> before(size);
    std::vector<int32_t> after(size);
    std::vector<double> local(size, 0.0);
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
