#include "random/projections.h"

#include <algorithm>
#include <cstddef>

#include "random/random_generator.h"

namespace aor {

void fillProjectionsFromSeed(ProjectionMatrix& projections, uint32_t seed) {
  RandomGenerator* gen = createGenerator(seed);
  std::fill(projections.values.begin(), projections.values.end(), 0.0);
  // Storage order: element (r, c) receives draw r * cols + c, so with an even column count
  // each row starts on a fresh pair and ends with the cache empty.
  const auto rows = static_cast<std::size_t>(projections.rows);
  const auto cols = static_cast<std::size_t>(projections.cols);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      projections.values[r * cols + c] = nextGaussian(gen);
    }
  }
  destroyGenerator(gen);
}

void fillProjections(ProjectionMatrix& projections) {
  fillProjectionsFromSeed(projections, seedFromRand());
}

}  // namespace aor
