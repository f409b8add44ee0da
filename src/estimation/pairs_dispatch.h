// Which compiled form of the pairs count's walks runs, chosen as the sketch's batch kernel is
// (sketch_dispatch.h): one table lists the forms best first, with whether this processor runs
// them; the automatic choice, a forced choice and what is reported all come from it. The
// environment variable AOR_PAIRS_KERNEL forces a form by name for the whole process ("auto"
// or unset: the automatic choice); a form the processor cannot run, or an unknown name, is
// refused, never replaced by another form. Every form gives the same sums to the bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "estimation/kernel_forms.h"
#include "estimation/pairs_walk_job.h"

namespace aor {

inline constexpr const char* kPairsKernelVariable = "AOR_PAIRS_KERNEL";

struct PairsKernelEntry {
  PairsKernelPath path;
  const char* name;  // the value of AOR_PAIRS_KERNEL that forces this form
  bool (*available)();
  pairs_kernel::WalkEntry run;
};

// The compiled forms, widest first; the portable form, which any processor runs, last.
std::span<const PairsKernelEntry> pairsKernelTable();

using PairsKernelSelection = KernelSelection<PairsKernelEntry>;

// `request` is a name of `table`, or "auto" or empty for the first available entry.
PairsKernelSelection selectPairsKernel(std::span<const PairsKernelEntry> table,
                                       std::string_view request);

// The process's selection: AOR_PAIRS_KERNEL read once, on first use, against
// pairsKernelTable().
const PairsKernelSelection& processPairsKernel();
// The refusal of the process's selection, for the programs to report before they run.
std::optional<std::string> pairsKernelRefusal();
// "pairs kernel: avx2 (automatic choice)" or "... (forced by AOR_PAIRS_KERNEL)"; the refusal
// if the selection is refused.
std::string describePairsKernel();

const char* pairsKernelName(PairsKernelPath path);
// Whether this build and processor can run `path` (kAuto and kPortable always can).
bool pairsKernelPathAvailable(PairsKernelPath path);
// The entry that runs for `path`: kAuto is the process's selection. Throws
// std::invalid_argument with the refusal when that selection is refused or `path` cannot run
// here.
const PairsKernelEntry& resolvedPairsKernel(PairsKernelPath path);

// Adds `walks` walks run by the form `path` to its run counter (safe from any thread).
void countPairsKernelRuns(PairsKernelPath path, int64_t walks);
// Walks run so far in this process by the form `path`, as reported by the form itself.
int64_t pairsKernelRuns(PairsKernelPath path);

}  // namespace aor
