// The batch kernel for processors with AVX2. Everything in this unit is compiled for AVX2
// and is reached only through avx2::runBatch, which the dispatcher calls only when the
// processor has AVX2. The unit uses no library code, so no AVX2 copy of a shared inline
// function can be chosen by the linker for code that runs elsewhere.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include <immintrin.h>

#define AOR_SKETCH_KERNEL_UNIT avx2
#include "estimation/sketch_batch_kernel.h"

namespace aor::sketch_kernel::avx2 {

namespace {

[[gnu::always_inline]] inline __m256i broadcastSigns(PointSigns s) {
  uint32_t word = 0;
  __builtin_memcpy(&word, &s, sizeof word);
  return _mm256_set1_epi32(static_cast<int>(word));
}

// -1 in the 32-bit lanes whose bit of `bits` is set in `m`, +1 in the others.
[[gnu::always_inline]] inline __m256i signs32(__m256i m, __m256i bits) {
  return _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(m, bits), bits), _mm256_set1_epi32(1));
}

// The pair operations in 256-bit registers. One multiply-add of the pairs (L(k), R'(k)) and
// (R'(k-1), 0) gives the 32-bit product L(k) * R'(k-1) + R'(k) * 0.
struct Avx2PairOps {
  using Vector = __m256i;
  static constexpr int32_t kPairsPerVector = 8;

  [[gnu::always_inline]] static inline Vector load(const uint16_t* h) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
  }
  [[gnu::always_inline]] static inline Vector broadcast(uint32_t word) {
    return _mm256_set1_epi32(static_cast<int>(word));
  }
  [[gnu::always_inline]] static inline Vector add16(Vector x, Vector y) {
    return _mm256_add_epi16(x, y);
  }
  [[gnu::always_inline]] static inline Vector sub16(Vector x, Vector y) {
    return _mm256_sub_epi16(x, y);
  }
  [[gnu::always_inline]] static inline Vector bitAnd(Vector x, Vector y) {
    return _mm256_and_si256(x, y);
  }
  [[gnu::always_inline]] static inline Vector bitOr(Vector x, Vector y) {
    return _mm256_or_si256(x, y);
  }
  [[gnu::always_inline]] static inline Vector equal16(Vector x, Vector y) {
    return _mm256_cmpeq_epi16(x, y);
  }
  [[gnu::always_inline]] static inline Vector lowTimesHigh(Vector x, Vector y) {
    return _mm256_madd_epi16(x, _mm256_srli_epi32(y, 16));
  }
  [[gnu::always_inline]] static inline void addInto(int32_t* q, std::size_t j, Vector v) {
    __m256i* p = reinterpret_cast<__m256i*>(q) + j;
    _mm256_store_si256(p, _mm256_add_epi32(_mm256_load_si256(p), v));
  }
};

// 32-bit sums: L and R' of copies 0..7 and 8..15 in separate registers; products by 32-bit
// multiplication, which is exact while n <= 92682.
struct Avx2Int32Lanes {
  using Part = int32_t;
  struct Signs {
    __m256i a0, a1, nb0, nb1;
  };
  struct Totals {
    __m256i nb0, nb1;
  };
  struct State {
    __m256i l0, l1, r0, r1;
  };

  [[gnu::always_inline]] static inline Signs expand(PointSigns s) {
    const __m256i m = broadcastSigns(s);
    const auto bit = [](int b) { return static_cast<int>(1U << static_cast<uint32_t>(b)); };
    const __m256i a0 =
        _mm256_setr_epi32(bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7));
    const __m256i a1 =
        _mm256_setr_epi32(bit(8), bit(9), bit(10), bit(11), bit(12), bit(13), bit(14), bit(15));
    const __m256i b0 =
        _mm256_setr_epi32(bit(16), bit(17), bit(18), bit(19), bit(20), bit(21), bit(22), bit(23));
    const __m256i b1 =
        _mm256_setr_epi32(bit(24), bit(25), bit(26), bit(27), bit(28), bit(29), bit(30), bit(31));
    return {signs32(m, a0), signs32(m, a1), signs32(m, b0), signs32(m, b1)};
  }
  [[gnu::always_inline]] static inline Totals totals(const PointSigns* signs, int32_t n) {
    Totals t{_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int32_t p = 0; p < n; ++p) {
      const Signs x = expand(signs[p]);
      t.nb0 = _mm256_add_epi32(t.nb0, x.nb0);
      t.nb1 = _mm256_add_epi32(t.nb1, x.nb1);
    }
    return t;
  }
  [[gnu::always_inline]] static inline State start(const Totals& t, PointSigns first,
                                                   PointSigns last) {
    const Signs f = expand(first);
    const Signs l = expand(last);
    return {_mm256_setzero_si256(), _mm256_setzero_si256(),
            _mm256_sub_epi32(_mm256_add_epi32(l.nb0, f.nb0), t.nb0),
            _mm256_sub_epi32(_mm256_add_epi32(l.nb1, f.nb1), t.nb1)};
  }
  [[gnu::always_inline]] static inline State step(State s, PointSigns signs, int32_t* q) {
    const Signs x = expand(signs);
    auto* v = reinterpret_cast<__m256i*>(q);
    s.l0 = _mm256_add_epi32(s.l0, x.a0);
    s.l1 = _mm256_add_epi32(s.l1, x.a1);
    _mm256_store_si256(v, _mm256_add_epi32(_mm256_load_si256(v), _mm256_mullo_epi32(s.l0, s.r0)));
    _mm256_store_si256(v + 1,
                       _mm256_add_epi32(_mm256_load_si256(v + 1), _mm256_mullo_epi32(s.l1, s.r1)));
    s.r0 = _mm256_add_epi32(s.r0, x.nb0);
    s.r1 = _mm256_add_epi32(s.r1, x.nb1);
    return s;
  }
};

}  // namespace

SketchKernelPath runBatch(const BatchJob& job) {
  runBatchAtWidth<Int16PairLanes<Avx2PairOps>, Avx2Int32Lanes, PlainLanes<int32_t, int64_t>>(job);
  return SketchKernelPath::kAvx2;
}

}  // namespace aor::sketch_kernel::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // defined(__x86_64__)
