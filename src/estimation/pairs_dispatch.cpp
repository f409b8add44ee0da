// The dispatch table of the pairs count's walks; the forms are in pairs_walk_portable.cpp,
// pairs_walk_sse42.cpp and pairs_walk_avx2.cpp.
#include "estimation/pairs_dispatch.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace aor {

namespace {

bool always() {
  return true;
}

#if defined(__x86_64__)
// Both features are asked for because popcnt has its own processor flag, separate from the one for
// SSE4.2.
bool processorHasSse42AndPopcount() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}

bool processorHasAvx2AndPopcount() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}
#endif

// Order is priority. Each entry holds a function pointer, so the table stays constexpr and the
// processor is asked only when a test is called. The portable entry sits outside the #if, so the
// table is never empty.
constexpr PairsKernelEntry kTable[] = {
#if defined(__x86_64__)
    {PairsKernelPath::kAvx2, "avx2", processorHasAvx2AndPopcount, pairs_kernel::avx2::runWalk},
    {PairsKernelPath::kSse42, "sse42", processorHasSse42AndPopcount, pairs_kernel::sse42::runWalk},
#endif
    {PairsKernelPath::kPortable, "portable", always, pairs_kernel::portable::runWalk},
};

// A path's numeric value indexes the counters directly, so this must stay greater than every
// PairsKernelPath value.
constexpr std::size_t kPathCount = 4;

std::array<std::atomic<int64_t>, kPathCount>& runCounters() {
  static std::array<std::atomic<int64_t>, kPathCount> counters{};
  return counters;
}

}  // namespace

std::span<const PairsKernelEntry> pairsKernelTable() {
  return kTable;
}

PairsKernelSelection selectPairsKernel(std::span<const PairsKernelEntry> table,
                                       std::string_view request) {
  return selectKernelForm(table, request, kPairsKernelVariable, "pairs");
}

const PairsKernelSelection& processPairsKernel() {
  static const PairsKernelSelection selection = [] {
    const char* value = std::getenv(kPairsKernelVariable);
    // An unset variable gives null, from which no std::string_view may be built, so it becomes the
    // empty request.
    return selectPairsKernel(pairsKernelTable(), value == nullptr ? "" : value);
  }();
  return selection;
}

std::optional<std::string> pairsKernelRefusal() {
  return refusalOf(processPairsKernel());
}

std::string describePairsKernel() {
  return describeSelection(processPairsKernel(), "pairs", kPairsKernelVariable);
}

// These names must match those in kTable, because resolvedPairsKernel passes them back as
// requests.
const char* pairsKernelName(PairsKernelPath path) {
  switch (path) {
    case PairsKernelPath::kAuto:
      return "auto";
    case PairsKernelPath::kPortable:
      return "portable";
    case PairsKernelPath::kSse42:
      return "sse42";
    case PairsKernelPath::kAvx2:
      return "avx2";
  }
  return "unknown";
}

bool pairsKernelPathAvailable(PairsKernelPath path) {
  return pathRunsHere(std::span<const PairsKernelEntry>(kTable), path, PairsKernelPath::kAuto);
}

// An explicit path goes through the table by name, independently of AOR_PAIRS_KERNEL's value:
// kSse42 becomes the request "sse42".
const PairsKernelEntry& resolvedPairsKernel(PairsKernelPath path) {
  return chosenEntry(path == PairsKernelPath::kAuto
                         ? processPairsKernel()
                         : selectPairsKernel(kTable, pairsKernelName(path)));
}

// Relaxed order is enough: the additions are atomic, so none is lost, and no other data is
// published through the counter.
void countPairsKernelRuns(PairsKernelPath path, int64_t walks) {
  runCounters()[static_cast<std::size_t>(path)].fetch_add(walks, std::memory_order_relaxed);
}

// A read during a running count may miss walks not yet added.
int64_t pairsKernelRuns(PairsKernelPath path) {
  return runCounters()[static_cast<std::size_t>(path)].load(std::memory_order_relaxed);
}

}  // namespace aor
