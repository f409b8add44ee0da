// Which compiled form of the batch kernel runs. One table lists the forms best first, with
// whether this processor runs them; the automatic choice, a forced choice and what is
// reported all come from it. The environment variable AOR_SKETCH_KERNEL forces a form by
// name for the whole process ("auto" or unset: the automatic choice); a form the processor
// cannot run, or an unknown name, is refused, never replaced by another form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "estimation/kernel_forms.h"
#include "estimation/sketch_batch_job.h"

namespace aor {

inline constexpr const char* kSketchKernelVariable = "AOR_SKETCH_KERNEL";

struct SketchKernelEntry {
  SketchKernelPath path;
  const char* name;  // the value of AOR_SKETCH_KERNEL that forces this form
  bool (*available)();
  sketch_kernel::BatchEntry run;
};

// The compiled forms, widest first; the portable form, which any processor runs, last.
std::span<const SketchKernelEntry> sketchKernelTable();

// The outcome of a request: the entry that runs, or a refusal naming the variable, the
// value and the available forms.
using SketchKernelSelection = KernelSelection<SketchKernelEntry>;

// `request` is a name of `table`, or "auto" or empty for the first available entry.
SketchKernelSelection selectSketchKernel(std::span<const SketchKernelEntry> table,
                                         std::string_view request);

// The process's selection: AOR_SKETCH_KERNEL read once, on first use, against
// sketchKernelTable().
const SketchKernelSelection& processSketchKernel();
// The refusal of the process's selection, for the programs to report before they run.
std::optional<std::string> sketchKernelRefusal();
// "sketch kernel: avx2 (automatic choice)" or "... (forced by AOR_SKETCH_KERNEL)"; the
// refusal if the selection is refused.
std::string describeSketchKernel();

const char* sketchKernelName(SketchKernelPath path);
// Whether this build and processor can run `path` (kAuto and kPortable always can).
bool sketchKernelPathAvailable(SketchKernelPath path);
// The entry that runs for `path`: kAuto is the process's selection. Throws
// std::invalid_argument with the refusal when that selection is refused or `path` cannot
// run here.
const SketchKernelEntry& resolvedSketchKernel(SketchKernelPath path);
SketchKernelPath resolvedSketchKernelPath(SketchKernelPath path);

// Runs the job through `entry` and counts the run under the form that reports having run.
void runSketchKernel(const SketchKernelEntry& entry, const sketch_kernel::BatchJob& job);
// Batches run so far in this process by the form `path` (safe to call from any thread).
int64_t sketchKernelRuns(SketchKernelPath path);

}  // namespace aor
