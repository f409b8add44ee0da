// The batch kernel for the x86-64 baseline (SSE2): 16-bit sums of 16 copies in four 128-bit
// registers.
#if defined(__x86_64__)

#include <emmintrin.h>

#define AOR_SKETCH_KERNEL_UNIT sse2
#include "estimation/sketch_batch_kernel.h"

namespace aor::sketch_kernel::sse2 {

namespace {

// 16-bit sums kept in pairs: the 32-bit lane i of register j holds L (low half) and R' (high
// half) of copy 4j + i. One add advances both sums of a pair, and one multiply-add of the
// pairs (L(k), R'(k)) and (R'(k-1), 0) gives the 32-bit product L(k) * R(k), in copy order.
struct Sse2Int16Lanes {
  using Part = int32_t;
  static constexpr int32_t kFirstCopy = 0;
  static constexpr int32_t kCopies = kBatchCopies;
  struct Pairs {
    __m128i v[4];
  };
  using Totals = Pairs;
  using State = Pairs;

  // The pairs (A, -B) of one point's signs: the 16-bit lanes of the broadcast word alternate
  // between the A mask and the -B mask; lanes 2i, 2i + 1 of register j test bit 4j + i.
  [[gnu::always_inline]] static inline Pairs expand(PointSigns s) {
    uint32_t word = 0;
    __builtin_memcpy(&word, &s, sizeof word);
    const __m128i m = _mm_set1_epi32(static_cast<int>(word));
    const __m128i one = _mm_set1_epi16(1);
    Pairs x;
    for (int32_t j = 0; j < 4; ++j) {
      const auto bit = [j](int32_t i) {
        return static_cast<short>(static_cast<uint16_t>(1U << static_cast<uint32_t>(4 * j + i)));
      };
      const __m128i bits =
          _mm_setr_epi16(bit(0), bit(0), bit(1), bit(1), bit(2), bit(2), bit(3), bit(3));
      x.v[j] = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(m, bits), bits), one);
    }
    return x;
  }
  [[gnu::always_inline]] static inline Totals totals(const PointSigns* signs, int32_t n) {
    Totals t;
    for (__m128i& v : t.v) {
      v = _mm_setzero_si128();
    }
    for (int32_t p = 0; p < n; ++p) {
      const Pairs x = expand(signs[p]);
      for (int32_t j = 0; j < 4; ++j) {
        t.v[j] = _mm_add_epi16(t.v[j], x.v[j]);
      }
    }
    return t;
  }
  [[gnu::always_inline]] static inline State start(const Totals& t, PointSigns first,
                                                   PointSigns last) {
    // R'(0) = (-B)(last) + (-B)(first) - (total of -B) in the high halves, L = 0 in the low.
    const Pairs f = expand(first);
    const Pairs l = expand(last);
    const __m128i highHalves = _mm_set1_epi32(static_cast<int>(0xFFFF0000U));
    State s;
    for (int32_t j = 0; j < 4; ++j) {
      s.v[j] = _mm_and_si128(_mm_sub_epi16(_mm_add_epi16(l.v[j], f.v[j]), t.v[j]), highHalves);
    }
    return s;
  }
  [[gnu::always_inline]] static inline State step(State s, PointSigns signs, int32_t* q) {
    const Pairs x = expand(signs);
    auto* v = reinterpret_cast<__m128i*>(q);
    for (int32_t j = 0; j < 4; ++j) {
      const __m128i previousRight = _mm_srli_epi32(s.v[j], 16);  // (R'(k-1), 0)
      s.v[j] = _mm_add_epi16(s.v[j], x.v[j]);                    // (L(k), R'(k))
      const __m128i product = _mm_madd_epi16(s.v[j], previousRight);
      _mm_store_si128(v + j, _mm_add_epi32(_mm_load_si128(v + j), product));
    }
    return s;
  }
};

}  // namespace

SketchKernelPath runBatch(const BatchJob& job) {
  runBatchAtWidth<Sse2Int16Lanes, PlainLanes<int32_t, int32_t>, PlainLanes<int32_t, int64_t>>(job);
  return SketchKernelPath::kSse2;
}

}  // namespace aor::sketch_kernel::sse2

#endif  // defined(__x86_64__)
