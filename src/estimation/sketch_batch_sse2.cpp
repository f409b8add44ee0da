// The batch kernel for the x86-64 baseline (SSE2): 16-bit sums of 16 copies in two 128-bit
// registers.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "estimation/sketch_batch_kernel.h"

namespace aor::sketch_kernel {

namespace {

struct Sse2Int16Lanes {
  using Part = int32_t;
  // Copies 0..7 and 8..15, one 16-bit lane each.
  struct Vec {
    __m128i low;
    __m128i high;
  };

  [[gnu::always_inline]] static inline Vec zero() {
    return {_mm_setzero_si128(), _mm_setzero_si128()};
  }
  // Lane c: -1 where bit c of the mask is set, +1 elsewhere (compare, then OR with 1).
  [[gnu::always_inline]] static inline Vec signs(uint16_t mask) {
    const __m128i lowBits =
        _mm_setr_epi16(0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080);
    const __m128i highBits = _mm_setr_epi16(0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000,
                                            static_cast<short>(static_cast<uint16_t>(0x8000)));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i m = _mm_set1_epi16(static_cast<short>(mask));
    return {_mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(m, lowBits), lowBits), one),
            _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(m, highBits), highBits), one)};
  }
  [[gnu::always_inline]] static inline Vec add(Vec x, Vec y) {
    return {_mm_add_epi16(x.low, y.low), _mm_add_epi16(x.high, y.high)};
  }
  [[gnu::always_inline]] static inline Vec sub(Vec x, Vec y) {
    return {_mm_sub_epi16(x.low, y.low), _mm_sub_epi16(x.high, y.high)};
  }
  // The full 32-bit products from their low and high 16-bit halves, interleaved back in copy
  // order.
  [[gnu::always_inline]] static inline void addHalf(int32_t* q, __m128i l, __m128i r) {
    const __m128i lo = _mm_mullo_epi16(l, r);
    const __m128i hi = _mm_mulhi_epi16(l, r);
    auto* v = reinterpret_cast<__m128i*>(q);
    _mm_store_si128(v, _mm_add_epi32(_mm_load_si128(v), _mm_unpacklo_epi16(lo, hi)));
    _mm_store_si128(v + 1, _mm_add_epi32(_mm_load_si128(v + 1), _mm_unpackhi_epi16(lo, hi)));
  }
  [[gnu::always_inline]] static inline void addProducts(int32_t* q, Vec l, Vec r) {
    addHalf(q, l.low, r.low);
    addHalf(q + 8, l.high, r.high);
  }
};

}  // namespace

void runBatchSse2(const BatchJob& job) {
  switch (job.width) {
    case kInt16SumsInt32Products:
      runBatch<Sse2Int16Lanes>(job);
      break;
    case kInt32SumsInt32Products:
      runBatch<PlainLanes<int32_t, int32_t>>(job);
      break;
    case kInt32SumsInt64Products:
      runBatch<PlainLanes<int32_t, int64_t>>(job);
      break;
  }
}

}  // namespace aor::sketch_kernel

#endif  // defined(__x86_64__)
