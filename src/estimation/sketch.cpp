/*
 * Estimates a second moment for each point by repeating a random signed sketch, averaging the
 * squared results within groups and taking the median across groups. In the plain path, fresh
 * signs feed the running sums, each copy's sums are squared into its group's row, and the median
 * runs once all rows are complete. One array serves first as per-copy scratch and finally as the
 * result, so it must hold one entry per point. The other entry point hands the same work to the
 * batched implementation.
 */
#include "estimation/sketch.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "estimation/sign_vectors.h"
#include "estimation/sketch_batch.h"

namespace aor {

void accumulateSketchProducts(SketchSums& sums, const OrderTable& orderTable,
                              const SignVectors& signs, int32_t threadCount) {
  const int32_t pointCount = orderTable.cols;
  const auto size = static_cast<std::size_t>(pointCount);
  const int32_t threads = std::max(threadCount, 1);
  const int32_t* a = signs.a.data();
  const int32_t* b = signs.b.data();
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  const std::size_t all = static_cast<std::size_t>(threads) * size;
  std::vector<int32_t> leftAll(all);
  std::vector<int32_t> rightAll(all);
  std::vector<double> localAll(all, 0.0);
#pragma omp parallel num_threads(threads)
  {
    // Each thread writes only its own slice of the three blocks, so the row loop needs no locking.
    const std::size_t offset = static_cast<std::size_t>(omp_get_thread_num()) * size;
    int32_t* left = leftAll.data() + offset;
    int32_t* right = rightAll.data() + offset;
    double* local = localAll.data() + offset;
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < orderTable.rows; ++i) {
      const int32_t* o = orderTable.row(i);
      // The passes never write L of the first point or R of the last one; both must be 0
      // for this row, not a value left from the previous one.
      std::fill(left, left + size, 0);
      std::fill(right, right + size, 0);
      for (int32_t k = 1; k < pointCount; ++k) {
        // With o = {2, 0, 1} and a = {1, -1, 1}, left[2] stays 0, left[0] = 0 + 1 = 1 and left[1]
        // = 1 - 1 = 0.
        left[static_cast<std::size_t>(o[k])] = left[static_cast<std::size_t>(o[k - 1])] + a[o[k]];
      }
      for (int32_t k = pointCount - 2; k >= 0; --k) {
        right[static_cast<std::size_t>(o[k])] = right[static_cast<std::size_t>(o[k + 1])] + b[o[k]];
      }
      for (std::size_t p = 0; p < size; ++p) {
        // One factor is widened before multiplying because the product can exceed 32 bits: 65536 *
        // 65536 is already 2^32.
        local[p] += static_cast<double>(static_cast<int64_t>(left[p]) * right[p]);
      }
    }
    // Integer-valued doubles below 2^53: the merge order cannot change a bit.
#pragma omp critical(aor_sketch_merge)
    for (std::size_t p = 0; p < size; ++p) {
      sums[p] += local[p];
    }
  }
}

void foldCopyIntoGroup(double* groupMean, const SketchSums& sums, int32_t copiesPerGroup) {
  const double divisor = static_cast<double>(copiesPerGroup);
  for (std::size_t p = 0; p < sums.size(); ++p) {
    // Copies with sums 3 and 5 in a group of two add 4.5 and 12.5, giving the mean 17. The batched
    // fold evaluates the same expression in the same copy order, which keeps the rounding
    // identical.
    groupMean[p] += (sums[p] * sums[p]) / divisor;
  }
}

void medianOfGroupMeans(SketchSums& estimates, const GroupMeans& groupMeans) {
  std::vector<double> buffer;
  buffer.reserve(static_cast<std::size_t>(groupMeans.rows));
  // Four groups give index 2, the third smallest mean; at least one group is required.
  const auto middle = static_cast<std::size_t>(groupMeans.rows / 2);
  for (int32_t p = 0; p < groupMeans.cols; ++p) {
    buffer.clear();
    for (int32_t g = 0; g < groupMeans.rows; ++g) {
      buffer.push_back(groupMeans.at(g, p));
    }
    std::sort(buffer.begin(), buffer.end());
    estimates[static_cast<std::size_t>(p)] = buffer[middle];
  }
}

void estimateSecondMomentsPlain(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                                const OrderTable& orderTable, const RunShape& shape) {
  std::fill(groupMeans.values.begin(), groupMeans.values.end(), 0.0);
  for (int32_t g = 0; g < shape.groupCount; ++g) {
    for (int32_t c = 0; c < shape.copiesPerGroup; ++c) {
      std::fill(sums.begin(), sums.end(), 0.0);
      drawSignVectors(signs);
      accumulateSketchProducts(sums, orderTable, signs, shape.threadCount);
      foldCopyIntoGroup(groupMeans.row(g), sums, shape.copiesPerGroup);
    }
  }
  // The last copy's sums are already folded, so the array can be overwritten with the medians.
  medianOfGroupMeans(sums, groupMeans);
}

}  // namespace aor

namespace aor {

void estimateSecondMoments(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                           const OrderTable& orderTable, const RunShape& shape,
                           const SketchProgress& progress, const SketchGroupShare& share) {
  // The empty braces select the default kernel choice: automatic path, narrowest lane width.
  estimateSecondMomentsBatched(sums, groupMeans, signs, orderTable, shape, {}, progress, share);
}

}  // namespace aor
