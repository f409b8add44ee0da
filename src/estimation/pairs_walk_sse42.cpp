// The walks of the pairs count for processors with SSE4.2 and POPCNT. Everything in this unit
// is compiled for them and is reached only through sse42::runWalk, which the dispatcher calls
// only when the processor has both. The unit uses no library code, so no copy of a shared
// inline function built for this instruction set can be chosen by the linker for code that
// runs elsewhere.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.2,popcnt")
#endif

#include <immintrin.h>

#define AOR_PAIRS_KERNEL_UNIT sse42
#include "estimation/pairs_walk_kernel.h"
#include "estimation/pairs_walk_ones_after.h"

namespace aor::pairs_kernel::sse42 {

namespace {

// The set bits of a word by the POPCNT instruction; 1 added to the entries after a lane of a
// group of 16 by adding the lane's row of kOnesAfter, 128 bits at a time (the same sums as
// the portable form's compare and subtract).
struct Sse42Ops {
  static uint32_t bitCount(uint64_t word) {
    return static_cast<uint32_t>(__builtin_popcountll(word));
  }

  static void addOneAfter(uint16_t* group, uint32_t lane) {
    const auto* add = reinterpret_cast<const __m128i*>(kOnesAfter16.row[lane]);
    auto* entries = reinterpret_cast<__m128i*>(group);
    for (int32_t half = 0; half < 2; ++half) {
      _mm_storeu_si128(entries + half,
                       _mm_add_epi16(_mm_loadu_si128(entries + half), _mm_load_si128(add + half)));
    }
  }

  static void addOneAfter(uint32_t* group, uint32_t lane) {
    const auto* add = reinterpret_cast<const __m128i*>(kOnesAfter32.row[lane]);
    auto* entries = reinterpret_cast<__m128i*>(group);
    for (int32_t quarter = 0; quarter < 4; ++quarter) {
      _mm_storeu_si128(entries + quarter, _mm_add_epi32(_mm_loadu_si128(entries + quarter),
                                                        _mm_load_si128(add + quarter)));
    }
  }
};

}  // namespace

PairsKernelPath runWalk(const PairWalkJob& job) {
  runWalkWith<Sse42Ops>(job);
  return PairsKernelPath::kSse42;
}

}  // namespace aor::pairs_kernel::sse42

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // defined(__x86_64__)
