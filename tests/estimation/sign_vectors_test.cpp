/*
 * Checks the chain that turns a seed into two vectors of +1 and -1: generator draws become eight
 * coefficients, four for each vector's cubic hash, and an odd hash gives +1, an even one -1. The
 * steps are first pinned to known numbers one at a time; later tests then build their expected
 * values from the lower functions, so one failure low in the chain can show up in several tests.
 * The last test also relies on the process-wide state of rand(), which it seeds itself.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "driver/run_parameters.h"
#include "driver/work_arrays.h"
#include "estimation/sign_vectors.h"
#include "random/random_generator.h"

namespace aor {
namespace {

// Shifted in 64 bits, since 2^31 is one past the largest int32_t.
constexpr int64_t kTwoTo31 = int64_t{1} << 31;

TEST(MersenneFold, AddsHighPartToLowPartModulo2To31) {
  struct Case {
    int64_t z;
    int64_t expected;
  };
  // With z = h * 2^31 + l, the result is l + h cut to 31 bits: 3 * 2^31 + 10 gives 10 + 3 = 13.
  const Case cases[] = {
      {0, 0},
      {5, 5},
      {kTwoTo31 - 1, kTwoTo31 - 1},  // an exact remainder would be 0
      {kTwoTo31, 1},
      {kTwoTo31 + 5, 6},
      {(int64_t{1} << 32) - 1, 0},  // l + h = 2^31 wraps to 0, one below the remainder 1
      {int64_t{3} * kTwoTo31 + 10, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mersenneFold(c.z), c.expected) << "z = " << c.z;
  }
}

TEST(CubicHash, FirstCoefficientMultipliesTheCube) {
  struct Case {
    int64_t x, a, b, c, d;
    int64_t expected;
  };
  // Unequal a and b expose a swap: at x = 2, a = 2 and b = 1 give 2 * 8 + 1 * 4 = 20, while the
  // reverse gives 16.
  const Case cases[] = {
      {2, 2, 1, 0, 0, 20}, {2, 1, 2, 0, 0, 16}, {2, 0, 0, 1, 0, 2},
      {2, 0, 0, 0, 9, 9},  {3, 1, 1, 1, 1, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cubicHash(c.x, c.a, c.b, c.c, c.d), c.expected)
        << c.x << ": " << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

struct HashCase {
  const char* name;
  SignCoefficients coefficients;
  // Must lie in 1 .. kPointCount, because argument - 1 indexes the sign vectors.
  int32_t argument;  // point index + 1
  int64_t hashA;
  int64_t hashB;
  int32_t signA;
  int32_t signB;
};

const HashCase kHashCases[] = {
    {"fold keeps 2^31 - 1", {0, 2147483647, 0, 0, 0, 0, 0, 0}, 1, 2147483647, 0, 1, -1},
    {"small coefficients, argument 1", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 10, 26, -1, -1},
    {"small coefficients, argument 2", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 30, 90, -1, -1},
    {"small coefficients, argument 3", {1, 2, 3, 4, 5, 6, 7, 8}, 3, 76, 236, -1, -1},
    {"unreduced 2^31, first point",
     {123456789, 2147483648, 987654321, 5, 42, 2147483647, 1000000007, 77},
     1,
     1111111116,
     1000000126,
     -1,
     -1},
    {"unreduced 2^31, last point",
     {123456789, 2147483648, 987654321, 5, 42, 2147483647, 1000000007, 77},
     10000,
     1110365062,
     1121242351,
     -1,
     1},
};

TEST(HashSignVectors, KnownHashesAndSigns) {
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.name);
    const SignCoefficients& k = c.coefficients;
    // The square's coefficient is stored before the cube's, hence k[1] ahead of k[0]. For 1, 2, 3,
    // 4 at argument 2: 2 * 8 + 1 * 4 + 3 * 2 + 4 = 30, which is even, so the sign is -1.
    EXPECT_EQ(cubicHash(c.argument, k[1], k[0], k[2], k[3]), c.hashA);
    EXPECT_EQ(cubicHash(c.argument, k[5], k[4], k[6], k[7]), c.hashB);

    SignVectors signs(kPointCount);
    hashSignVectors(k, signs);
    const auto point = static_cast<std::size_t>(c.argument - 1);
    EXPECT_EQ(signs.a[point], c.signA);
    EXPECT_EQ(signs.b[point], c.signB);
  }
}

TEST(HashSignVectors, AllZeroCoefficientsGiveAllMinusOne) {
  SignVectors signs(kPointCount);
  hashSignVectors(SignCoefficients{}, signs);
  for (std::size_t p = 0; p < signs.a.size(); ++p) {
    ASSERT_EQ(signs.a[p], -1) << p;
    ASSERT_EQ(signs.b[p], -1) << p;
  }
}

TEST(HashSignVectors, OnlyTheConstantTermsGiveConstantSigns) {
  // An odd constant for A and an even one for B: both vectors are uniform, so a swap of
  // the two coefficient sets or of the vectors shows up.
  SignVectors signs(kPointCount);
  hashSignVectors(SignCoefficients{0, 0, 0, 7, 0, 0, 0, 8}, signs);
  for (std::size_t p = 0; p < signs.a.size(); ++p) {
    ASSERT_EQ(signs.a[p], 1) << p;
    ASSERT_EQ(signs.b[p], -1) << p;
  }
}

TEST(HashSignVectors, PointIsHashedAtIndexPlusOne) {
  // Linear term 1 only: hash(x) = x, so point p is +1 exactly when p + 1 is odd.
  SignVectors signs(6);
  hashSignVectors(SignCoefficients{0, 0, 1, 0, 0, 0, 1, 0}, signs);
  const int32_t expected[6] = {1, -1, 1, -1, 1, -1};
  for (std::size_t p = 0; p < 6; ++p) {
    EXPECT_EQ(signs.a[p], expected[p]) << p;
    EXPECT_EQ(signs.b[p], expected[p]) << p;
  }
}

TEST(HashSignVectors, OverwritesEveryEntry) {
  SignVectors signs(kPointCount);
  for (std::size_t p = 0; p < signs.a.size(); ++p) {
    // Neither 0 nor 5 is a valid sign, so an entry left unwritten fails the checks below.
    signs.a[p] = 0;
    signs.b[p] = 5;
  }
  hashSignVectors(SignCoefficients{11, 22, 33, 44, 55, 66, 77, 88}, signs);
  for (std::size_t p = 0; p < signs.a.size(); ++p) {
    ASSERT_TRUE(signs.a[p] == 1 || signs.a[p] == -1) << p;
    ASSERT_TRUE(signs.b[p] == 1 || signs.b[p] == -1) << p;
  }
}

// Negating the smallest int32_t would overflow in 32 bits, so the magnitude is 64 bits wide and
// coefficients range from 0 to 2^31 inclusive.
TEST(CoefficientFromDraw, MagnitudeInSixtyFourBits) {
  struct Case {
    int32_t draw;
    int64_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {5, 5},
      {-5, 5},
      {std::numeric_limits<int32_t>::max(), 2147483647},
      {-2147483647, 2147483647},
      {std::numeric_limits<int32_t>::min(), kTwoTo31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coefficientFromDraw(c.draw), c.expected) << c.draw;
  }
}

TEST(DrawSignCoefficients, FirstCoefficientsForKnownSeeds) {
  struct Case {
    uint32_t seed;
    // Magnitudes of the signed draws: the word 2435768288 reads as -1859199008, so the coefficient
    // is 4294967296 - 2435768288 = 1859199008.
    int64_t first[4];
  };
  // The seed's first four RANROT-B words; those at or above 2^31 are negative draws.
  const Case cases[] = {
      {0u, {4294967296 - 2435768288, 315657123, 1604421126, 530824342}},
      {1u,
       {4294967296 - 3679886126, 4294967296 - 3996815016, 4294967296 - 3484707325,
        4294967296 - 3707489240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const SignCoefficients coefficients = drawSignCoefficients(c.seed);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(coefficients[k], c.first[k]) << k;
    }
  }
}

TEST(DrawSignCoefficients, EightSuccessiveDrawsOfOneGenerator) {
  for (uint32_t seed : {0u, 1u, 0x80000001u, 424242u}) {
    SCOPED_TRACE(seed);
    RandomGenerator* gen = createGenerator(seed);
    SignCoefficients expected{};
    for (int64_t& c : expected) {
      // The draws must fill the array from index 0 upwards, since the position decides which hash
      // and which power a coefficient serves.
      c = coefficientFromDraw(nextRandomInt(gen));
    }
    destroyGenerator(gen);
    EXPECT_EQ(drawSignCoefficients(seed), expected);
  }
}

TEST(DrawSignVectors, UsesTwoRandValuesForTheSeed) {
  for (unsigned pin : {1u, 2u, 77u}) {
    SCOPED_TRACE(pin);
    std::srand(pin);
    // Two separate statements fix the order of the calls; the values are not interchangeable, as
    // only the second is shifted.
    const auto r1 = static_cast<uint32_t>(std::rand());
    const auto r2 = static_cast<uint32_t>(std::rand());
    const int third = std::rand();

    SignVectors expected(kPointCount);
    // The 32-bit shift keeps just the lowest bit of r2 and moves it to bit 31, so an odd r2 flips
    // the seed's top bit and an even one leaves r1 unchanged.
    hashSignVectors(drawSignCoefficients(r1 ^ (r2 << 31)), expected);

    SignVectors actual(kPointCount);
    // Restarts the sequence, so that drawSignVectors meets the same r1 and r2.
    std::srand(pin);
    drawSignVectors(actual);
    EXPECT_EQ(actual.a, expected.a);
    EXPECT_EQ(actual.b, expected.b);
    // Getting the third value next proves that exactly two were consumed; code that calls rand()
    // afterwards depends on that position.
    EXPECT_EQ(std::rand(), third);
  }
}

}  // namespace
}  // namespace aor
