// The random projection vectors.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"

namespace aor {

// Fills every element of `projections` in storage order with nextGaussian draws from one
// fresh generator created from `seed`, then releases the generator.
void fillProjectionsFromSeed(ProjectionMatrix& projections, uint32_t seed);

// Takes two rand() values for the seed (seedFromRand), then fillProjectionsFromSeed.
void fillProjections(ProjectionMatrix& projections);

}  // namespace aor
