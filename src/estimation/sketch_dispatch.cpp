// The dispatch table and the portable form of the batch kernel. The portable form is compiled
// for the build's baseline like the rest of the library, so it may share this unit.
#include "estimation/sketch_dispatch.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

// Defined ahead of the include so that the kernel header sees it; the value matches the namespace
// in which runBatch is defined below, as it does in the SSE2 unit.
#define AOR_SKETCH_KERNEL_UNIT portable
#include "estimation/sketch_batch_kernel.h"

namespace aor {

namespace sketch_kernel::portable {

// Returns its own path rather than nothing, so that runSketchKernel counts the form that really
// ran and not the one that was asked for.
SketchKernelPath runBatch(const BatchJob& job) {
  runBatchAtWidth<Int16PairLanes<PortablePairOps>, PlainLanes<int32_t, int32_t>,
                  PlainLanes<int32_t, int64_t>>(job);
  return SketchKernelPath::kPortable;
}

}  // namespace sketch_kernel::portable

namespace {

bool always() {
  return true;
}

#if defined(__x86_64__)
bool processorHasAvx2() {
  // Fills in the processor data that __builtin_cpu_supports reads; needed if the check runs before
  // the runtime's constructors have, and harmless when repeated.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

// The order is the preference: the automatic choice takes the first available entry. Each name
// must equal what sketchKernelName gives for the same path, since resolvedSketchKernel finds an
// explicit path by its name.
constexpr SketchKernelEntry kTable[] = {
#if defined(__x86_64__)
    {SketchKernelPath::kAvx2, "avx2", processorHasAvx2, sketch_kernel::avx2::runBatch},
    // SSE2 is part of every x86-64 processor.
    {SketchKernelPath::kSse2, "sse2", always, sketch_kernel::sse2::runBatch},
#endif
    {SketchKernelPath::kPortable, "portable", always, sketch_kernel::portable::runBatch},
};

// The counters are indexed by the numeric value of SketchKernelPath, kAuto included, so this must
// exceed the largest enumerator.
constexpr std::size_t kPathCount = 4;

// A function-local static is constructed once even when several threads arrive together, and every
// counter starts at zero.
std::array<std::atomic<int64_t>, kPathCount>& runCounters() {
  static std::array<std::atomic<int64_t>, kPathCount> counters{};
  return counters;
}

std::string availableNames(std::span<const SketchKernelEntry> table) {
  std::string names;
  for (const SketchKernelEntry& entry : table) {
    if (entry.available()) {
      names += names.empty() ? "" : ", ";
      names += entry.name;
    }
  }
  return names.empty() ? "none" : names;
}

// For example, the request "foo" where only the last two forms run gives "AOR_SKETCH_KERNEL=foo:
// no sketch kernel of that name; available: sse2, portable (or auto)".
std::string refusalFor(std::span<const SketchKernelEntry> table, std::string_view request,
                       std::string_view reason) {
  return std::string(kSketchKernelVariable) + "=" + std::string(request) + ": " +
         std::string(reason) + "; available: " + availableNames(table) + " (or auto)";
}

}  // namespace

std::span<const SketchKernelEntry> sketchKernelTable() {
  return kTable;
}

// The selection points into `table`, whose entries must therefore outlive it. Names are compared
// exactly, including case.
SketchKernelSelection selectSketchKernel(std::span<const SketchKernelEntry> table,
                                         std::string_view request) {
  SketchKernelSelection selection;
  if (request.empty() || request == "auto") {
    for (const SketchKernelEntry& entry : table) {
      if (entry.available()) {
        selection.entry = &entry;
        return selection;
      }
    }
    // Reached only with a table that has no available entry; the process's own table ends with a
    // form that is always available.
    selection.refusal = refusalFor(table, request, "no sketch kernel runs on this processor");
    return selection;
  }
  for (const SketchKernelEntry& entry : table) {
    if (request == entry.name) {
      if (!entry.available()) {
        selection.refusal = refusalFor(
            table, request, "this processor cannot run the " + std::string(request) + " kernel");
        return selection;
      }
      selection.entry = &entry;
      selection.forced = true;
      return selection;
    }
  }
  // A form left out of this build also ends here: "avx2" is an unknown name where __x86_64__ is
  // not defined.
  selection.refusal = refusalFor(table, request, "no sketch kernel of that name");
  return selection;
}

const SketchKernelSelection& processSketchKernel() {
  // Initialised once, with other threads waiting for it; later changes of the environment have no
  // effect. An unset variable becomes "" because a string_view cannot be built from a null
  // pointer.
  static const SketchKernelSelection selection = [] {
    const char* value = std::getenv(kSketchKernelVariable);
    return selectSketchKernel(sketchKernelTable(), value == nullptr ? "" : value);
  }();
  return selection;
}

std::optional<std::string> sketchKernelRefusal() {
  const SketchKernelSelection& selection = processSketchKernel();
  if (selection.entry == nullptr) {
    return selection.refusal;
  }
  return std::nullopt;
}

std::string describeSketchKernel() {
  const SketchKernelSelection& selection = processSketchKernel();
  if (selection.entry == nullptr) {
    return selection.refusal;
  }
  return std::string("sketch kernel: ") + selection.entry->name +
         (selection.forced ? std::string(" (forced by ") + kSketchKernelVariable + ")"
                           : std::string(" (automatic choice)"));
}

const char* sketchKernelName(SketchKernelPath path) {
  switch (path) {
    case SketchKernelPath::kAuto:
      return "auto";
    case SketchKernelPath::kPortable:
      return "portable";
    case SketchKernelPath::kSse2:
      return "sse2";
    case SketchKernelPath::kAvx2:
      return "avx2";
  }
  return "unknown";
}

// Looks only at the build and the processor, not at the process's selection, so kAuto is true here
// even when resolving it would throw.
bool sketchKernelPathAvailable(SketchKernelPath path) {
  if (path == SketchKernelPath::kAuto) {
    return true;
  }
  for (const SketchKernelEntry& entry : kTable) {
    if (entry.path == path) {
      return entry.available();
    }
  }
  return false;
}

// An explicit path ignores the environment variable. The returned reference stays valid although
// `selection` is a local copy, because its entry lies in the static kTable.
const SketchKernelEntry& resolvedSketchKernel(SketchKernelPath path) {
  const SketchKernelSelection selection = path == SketchKernelPath::kAuto
                                              ? processSketchKernel()
                                              : selectSketchKernel(kTable, sketchKernelName(path));
  if (selection.entry == nullptr) {
    throw std::invalid_argument(selection.refusal);
  }
  return *selection.entry;
}

SketchKernelPath resolvedSketchKernelPath(SketchKernelPath path) {
  return resolvedSketchKernel(path).path;
}

void runSketchKernel(const SketchKernelEntry& entry, const sketch_kernel::BatchJob& job) {
  const SketchKernelPath ran = entry.run(job);
  // Counted after the run returns, so a run that throws is not counted. Relaxed order is enough:
  // the counter publishes no other data.
  runCounters()[static_cast<std::size_t>(ran)].fetch_add(1, std::memory_order_relaxed);
}

int64_t sketchKernelRuns(SketchKernelPath path) {
  return runCounters()[static_cast<std::size_t>(path)].load(std::memory_order_relaxed);
}

}  // namespace aor
