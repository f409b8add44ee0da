// The batch kernel for the x86-64 baseline (SSE2): 16-bit sums of 16 copies in four 128-bit
// registers.
#if defined(__x86_64__)

#include <emmintrin.h>

#define AOR_SKETCH_KERNEL_UNIT sse2
#include "estimation/sketch_batch_kernel.h"

namespace aor::sketch_kernel::sse2 {

namespace {

// The pair operations in 128-bit registers. One multiply-add of the pairs (L(k), R'(k)) and
// (R'(k-1), 0) gives the 32-bit product L(k) * R'(k-1) + R'(k) * 0.
struct Sse2PairOps {
  using Vector = __m128i;
  static constexpr int32_t kPairsPerVector = 4;

  [[gnu::always_inline]] static inline Vector load(const uint16_t* h) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  }
  [[gnu::always_inline]] static inline Vector broadcast(uint32_t word) {
    return _mm_set1_epi32(static_cast<int>(word));
  }
  [[gnu::always_inline]] static inline Vector add16(Vector x, Vector y) {
    return _mm_add_epi16(x, y);
  }
  [[gnu::always_inline]] static inline Vector sub16(Vector x, Vector y) {
    return _mm_sub_epi16(x, y);
  }
  [[gnu::always_inline]] static inline Vector bitAnd(Vector x, Vector y) {
    return _mm_and_si128(x, y);
  }
  [[gnu::always_inline]] static inline Vector bitOr(Vector x, Vector y) {
    return _mm_or_si128(x, y);
  }
  [[gnu::always_inline]] static inline Vector equal16(Vector x, Vector y) {
    return _mm_cmpeq_epi16(x, y);
  }
  [[gnu::always_inline]] static inline Vector lowTimesHigh(Vector x, Vector y) {
    return _mm_madd_epi16(x, _mm_srli_epi32(y, 16));
  }
  [[gnu::always_inline]] static inline void addInto(int32_t* q, std::size_t j, Vector v) {
    __m128i* p = reinterpret_cast<__m128i*>(q) + j;
    _mm_store_si128(p, _mm_add_epi32(_mm_load_si128(p), v));
  }
};

}  // namespace

SketchKernelPath runBatch(const BatchJob& job) {
  runBatchAtWidth<Int16PairLanes<Sse2PairOps>, PlainLanes<int32_t, int32_t>,
                  PlainLanes<int32_t, int64_t>>(job);
  return SketchKernelPath::kSse2;
}

}  // namespace aor::sketch_kernel::sse2

#endif  // defined(__x86_64__)
