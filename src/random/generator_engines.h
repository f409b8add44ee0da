// The engine steps behind the draw operations of random_generator.h. Internal to the random
// sources; exposed so that the engines can be checked one step at a time.
#pragma once

#include <cstdint>

#include "random/random_generator.h"

namespace aor::engines {

// Writes the 17 initial RANROT-B words derived from `seed` and resets the indices to 0 and
// 10. No warm-up steps are run.
void loadRanrotWords(RandomGenerator& gen, uint32_t seed);

// loadRanrotWords, the 300 discarded warm-up steps, and the single-precision scale.
void seedRanrot(RandomGenerator& gen, uint32_t seed);

// One RANROT-B step: replaces the oldest word and returns the new one.
uint32_t ranrotStep(RandomGenerator& gen);

// 16807 * s mod (2^31 - 1) by Schrage's method, for s in 1..2^31 - 2.
int32_t minStdStep(int32_t s);

// One minimal-standard draw that advances `seed` (uniformSeed or integerSeed of `gen`) and
// goes through the shared shuffle table; (re)initialises first when seed <= 0 or the table
// is not set up. Returns the word taken out of the table, in 1..2^31 - 2.
int32_t minStdShuffleDraw(RandomGenerator& gen, int32_t& seed);

}  // namespace aor::engines
