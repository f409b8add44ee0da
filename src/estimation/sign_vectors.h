// Four-wise independent sign vectors from a cubic hash modulo the Mersenne prime 2^31 - 1.
#pragma once

#include <array>
#include <cstdint>

#include "driver/work_arrays.h"
#include "estimation/sketch_batch_job.h"

namespace aor {

inline constexpr int64_t kMersennePrime = 2147483647;

// (z + (z >> 31)) & (2^31 - 1), arithmetic shift. Not an exact remainder: for
// z = h * 2^31 + l it gives (l + h) mod 2^31.
int64_t mersenneFold(int64_t z);

// fold(fold(fold(a*x + b)*x + c)*x + d).
int64_t cubicHash(int64_t x, int64_t a, int64_t b, int64_t c, int64_t d);

// c0..c7 in draw order, each |nextRandomInt| widened to 64 bits (0..2^31).
// c0..c3 belong to A (roles: cubic c1, square c0, linear c2, constant c3),
// c4..c7 to B (cubic c5, square c4, linear c6, constant c7).
using SignCoefficients = std::array<int64_t, 8>;

// A nextRandomInt draw widened to 64 bits and made non-negative: 0..2^31, where INT32_MIN
// gives 2^31.
int64_t coefficientFromDraw(int32_t draw);

// Creates a generator from `seed`, takes eight nextRandomInt draws, destroys it.
SignCoefficients drawSignCoefficients(uint32_t seed);

// Rewrites every entry of both vectors (their size is the point count): point p is hashed
// at p + 1, and the sign is +1 for an odd hash, -1 for an even one.
void hashSignVectors(const SignCoefficients& coefficients, SignVectors& signs);

// The same signs packed for the batch kernel: sets bit `copy` of signs[p].a and
// signs[p].negatedB (p < pointCount) from that copy's signs of point p, the A bit for
// A = -1, the -B bit for B = +1.
void packHashedSigns(const SignCoefficients& coefficients, int32_t copy,
                     sketch_kernel::PointSigns* signs, int32_t pointCount);

// seedFromRand, drawSignCoefficients, hashSignVectors.
void drawSignVectors(SignVectors& signs);

}  // namespace aor
