// Second parallel stage: the position products behind the first moment of the angle.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"

namespace aor {

// Adds to entry p of `sums`, for every row i of `orderTable`, L * R where L is p's
// position in the row (points before p) and R = n - 1 - L (points after p). Never clears
// `sums`. Every term and every partial sum is an integer below 2^53, so the result is
// exact and does not depend on the team size or the order of the merge.
void accumulatePositionProducts(FirstMomentSums& sums, const OrderTable& orderTable,
                                int32_t threadCount);

// Bytes accumulatePositionProducts allocates for `shape` beyond its arguments: per thread two
// positions and one sum per point.
uint64_t positionProductStageBytes(const RunShape& shape);

}  // namespace aor
