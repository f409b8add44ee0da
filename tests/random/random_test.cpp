#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/run_parameters.h"
#include "driver/work_arrays.h"
#include "random/generator_engines.h"
#include "random/projections.h"
#include "random/random_generator.h"

namespace aor {
namespace {

constexpr int64_t kModulus = 2147483647;
constexpr float kLargestMinStdUniform = 1.0f - 0x1p-23f;

uint32_t rotl(uint32_t w, int s) {
  return (w << s) | (w >> (32 - s));
}
uint32_t rotr(uint32_t w, int s) {
  return (w >> s) | (w << (32 - s));
}

// A generator that is freed when the test ends, whichever assertion fails.
struct OwnedGenerator {
  RandomGenerator* gen;
  explicit OwnedGenerator(uint32_t seed) : gen(createGenerator(seed)) {}
  ~OwnedGenerator() { destroyGenerator(gen); }
  OwnedGenerator(const OwnedGenerator&) = delete;
  OwnedGenerator& operator=(const OwnedGenerator&) = delete;
  RandomGenerator* operator->() const { return gen; }
};

// A record in the state that createGenerator leaves the minimal-standard engine in.
RandomGenerator freshMinStdRecord() {
  RandomGenerator gen{};
  gen.kind = kMinStdShuffle;
  gen.uniformSeed = -1;
  gen.integerSeed = -1;
  return gen;
}

// Arranges the RANROT-B words so that the next steps produce exactly `words`. Step k
// replaces position replaceIndex - k and reads position lagIndex - k; for up to seven steps
// none of those lag positions has been rewritten yet, so zero replaced words and lag words
// rotated right by 5 make each step yield its target.
void forceNextWords(RandomGenerator& gen, const std::vector<uint32_t>& words) {
  ASSERT_LE(words.size(), 7u);
  for (uint32_t& w : gen.ranrotWords) {
    w = 0;
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    const auto shift = static_cast<int32_t>(k);
    const int32_t lag = ((gen.lagIndex - shift) % 17 + 17) % 17;
    gen.ranrotWords[lag] = rotr(words[k], 5);
  }
}

double element(const ProjectionMatrix& m, int32_t r, int32_t c) {
  return m.values[static_cast<std::size_t>(r) * static_cast<std::size_t>(m.cols) +
                  static_cast<std::size_t>(c)];
}

int64_t mulMod(int64_t a, int64_t b) {
  return (a * b) % kModulus;
}

int64_t powMod(int64_t base, int exponent) {
  int64_t result = 1;
  for (int i = 0; i < exponent; ++i) {
    result = mulMod(result, base);
  }
  return result;
}

// ---- RANROT-B seeding and steps ----

TEST(RanrotSeeding, InitialWordsFollowRotateAndAdd) {
  struct Case {
    uint32_t seed;
    uint32_t firstWords[5];
  };
  const Case cases[] = {
      {0u, {0u, 97u, 3201u, 102529u, 3281025u}},
      // rotate-left of all ones is all ones, and the addition wraps modulo 2^32.
      {0xFFFFFFFFu, {0xFFFFFFFFu, 96u, 3169u, 101505u, 3248257u}},
      // Bit 31 rotates into bit 4.
      {0x80000000u,
       {0x80000000u, 16u + 97u, 113u * 32u + 97u, 3713u * 32u + 97u, 118913u * 32u + 97u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    RandomGenerator gen{};
    engines::loadRanrotWords(gen, c.seed);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(gen.ranrotWords[i], c.firstWords[i]) << "word " << i;
    }
    EXPECT_EQ(gen.replaceIndex, 0);
    EXPECT_EQ(gen.lagIndex, 10);
  }
}

TEST(RanrotSeeding, CreationRunsThreeHundredTwoStepsFromTheInitialWords) {
  for (uint32_t seed : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
    SCOPED_TRACE(seed);
    RandomGenerator manual{};
    engines::loadRanrotWords(manual, seed);
    for (int i = 0; i < 302; ++i) {
      engines::ranrotStep(manual);
    }
    OwnedGenerator created(seed);
    EXPECT_EQ(std::memcmp(manual.ranrotWords, created->ranrotWords, sizeof manual.ranrotWords), 0);
    EXPECT_EQ(created->replaceIndex, 4);
    EXPECT_EQ(created->lagIndex, 14);
  }
}

TEST(CreateGenerator, SetsEveryOtherFieldToItsStartValue) {
  for (uint32_t seed : {0u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    OwnedGenerator gen(seed);
    EXPECT_EQ(gen->kind, kRanrotB);
    EXPECT_EQ(gen->scale, 0x1p-32f);
    EXPECT_EQ(gen->uniformSeed, -1);
    EXPECT_EQ(gen->integerSeed, -1);
    EXPECT_EQ(gen->shuffleWord, 0);
    for (int32_t word : gen->shuffleTable) {
      EXPECT_EQ(word, 0);
    }
    EXPECT_EQ(gen->hasSpareGaussian, 0);
    EXPECT_EQ(gen->spareGaussian, 0.0);
  }
}

TEST(RanrotDraws, FirstIntegerWordsForKnownSeeds) {
  struct Case {
    uint32_t seed;
    uint32_t words[4];
  };
  const Case cases[] = {
      {0u, {2435768288u, 315657123u, 1604421126u, 530824342u}},
      {1u, {3679886126u, 3996815016u, 3484707325u, 3707489240u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    OwnedGenerator gen(c.seed);
    for (uint32_t expected : c.words) {
      EXPECT_EQ(static_cast<uint32_t>(nextRandomInt(gen.gen)), expected);
    }
  }
}

TEST(RanrotDraws, IntegerDrawIsTheWordReadAsTwosComplement) {
  OwnedGenerator gen(0);
  EXPECT_EQ(nextRandomInt(gen.gen), -1859199008);
}

TEST(RanrotDraws, WordsObeyTheLaggedRecurrenceAcrossIndexWraps) {
  OwnedGenerator gen(12345);
  std::vector<uint32_t> x;
  x.reserve(200);
  for (int i = 0; i < 200; ++i) {
    x.push_back(static_cast<uint32_t>(nextRandomInt(gen.gen)));
  }
  for (std::size_t n = 17; n < x.size(); ++n) {
    ASSERT_EQ(x[n], rotl(x[n - 10], 5) + rotl(x[n - 17], 3)) << "draw " << n;
  }
  EXPECT_EQ((gen->replaceIndex + 10) % 17, gen->lagIndex);
}

TEST(RanrotDraws, SeedsDifferingOnlyInBit31GiveDifferentSequences) {
  for (uint32_t low : {0u, 1u, 0x12345678u}) {
    SCOPED_TRACE(low);
    OwnedGenerator a(low);
    OwnedGenerator b(low | 0x80000000u);
    int equalDraws = 0;
    for (int i = 0; i < 4; ++i) {
      equalDraws += nextRandomInt(a.gen) == nextRandomInt(b.gen) ? 1 : 0;
    }
    EXPECT_EQ(equalDraws, 0);
  }
}

TEST(RanrotDraws, UniformIsTheWordScaledAndRoundedToSinglePrecision) {
  struct Case {
    uint32_t word;
    float expected;
  };
  const Case cases[] = {
      {0u, 0.0f},
      {1u, 0x1p-32f},
      {0x80000000u, 0.5f},
      // 1 - 129 * 2^-32 lies just below the midpoint between 1 - 2^-24 and 1.
      {0xFFFFFF7Fu, 1.0f - 0x1p-24f},
      // The midpoint itself rounds to the even neighbour, 1.0.
      {0xFFFFFF80u, 1.0f},
      {0xFFFFFFFFu, 1.0f},
      // 2^24 + 1 words of 2^-32 need 25 significant bits: the tie goes to even.
      {0x01000001u, 0x1p-8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    OwnedGenerator gen(0);
    forceNextWords(*gen.gen, {c.word});
    EXPECT_EQ(nextUniform(gen.gen), c.expected);
  }
}

TEST(GeneratorDispatch, UnknownKindReturnsZeroAndLeavesRecordUnchanged) {
  for (int32_t kind : {0, 3, -1}) {
    SCOPED_TRACE(kind);
    OwnedGenerator gen(99);
    gen->kind = static_cast<GeneratorKind>(kind);
    // The record's bytes, padding included: nothing may be written to it.
    std::array<unsigned char, sizeof(RandomGenerator)> before{};
    std::memcpy(before.data(), gen.gen, before.size());
    EXPECT_EQ(nextRandomInt(gen.gen), 0);
    EXPECT_EQ(nextUniform(gen.gen), 0.0f);
    std::array<unsigned char, sizeof(RandomGenerator)> after{};
    std::memcpy(after.data(), gen.gen, after.size());
    EXPECT_EQ(before, after);
  }
}

// ---- Minimal-standard engine ----

TEST(MinStdStep, MatchesDirectModularProduct) {
  for (int32_t s : {1, 2, 16807, 127772, 127773, 127774, 1043618065, 2147483645, 2147483646}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(engines::minStdStep(s), mulMod(16807, s));
  }
}

TEST(MinStdStep, TenThousandStepsFromOneReachTheKnownValue) {
  int32_t s = 1;
  for (int i = 0; i < 10000; ++i) {
    s = engines::minStdStep(s);
  }
  EXPECT_EQ(s, 1043618065);
}

TEST(MinStdDraws, FirstIntegerDrawFromTheInitialState) {
  RandomGenerator gen = freshMinStdRecord();
  EXPECT_EQ(nextRandomInt(&gen), 893351816);
  EXPECT_EQ(gen.uniformSeed, -1);
}

TEST(MinStdDraws, FirstUniformDrawFromTheInitialState) {
  RandomGenerator gen = freshMinStdRecord();
  EXPECT_EQ(nextUniform(&gen), 0.4159993529319763f);
  EXPECT_EQ(gen.integerSeed, -1);
}

TEST(MinStdDraws, UninitialisedInstanceRebuildsTheSharedTable) {
  // The integer draw sets the table up, but the uniform instance still holds -1 and starts
  // over from seed 1, so it sees the same first word.
  RandomGenerator gen = freshMinStdRecord();
  EXPECT_EQ(nextRandomInt(&gen), 893351816);
  EXPECT_EQ(nextUniform(&gen), 0.4159993529319763f);
  EXPECT_EQ(gen.uniformSeed, gen.integerSeed);
}

TEST(MinStdDraws, InitialisationStartSeed) {
  // Zero, a positive seed met with no table, and INT32_MIN (whose negation overflows) all
  // become 1; a negative seed is negated.
  struct Case {
    int32_t seed;
    int64_t startSeed;
  };
  const Case cases[] = {
      {0, 1},  {12345, 1},      {2147483646, 1},           {std::numeric_limits<int32_t>::min(), 1},
      {-1, 1}, {-12345, 12345}, {-2147483646, 2147483646},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    RandomGenerator gen = freshMinStdRecord();
    gen.integerSeed = c.seed;
    const int32_t drawn = nextRandomInt(&gen);

    // The table holds the 9th to 40th successors of the start seed, slot 31 first; the
    // draw's own step is the 41st and is stored in the slot picked by the 40th.
    const int64_t picker = mulMod(powMod(16807, 40), c.startSeed);
    const auto slot = static_cast<int32_t>(picker / 67108864);
    EXPECT_EQ(drawn, mulMod(powMod(16807, 40 - slot), c.startSeed));
    EXPECT_EQ(gen.integerSeed, mulMod(powMod(16807, 41), c.startSeed));
    EXPECT_EQ(gen.shuffleTable[slot], gen.integerSeed);
    EXPECT_EQ(gen.shuffleWord, drawn);
    for (int32_t j = 0; j < 32; ++j) {
      if (j != slot) {
        EXPECT_EQ(gen.shuffleTable[j], mulMod(powMod(16807, 40 - j), c.startSeed)) << j;
      }
    }
  }
}

TEST(MinStdDraws, PositiveSeedIsKeptOnceTheTableExists) {
  RandomGenerator gen = freshMinStdRecord();
  gen.integerSeed = 5;
  gen.shuffleWord = 3 * 67108864 + 17;
  gen.shuffleTable[3] = 777;
  EXPECT_EQ(nextRandomInt(&gen), 777);
  EXPECT_EQ(gen.integerSeed, 5 * 16807);
  EXPECT_EQ(gen.shuffleTable[3], 5 * 16807);
}

TEST(MinStdDraws, UniformMapsTableWordsIntoTheOpenInterval) {
  struct Case {
    int32_t word;
    float expected;
  };
  const Case cases[] = {
      {1, 4.656612875245797e-10f},
      {1073741824, 0.5f},
      // Rounds to 1 - 2^-24, above the cap.
      {2147483547, kLargestMinStdUniform},
      // Rounds to 1.0f, which the uniform draw never returns.
      {2147483646, kLargestMinStdUniform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    RandomGenerator gen = freshMinStdRecord();
    gen.uniformSeed = 5;
    gen.shuffleWord = 1;  // picks slot 0
    gen.shuffleTable[0] = c.word;
    EXPECT_EQ(nextUniform(&gen), c.expected);
  }
}

TEST(MinStdDraws, UniformStaysWithinRangeOverManyDraws) {
  RandomGenerator gen = freshMinStdRecord();
  for (int i = 0; i < 100000; ++i) {
    const float u = nextUniform(&gen);
    ASSERT_GT(u, 0.0f);
    ASSERT_LE(u, kLargestMinStdUniform);
  }
}

// ---- Gaussian draws ----

// The draws are part of the results to the last bit: expected values are exact (hex floats
// where the decimal form would be long), never compared with a tolerance.
constexpr double kForcedPairDraw = 0x1.5d3c33f332f3dp-1;   // 0.25 * fac for u = (0.75, 0.625)
constexpr double kForcedPairSpare = 0x1.5d3c33f332f3dp+0;  // 0.5 * fac

TEST(Gaussian, FirstFourDrawsForKnownSeeds) {
  struct Case {
    uint32_t seed;
    double values[4];
  };
  const Case cases[] = {
      // -0.756845530140, 0.119108966966, -0.910180925429, -0.305744788357
      {0u,
       {-0x1.838141e025f7ap-1, 0x1.e7decddc7841cp-4, -0x1.d2033bf852d62p-1, -0x1.3915296baa08ap-2}},
      // 0.319125051728, 0.273551304751, 1.69256186111, -1.90539752333
      {1u,
       {0x1.46c8b7b2061e9p-2, 0x1.181dd54eba4ep-2, 0x1.b14bbbefed14fp+0, -0x1.e7c821d095228p+0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    OwnedGenerator gen(c.seed);
    for (double expected : c.values) {
      EXPECT_EQ(nextGaussian(gen.gen), expected);
    }
  }
}

TEST(Gaussian, SecondUniformIsReturnedAndFirstIsCached) {
  OwnedGenerator gen(0);
  // u1 = 0.75 and u2 = 0.625: x1 = 0.5, x2 = 0.25, rsq = 0.3125.
  forceNextWords(*gen.gen, {0xC0000000u, 0xA0000000u});
  const int32_t replaceBefore = gen->replaceIndex;
  EXPECT_EQ(nextGaussian(gen.gen), kForcedPairDraw);
  EXPECT_EQ(gen->hasSpareGaussian, 1);
  EXPECT_EQ(gen->spareGaussian, kForcedPairSpare);
  EXPECT_EQ((replaceBefore - gen->replaceIndex + 17) % 17, 2);
}

TEST(Gaussian, CachedValueIsReturnedWithoutDrawing) {
  OwnedGenerator gen(1);
  nextGaussian(gen.gen);
  ASSERT_EQ(gen->hasSpareGaussian, 1);
  const double cached = gen->spareGaussian;
  RandomGenerator before;
  std::memcpy(&before, gen.gen, sizeof before);
  EXPECT_EQ(nextGaussian(gen.gen), cached);
  EXPECT_EQ(gen->hasSpareGaussian, 0);
  EXPECT_EQ(std::memcmp(before.ranrotWords, gen->ranrotWords, sizeof before.ranrotWords), 0);
  EXPECT_EQ(gen->replaceIndex, before.replaceIndex);
}

TEST(Gaussian, CacheIsEmptyAfterEvenAndFullAfterOddCallCounts) {
  OwnedGenerator gen(3);
  for (int call = 1; call <= 9; ++call) {
    nextGaussian(gen.gen);
    EXPECT_EQ(gen->hasSpareGaussian, call % 2) << "after call " << call;
  }
}

TEST(Gaussian, RejectedPairsAreDiscardedWhole) {
  const uint32_t accepted1 = 0xC0000000u;  // 0.75
  const uint32_t accepted2 = 0xA0000000u;  // 0.625
  struct Case {
    const char* why;
    uint32_t first;
    uint32_t second;
  };
  const Case cases[] = {
      {"u1 = 0.0 gives x1 = -1", 0u, 0x40000000u},
      {"u1 = 1.0 gives x1 = 1", 0xFFFFFFFFu, 0x40000000u},
      {"u2 = 1.0 gives x2 = 1", 0x40000000u, 0xFFFFFF80u},
      {"two halves give rsq = 0", 0x80000000u, 0x80000000u},
      {"x1 = x2 = 0.75 lies outside the unit circle", 0xE0000000u, 0xE0000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OwnedGenerator gen(0);
    forceNextWords(*gen.gen, {c.first, c.second, accepted1, accepted2});
    const int32_t replaceBefore = gen->replaceIndex;
    EXPECT_EQ(nextGaussian(gen.gen), kForcedPairDraw);
    EXPECT_EQ(gen->spareGaussian, kForcedPairSpare);
    EXPECT_EQ((replaceBefore - gen->replaceIndex + 17) % 17, 4);
  }
}

// ---- Projection vectors ----

TEST(Projections, FillFollowsStorageOrderFromOneGenerator) {
  ProjectionMatrix projections(kProjectionCount, kDimension);
  std::fill(projections.values.begin(), projections.values.end(),
            std::numeric_limits<double>::quiet_NaN());
  fillProjectionsFromSeed(projections, 0);

  const double seedZero[4] = {-0x1.838141e025f7ap-1, 0x1.e7decddc7841cp-4, -0x1.d2033bf852d62p-1,
                              -0x1.3915296baa08ap-2};
  for (int32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(element(projections, 0, c), seedZero[c]);
  }

  OwnedGenerator gen(0);
  for (int32_t r = 0; r < projections.rows; ++r) {
    for (int32_t c = 0; c < projections.cols; c += 2) {
      ASSERT_EQ(element(projections, r, c), nextGaussian(gen.gen)) << r << "," << c;
      // The odd column holds the value cached by the draw of the even one.
      ASSERT_EQ(element(projections, r, c + 1), gen->spareGaussian) << r << "," << c + 1;
      nextGaussian(gen.gen);
    }
  }
}

// FNV-1a over the bytes of every value, in storage order.
uint64_t hashOfBits(const std::vector<double>& values) {
  uint64_t hash = 0xcbf29ce484222325U;
  for (const double value : values) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    for (const unsigned char byte : bytes) {
      hash = (hash ^ byte) * 0x100000001b3U;
    }
  }
  return hash;
}

// Every bit of a whole matrix: a change in the last bit of the Gaussian transform (it moves
// about a third of the coordinates) or in the storage order changes the hash. The odd column
// count of the small shape carries the cached draw from the end of one row to the next.
TEST(Projections, WholeMatricesForFixedSeedsAreBitExact) {
  const struct {
    int32_t rows;
    int32_t cols;
    uint32_t seed;
    uint64_t hash;
  } cases[] = {
      {kProjectionCount, kDimension, 12345U, 0x9096b56766a010cbU},
      {7, 3, 4294967295U, 0xef439100b91ab0a4U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    ProjectionMatrix projections(c.rows, c.cols);
    fillProjectionsFromSeed(projections, c.seed);
    EXPECT_EQ(hashOfBits(projections.values), c.hash);
  }
}

TEST(Projections, FillProjectionsSeedsFromTwoRandValues) {
  const unsigned pin = 2024;
  std::srand(pin);
  const auto r1 = static_cast<uint32_t>(std::rand());
  const auto r2 = static_cast<uint32_t>(std::rand());
  const uint32_t seed = r1 ^ (r2 << 31);

  ProjectionMatrix expected(4, 6);
  fillProjectionsFromSeed(expected, seed);
  ProjectionMatrix actual(4, 6);
  std::srand(pin);
  fillProjections(actual);
  EXPECT_EQ(actual.values, expected.values);
}

TEST(SeedFromRand, LowBitsFromFirstValueAndBit31FromSecond) {
  bool sawBit31Set = false;
  bool sawBit31Clear = false;
  for (unsigned pin = 1; pin <= 64 && !(sawBit31Set && sawBit31Clear); ++pin) {
    SCOPED_TRACE(pin);
    std::srand(pin);
    const auto r1 = static_cast<uint32_t>(std::rand());
    const auto r2 = static_cast<uint32_t>(std::rand());
    const auto third = std::rand();
    std::srand(pin);
    const uint32_t seed = seedFromRand();
    EXPECT_EQ(seed & 0x7FFFFFFFu, r1);
    EXPECT_EQ(seed >> 31, r2 & 1u);
    EXPECT_EQ(std::rand(), third) << "exactly two values are taken";
    (((seed >> 31) != 0) ? sawBit31Set : sawBit31Clear) = true;
  }
  EXPECT_TRUE(sawBit31Set);
  EXPECT_TRUE(sawBit31Clear);
}

}  // namespace
}  // namespace aor
