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

void drawSignVectors(SignVectors& signs) {
  hashSignVectors(drawSignCoefficients(seedFromRand()), signs);
}

}  // namespace aor
