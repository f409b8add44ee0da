// The rows that add 1 to the entries after a lane of a group of 16 counter entries, for the
// walk units that add them as vectors. Row `lane` holds 1 in the entries e > lane and 0 in the
// others. Included inside no namespace by the units after pairs_walk_kernel.h; the tables are
// constants of the including unit (internal linkage), never shared between units.
#pragma once

#include <cstdint>

#if !defined(AOR_PAIRS_KERNEL_UNIT)
#error "define AOR_PAIRS_KERNEL_UNIT to the including unit's namespace before the include"
#endif

namespace aor::pairs_kernel::AOR_PAIRS_KERNEL_UNIT {

namespace {

template <class Entry>
struct OnesAfter {
  alignas(64) Entry row[kCounterGroup][kCounterGroup];

  constexpr OnesAfter() : row{} {
    for (int32_t lane = 0; lane < kCounterGroup; ++lane) {
      for (int32_t e = 0; e < kCounterGroup; ++e) {
        row[lane][e] = e > lane ? Entry{1} : Entry{0};
      }
    }
  }
};

inline constexpr OnesAfter<uint16_t> kOnesAfter16{};
inline constexpr OnesAfter<uint32_t> kOnesAfter32{};

}  // namespace

}  // namespace aor::pairs_kernel::AOR_PAIRS_KERNEL_UNIT
