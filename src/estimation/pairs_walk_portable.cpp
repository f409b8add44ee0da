// The walks of the pairs count for any processor: the compiler's generic 16-byte vectors for
// the groups of counter entries, and the set bits of a word without the instruction that the
// baseline x86-64 lacks.

#define AOR_PAIRS_KERNEL_UNIT portable
#include "estimation/pairs_walk_kernel.h"

namespace aor::pairs_kernel::portable {

namespace {

using Lanes16 = uint16_t __attribute__((vector_size(16)));
using Lanes32 = uint32_t __attribute__((vector_size(16)));

struct PortableOps {
  // The set bits of a word by halves, nibbles and bytes (the library's popcount would be a
  // call on this baseline).
  static uint32_t bitCount(uint64_t word) {
    word -= (word >> 1) & 0x5555555555555555;
    word = (word & 0x3333333333333333) + ((word >> 2) & 0x3333333333333333);
    word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<uint32_t>((word * 0x0101010101010101) >> 56);
  }

  // One group of 16 counter entries as vectors of lanes: loaded, added to and stored whole,
  // so that a later read of one entry is served from one earlier store. Adds 1 to the entries
  // after `lane`.
  static void addOneAfter(uint16_t* group, uint32_t lane) {
    const Lanes16 index = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto after = static_cast<uint16_t>(lane);
    for (int32_t half = 0; half < 2; ++half) {
      Lanes16 entries;
      __builtin_memcpy(&entries, group + std::ptrdiff_t{8} * half, sizeof entries);
      const Lanes16 lanes = index + static_cast<uint16_t>(8 * half);
      entries -= reinterpret_cast<Lanes16>(lanes > after);  // a true lane is all ones: -1
      __builtin_memcpy(group + std::ptrdiff_t{8} * half, &entries, sizeof entries);
    }
  }

  static void addOneAfter(uint32_t* group, uint32_t lane) {
    const Lanes32 index = {0, 1, 2, 3};
    for (int32_t quarter = 0; quarter < 4; ++quarter) {
      Lanes32 entries;
      __builtin_memcpy(&entries, group + std::ptrdiff_t{4} * quarter, sizeof entries);
      const Lanes32 lanes = index + static_cast<uint32_t>(4 * quarter);
      entries -= reinterpret_cast<Lanes32>(lanes > lane);
      __builtin_memcpy(group + std::ptrdiff_t{4} * quarter, &entries, sizeof entries);
    }
  }
};

}  // namespace

PairsKernelPath runWalk(const PairWalkJob& job) {
  runWalkWith<PortableOps>(job);
  return PairsKernelPath::kPortable;
}

}  // namespace aor::pairs_kernel::portable
