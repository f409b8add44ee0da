// The walks of the pairs count for processors with AVX2 and POPCNT. Everything in this unit is
// compiled for them and is reached only through avx2::runWalk, which the dispatcher calls only
// when the processor has both. The unit uses no library code, so no copy of a shared inline
// function built for this instruction set can be chosen by the linker for code that runs
// elsewhere.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

#include <immintrin.h>

#define AOR_PAIRS_KERNEL_UNIT avx2
#include "estimation/pairs_walk_kernel.h"
#include "estimation/pairs_walk_ones_after.h"

namespace aor::pairs_kernel::avx2 {

namespace {

// The set bits of a word by the POPCNT instruction; 1 added to the entries after a lane of a
// group of 16 by adding the lane's row of kOnesAfter, 256 bits at a time: a group of 16-bit
// entries in one addition (the same sums as the portable form's compare and subtract).
struct Avx2Ops {
  static uint32_t bitCount(uint64_t word) {
    return static_cast<uint32_t>(__builtin_popcountll(word));
  }

  static void addOneAfter(uint16_t* group, uint32_t lane) {
    const auto* add = reinterpret_cast<const __m256i*>(kOnesAfter16.row[lane]);
    auto* entries = reinterpret_cast<__m256i*>(group);
    _mm256_storeu_si256(entries,
                        _mm256_add_epi16(_mm256_loadu_si256(entries), _mm256_load_si256(add)));
  }

  static void addOneAfter(uint32_t* group, uint32_t lane) {
    const auto* add = reinterpret_cast<const __m256i*>(kOnesAfter32.row[lane]);
    auto* entries = reinterpret_cast<__m256i*>(group);
    for (int32_t half = 0; half < 2; ++half) {
      _mm256_storeu_si256(entries + half, _mm256_add_epi32(_mm256_loadu_si256(entries + half),
                                                           _mm256_load_si256(add + half)));
    }
  }
};

}  // namespace

PairsKernelPath runWalk(const PairWalkJob& job) {
  runWalkWith<Avx2Ops>(job);
  return PairsKernelPath::kAvx2;
}

}  // namespace aor::pairs_kernel::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // defined(__x86_64__)
