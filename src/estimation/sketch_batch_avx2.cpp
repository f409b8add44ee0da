// The batch kernel for processors with AVX2: 16-bit sums of 16 copies in one 256-bit
// register, or 32-bit sums in two. Everything in this unit is compiled for AVX2 and is
// reached only through runBatchAvx2, which the dispatcher calls only when the processor has
// AVX2. The unit uses no library templates, so no AVX2 copy of a shared inline function can
// be chosen by the linker for code that runs elsewhere.
#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")

#include <immintrin.h>

#include "estimation/sketch_batch_kernel.h"

namespace aor::sketch_kernel {

namespace {

struct Avx2Int16Lanes {
  using Part = int32_t;
  using Vec = __m256i;

  [[gnu::always_inline]] static inline Vec zero() { return _mm256_setzero_si256(); }
  // The multiply below interleaves the low and high product halves within each 128-bit
  // half of the register, so lane w holds copy
  //   w for w in 0..3 and 12..15,  w + 4 for w in 4..7,  w - 4 for w in 8..11,
  // which makes the interleaved 32-bit products come out in copy order 0..15.
  [[gnu::always_inline]] static inline Vec signs(uint16_t mask) {
    const __m256i bits = _mm256_setr_epi16(
        0x0001, 0x0002, 0x0004, 0x0008, 0x0100, 0x0200, 0x0400, 0x0800, 0x0010, 0x0020, 0x0040,
        0x0080, 0x1000, 0x2000, 0x4000, static_cast<short>(static_cast<uint16_t>(0x8000)));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i m = _mm256_set1_epi16(static_cast<short>(mask));
    return _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_and_si256(m, bits), bits), one);
  }
  [[gnu::always_inline]] static inline Vec add(Vec x, Vec y) { return _mm256_add_epi16(x, y); }
  [[gnu::always_inline]] static inline Vec sub(Vec x, Vec y) { return _mm256_sub_epi16(x, y); }
  [[gnu::always_inline]] static inline void addProducts(int32_t* q, Vec l, Vec r) {
    const __m256i lo = _mm256_mullo_epi16(l, r);
    const __m256i hi = _mm256_mulhi_epi16(l, r);
    auto* v = reinterpret_cast<__m256i*>(q);
    _mm256_store_si256(v, _mm256_add_epi32(_mm256_load_si256(v), _mm256_unpacklo_epi16(lo, hi)));
    _mm256_store_si256(v + 1,
                       _mm256_add_epi32(_mm256_load_si256(v + 1), _mm256_unpackhi_epi16(lo, hi)));
  }
};

struct Avx2Int32Lanes {
  using Part = int32_t;
  // Copies 0..7 and 8..15, one 32-bit lane each.
  struct Vec {
    __m256i low;
    __m256i high;
  };

  [[gnu::always_inline]] static inline Vec zero() {
    return {_mm256_setzero_si256(), _mm256_setzero_si256()};
  }
  [[gnu::always_inline]] static inline Vec signs(uint16_t mask) {
    const __m256i lowBits =
        _mm256_setr_epi32(0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080);
    const __m256i highBits =
        _mm256_setr_epi32(0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i m = _mm256_set1_epi32(mask);
    return {_mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(m, lowBits), lowBits), one),
            _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(m, highBits), highBits), one)};
  }
  [[gnu::always_inline]] static inline Vec add(Vec x, Vec y) {
    return {_mm256_add_epi32(x.low, y.low), _mm256_add_epi32(x.high, y.high)};
  }
  [[gnu::always_inline]] static inline Vec sub(Vec x, Vec y) {
    return {_mm256_sub_epi32(x.low, y.low), _mm256_sub_epi32(x.high, y.high)};
  }
  // Only used while every product fits 32 bits, so the low 32 bits are the product.
  [[gnu::always_inline]] static inline void addProducts(int32_t* q, Vec l, Vec r) {
    auto* v = reinterpret_cast<__m256i*>(q);
    _mm256_store_si256(v, _mm256_add_epi32(_mm256_load_si256(v), _mm256_mullo_epi32(l.low, r.low)));
    _mm256_store_si256(
        v + 1, _mm256_add_epi32(_mm256_load_si256(v + 1), _mm256_mullo_epi32(l.high, r.high)));
  }
};

}  // namespace

void runBatchAvx2(const BatchJob& job) {
  switch (job.width) {
    case kInt16SumsInt32Products:
      runBatch<Avx2Int16Lanes>(job);
      break;
    case kInt32SumsInt32Products:
      runBatch<Avx2Int32Lanes>(job);
      break;
    case kInt32SumsInt64Products:
      runBatch<PlainLanes<int32_t, int64_t>>(job);
      break;
  }
}

}  // namespace aor::sketch_kernel

#pragma GCC pop_options

#endif  // defined(__x86_64__)
