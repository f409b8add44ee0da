// The dispatch table and the portable form of the batch kernel. The portable form is compiled
// for the build's baseline like the rest of the library, so it may share this unit.
#include "estimation/sketch_dispatch.h"

#include <array>
#include <atomic>
#include <cstdlib>

// Set before the include because the header reads it; the kernel templates used below come from
// there.
#define AOR_SKETCH_KERNEL_UNIT portable
#include "estimation/sketch_batch_kernel.h"

namespace aor {

namespace sketch_kernel::portable {

SketchKernelPath runBatch(const BatchJob& job) {
  runBatchAtWidth<Int16PairLanes<PortablePairOps>, PlainLanes<int32_t, int32_t>,
                  PlainLanes<int32_t, int64_t>>(job);
  // Each form reports itself, so the run counters show the code that really executed, not the one
  // asked for.
  return SketchKernelPath::kPortable;
}

}  // namespace sketch_kernel::portable

namespace {

bool always() {
  return true;
}

#if defined(__x86_64__)
bool processorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

// The array has static storage, so spans over it stay valid for the whole process.
constexpr SketchKernelEntry kTable[] = {
#if defined(__x86_64__)
    {SketchKernelPath::kAvx2, "avx2", processorHasAvx2, sketch_kernel::avx2::runBatch},
    // SSE2 is part of every x86-64 processor.
    {SketchKernelPath::kSse2, "sse2", always, sketch_kernel::sse2::runBatch},
#endif
    {SketchKernelPath::kPortable, "portable", always, sketch_kernel::portable::runBatch},
};

// Counters are indexed by the enumerator's numeric value, so this must stay above the largest one;
// a new path needs it raised.
constexpr std::size_t kPathCount = 4;

std::array<std::atomic<int64_t>, kPathCount>& runCounters() {
  static std::array<std::atomic<int64_t>, kPathCount> counters{};
  return counters;
}

}  // namespace

std::span<const SketchKernelEntry> sketchKernelTable() {
  return kTable;
}

SketchKernelSelection selectSketchKernel(std::span<const SketchKernelEntry> table,
                                         std::string_view request) {
  return selectKernelForm(table, request, kSketchKernelVariable, "sketch");
}

const SketchKernelSelection& processSketchKernel() {
  // Initialised once, even when several threads arrive together; later changes to the environment
  // have no effect, and a refusal is kept just like a choice.
  static const SketchKernelSelection selection = [] {
    const char* value = std::getenv(kSketchKernelVariable);
    // An unset variable gives a null pointer, which a string_view must not be built from; the
    // empty request means the automatic choice.
    return selectSketchKernel(sketchKernelTable(), value == nullptr ? "" : value);
  }();
  return selection;
}

std::optional<std::string> sketchKernelRefusal() {
  return refusalOf(processSketchKernel());
}

std::string describeSketchKernel() {
  return describeSelection(processSketchKernel(), "sketch", kSketchKernelVariable);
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
  // Reached only by a value outside the enumerators; no table entry has this name.
  return "unknown";
}

bool sketchKernelPathAvailable(SketchKernelPath path) {
  // Asks the table alone, so a path can be available while the variable forces another.
  return pathRunsHere(std::span<const SketchKernelEntry>(kTable), path, SketchKernelPath::kAuto);
}

const SketchKernelEntry& resolvedSketchKernel(SketchKernelPath path) {
  // An explicit path is looked up by its name and bypasses the environment variable; only kAuto
  // follows it.
  return chosenEntry(path == SketchKernelPath::kAuto
                         ? processSketchKernel()
                         : selectSketchKernel(kTable, sketchKernelName(path)));
}

SketchKernelPath resolvedSketchKernelPath(SketchKernelPath path) {
  return resolvedSketchKernel(path).path;
}

void runSketchKernel(const SketchKernelEntry& entry, const sketch_kernel::BatchJob& job) {
  const SketchKernelPath ran = entry.run(job);
  // Counted after the job returns; relaxed order is enough because the count publishes no other
  // data.
  runCounters()[static_cast<std::size_t>(ran)].fetch_add(1, std::memory_order_relaxed);
}

int64_t sketchKernelRuns(SketchKernelPath path) {
  return runCounters()[static_cast<std::size_t>(path)].load(std::memory_order_relaxed);
}

}  // namespace aor
