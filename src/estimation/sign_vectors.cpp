#include "estimation/sign_vectors.h"

#include <cstddef>

#include "random/random_generator.h"

namespace aor {

int64_t mersenneFold(int64_t z) {
  return (z + (z >> 31)) & kMersennePrime;
}

int64_t cubicHash(int64_t x, int64_t a, int64_t b, int64_t c, int64_t d) {
  // Horner form with a fold after each step: with coefficients up to 2^31 and x up to the
  // point count every intermediate stays far below 2^63.
  return mersenneFold(mersenneFold(mersenneFold(a * x + b) * x + c) * x + d);
}

int64_t coefficientFromDraw(int32_t draw) {
  // Widening first makes the magnitude of INT32_MIN representable.
  const auto wide = static_cast<int64_t>(draw);
  return wide < 0 ? -wide : wide;
}

SignCoefficients drawSignCoefficients(uint32_t seed) {
  RandomGenerator* gen = createGenerator(seed);
  SignCoefficients coefficients{};
  for (int64_t& coefficient : coefficients) {
    coefficient = coefficientFromDraw(nextRandomInt(gen));
  }
  destroyGenerator(gen);
  return coefficients;
}

void hashSignVectors(const SignCoefficients& coefficients, SignVectors& signs) {
  const SignCoefficients& c = coefficients;
  const std::size_t count = signs.a.size();
  // Point p is hashed at p + 1, so the argument 0 (which would reduce A and B to their
  // constant terms) never occurs.
  for (std::size_t p = 0; p < count; ++p) {
    const auto x = static_cast<int64_t>(p + 1);
    const int64_t hashA = cubicHash(x, c[1], c[0], c[2], c[3]);
    const int64_t hashB = cubicHash(x, c[5], c[4], c[6], c[7]);
    signs.a[p] = (hashA & 1) != 0 ? 1 : -1;
    signs.b[p] = (hashB & 1) != 0 ? 1 : -1;
  }
}

void packHashedSigns(const SignCoefficients& coefficients, int32_t copy,
                     sketch_kernel::PointSigns* signs, int32_t pointCount) {
  // cubicHash in unsigned arithmetic. Coefficients (0 .. 2^31), fold results (0 .. 2^31 - 1)
  // and arguments (1 .. n) all fit 32 bits, so each Horner step is one 32 x 32 -> 64-bit
  // product plus a coefficient, below 2^63: for these non-negative values the arithmetic
  // shift of the fold is the logical one, and the results are those of cubicHash.
  const auto word = [](int64_t c) { return static_cast<uint32_t>(c); };
  const uint32_t a3 = word(coefficients[1]), a2 = word(coefficients[0]);
  const uint32_t a1 = word(coefficients[2]), a0 = word(coefficients[3]);
  const uint32_t b3 = word(coefficients[5]), b2 = word(coefficients[4]);
  const uint32_t b1 = word(coefficients[6]), b0 = word(coefficients[7]);
  const auto fold = [](uint64_t z) {
    return static_cast<uint32_t>((z + (z >> 31)) & static_cast<uint64_t>(kMersennePrime));
  };
  const auto hash = [&fold](uint32_t x, uint32_t c3, uint32_t c2, uint32_t c1, uint32_t c0) {
    const uint64_t wide = x;
    const uint32_t h2 = fold(c3 * wide + c2);
    const uint32_t h1 = fold(h2 * wide + c1);
    return fold(h1 * wide + c0);
  };
  const auto bit = static_cast<uint16_t>(1U << static_cast<uint32_t>(copy));
  for (int32_t p = 0; p < pointCount; ++p) {
    // Point p is hashed at p + 1; an even hash gives the sign -1, an odd one +1.
    const auto x = static_cast<uint32_t>(p) + 1U;
    const uint32_t hashA = hash(x, a3, a2, a1, a0);
    const uint32_t hashB = hash(x, b3, b2, b1, b0);
    sketch_kernel::PointSigns& s = signs[p];
    s.a = static_cast<uint16_t>(s.a | ((hashA & 1U) == 0 ? bit : 0U));
    s.negatedB = static_cast<uint16_t>(s.negatedB | ((hashB & 1U) != 0 ? bit : 0U));
  }
}

void drawSignVectors(SignVectors& signs) {
  hashSignVectors(drawSignCoefficients(seedFromRand()), signs);
}

}  // namespace aor
