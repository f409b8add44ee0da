#include "random/random_generator.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "random/generator_engines.h"

namespace aor {

namespace {

constexpr int32_t kRanrotWordCount = 17;
constexpr int32_t kRanrotLag = 10;
constexpr int32_t kRanrotWarmUpSteps = 300;

// 2^-32 is a power of two, so it is exact in single precision and a word times the scale
// is exact in double precision: the only rounding of a kind-2 uniform is the final one.
constexpr float kRanrotScale = 1.0f / 4294967296.0f;

constexpr int32_t kMinStdModulus = 2147483647;
constexpr int32_t kMinStdMultiplier = 16807;
// Schrage's decomposition of the modulus: kMinStdQuotient * multiplier + kMinStdRemainder.
constexpr int32_t kMinStdQuotient = 127773;
constexpr int32_t kMinStdRemainder = 2836;
constexpr int32_t kShuffleTableSize = 32;
constexpr int32_t kShuffleDiscardedSteps = 8;
// 1 + (modulus - 1) / table size: maps every word 1..2^31 - 2 to a slot 0..31.
constexpr int32_t kShuffleDivisor = 67108864;
constexpr double kMinStdUniformFactor = 4.656612875245797e-10;
// Rounded to single precision this is 1 - 2^-23, the largest uniform below 1.0.
constexpr double kMinStdUniformCap = 0.99999988;

uint32_t rotateLeft(uint32_t word, int shift) {
  return (word << shift) | (word >> (32 - shift));
}

float minStdUniform(RandomGenerator& gen) {
  const int32_t word = engines::minStdShuffleDraw(gen, gen.uniformSeed);
  const float t = static_cast<float>(static_cast<double>(word) * kMinStdUniformFactor);
  // Words near the modulus round up to 1.0f, which the uniform draw must never return.
  if (static_cast<double>(t) > kMinStdUniformCap) {
    return static_cast<float>(kMinStdUniformCap);
  }
  return t;
}

float ranrotUniform(RandomGenerator& gen) {
  const uint32_t word = engines::ranrotStep(gen);
  return static_cast<float>(static_cast<double>(word) * static_cast<double>(gen.scale));
}

}  // namespace

namespace engines {

void loadRanrotWords(RandomGenerator& gen, uint32_t seed) {
  uint32_t word = seed;
  for (uint32_t& slot : gen.ranrotWords) {
    slot = word;
    word = rotateLeft(word, 5) + 97u;
  }
  gen.replaceIndex = 0;
  gen.lagIndex = kRanrotLag;
}

void seedRanrot(RandomGenerator& gen, uint32_t seed) {
  loadRanrotWords(gen, seed);
  for (int32_t step = 0; step < kRanrotWarmUpSteps; ++step) {
    ranrotStep(gen);
  }
  gen.scale = kRanrotScale;
}

uint32_t ranrotStep(RandomGenerator& gen) {
  uint32_t* words = gen.ranrotWords;
  const uint32_t x = rotateLeft(words[gen.lagIndex], 5) + rotateLeft(words[gen.replaceIndex], 3);
  words[gen.replaceIndex] = x;
  // Both indices move down together, which keeps lagIndex == replaceIndex + 10 (mod 17).
  if (--gen.replaceIndex < 0) {
    gen.replaceIndex = kRanrotWordCount - 1;
  }
  if (--gen.lagIndex < 0) {
    gen.lagIndex = kRanrotWordCount - 1;
  }
  return x;
}

int32_t minStdStep(int32_t s) {
  const int32_t k = s / kMinStdQuotient;
  // Each term stays inside int32 for s in 1..2^31 - 2; the result is congruent to
  // 16807 * s and lies in -(modulus - 1)..modulus - 1.
  int32_t next = kMinStdMultiplier * (s - k * kMinStdQuotient) - kMinStdRemainder * k;
  if (next < 0) {
    next += kMinStdModulus;
  }
  return next;
}

int32_t minStdShuffleDraw(RandomGenerator& gen, int32_t& seed) {
  if (seed <= 0 || gen.shuffleWord == 0) {
    // -INT32_MIN does not fit in int32 and, like 0 and every positive seed, restarts at 1.
    seed = (seed < 0 && seed != INT32_MIN) ? -seed : 1;
    for (int32_t j = kShuffleTableSize + kShuffleDiscardedSteps - 1; j >= 0; --j) {
      seed = minStdStep(seed);
      if (j < kShuffleTableSize) {
        gen.shuffleTable[j] = seed;
      }
    }
    gen.shuffleWord = gen.shuffleTable[0];
  }
  seed = minStdStep(seed);
  const int32_t slot = gen.shuffleWord / kShuffleDivisor;
  gen.shuffleWord = gen.shuffleTable[slot];
  gen.shuffleTable[slot] = seed;
  return gen.shuffleWord;
}

}  // namespace engines

RandomGenerator* createGenerator(uint32_t seed) {
  // The record is plain data, so the zero-filled block is a valid all-zero record.
  auto* gen = static_cast<RandomGenerator*>(std::calloc(1, sizeof(RandomGenerator)));
  if (gen == nullptr) {
    throw std::bad_alloc();
  }
  gen->uniformSeed = -1;
  gen->integerSeed = -1;
  gen->shuffleWord = 0;
  gen->kind = kRanrotB;
  gen->hasSpareGaussian = 0;
  engines::seedRanrot(*gen, seed);
  // Two discarded draws through the ordinary dispatch complete the warm-up.
  nextUniform(gen);
  nextRandomInt(gen);
  return gen;
}

void destroyGenerator(RandomGenerator* gen) {
  std::free(gen);
}

int32_t nextRandomInt(RandomGenerator* gen) {
  switch (gen->kind) {
    case kMinStdShuffle:
      return engines::minStdShuffleDraw(*gen, gen->integerSeed);
    case kRanrotB:
      return static_cast<int32_t>(engines::ranrotStep(*gen));
  }
  return 0;
}

float nextUniform(RandomGenerator* gen) {
  switch (gen->kind) {
    case kMinStdShuffle:
      return minStdUniform(*gen);
    case kRanrotB:
      return ranrotUniform(*gen);
  }
  return 0.0f;
}

double nextGaussian(RandomGenerator* gen) {
  if (gen->hasSpareGaussian != 0) {
    gen->hasSpareGaussian = 0;
    return gen->spareGaussian;
  }
  double x1 = 0.0;
  double x2 = 0.0;
  double rsq = 0.0;
  do {
    x1 = 2.0 * static_cast<double>(nextUniform(gen)) - 1.0;
    x2 = 2.0 * static_cast<double>(nextUniform(gen)) - 1.0;
    rsq = x2 * x2 + x1 * x1;
  } while (rsq >= 1.0 || rsq == 0.0);
  const double fac = std::sqrt(-2.0 * std::log(rsq) / rsq);
  // The value from the first uniform of the pair is the one kept for the next call.
  gen->spareGaussian = x1 * fac;
  gen->hasSpareGaussian = 1;
  return x2 * fac;
}

uint32_t seedFromRand() {
  // Two separate statements fix the order of the rand() calls.
  const auto r1 = static_cast<uint32_t>(std::rand());
  const auto r2 = static_cast<uint32_t>(std::rand());
  return r1 ^ (r2 << 31);
}

}  // namespace aor
