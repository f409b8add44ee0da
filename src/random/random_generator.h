// The generator record with its two engines: RANROT-B (the one the program uses) and a
// minimal-standard engine behind a Bays-Durham shuffle table.
#pragma once

#include <cstdint>

namespace aor {

enum GeneratorKind : int32_t {
  kMinStdShuffle = 1,
  kRanrotB = 2,
};

// All state of one generator; plain data, no pointers, so generators are independent.
// Invariant: lagIndex == (replaceIndex + 10) mod 17, both in 0..16.
struct RandomGenerator {
  GeneratorKind kind;
  float scale;
  int32_t uniformSeed;
  int32_t integerSeed;
  int32_t shuffleWord;
  int32_t shuffleTable[32];
  uint32_t ranrotWords[17];
  int32_t replaceIndex;
  int32_t lagIndex;
  int32_t hasSpareGaussian;
  double spareGaussian;
};

// A new RANROT-B generator, seeded with all 32 bits of `seed` and warmed up by 302 steps.
// Owned by the caller; release it with destroyGenerator. Throws std::bad_alloc when the
// record cannot be obtained.
RandomGenerator* createGenerator(uint32_t seed);
void destroyGenerator(RandomGenerator* gen);

// Kind 1: minimal-standard integer draw (1..2^31-2). Kind 2: one RANROT-B step, the word
// read as two's complement. Any other kind: 0, record unchanged.
int32_t nextRandomInt(RandomGenerator* gen);
// Kind 1: minimal-standard uniform in (0, 1 - 2^-23]. Kind 2: word * 2^-32 rounded to
// single precision, in [0, 1]. Any other kind: 0.0, record unchanged.
float nextUniform(RandomGenerator* gen);
// Standard normal draw, Marsaglia polar method with a one-value cache.
double nextGaussian(RandomGenerator* gen);

// The seed that every generator user forms from two successive rand() results:
// r1 XOR (r2 << 31) in 32-bit arithmetic. Draws r1 first, on the calling thread.
uint32_t seedFromRand();

}  // namespace aor
