#include "mpi/mpi_program.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/methods.h"
#include "estimation/pairs_dispatch.h"
#include "estimation/sketch_dispatch.h"
#include "general/general_steps.h"
#include "general/options.h"
#include "general/progress.h"
#include "general/ranking_output.h"
#include "mpi/rank_exchange.h"
#include "mpi/rank_progress.h"
#include "planning/method_choice.h"
#include "planning/method_table.h"
#include "planning/run_limits.h"
#include "planning/run_plan.h"
#include "planning/run_request.h"
#include "planning/worker_team.h"

namespace aor::mpi {

namespace {

using general::GeneralOptions;
using planning::Method;
using planning::MethodPlan;

using general::kMpiProgramName;

// What rank 0 tells the others after its checks: go ahead, or end with this status.
constexpr int32_t kGo = -1;

// The address space this process may still map under RLIMIT_AS (e.g. `prlimit --as`), less
// what it maps already (VmSize); nothing without a limit.
std::optional<uint64_t> addressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  uint64_t mapped = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) {
      std::istringstream(line.substr(7)) >> mapped;
      mapped *= 1024;
    }
  }
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > mapped ? cap - mapped : 0;
}

// The per-rank memory check: every rank holds the points, the projections and an order table
// of its own and runs its share with its own team, so each checks the one-process estimate
// against what its machine, and its own address-space limit, can give it.
std::optional<std::string> memoryRefusal(const MethodPlan& plan) {
  std::optional<uint64_t> available = planning::availableMemory();
  if (const auto left = addressSpaceLeft()) {
    available = available ? std::min(*available, *left) : *left;
  }
  if (!available) {
    return std::nullopt;
  }
  const planning::MemoryEstimate estimate =
      plan.queryCount > 0 ? planning::estimateQueryMemory(plan)
                          : planning::estimateMemory(plan.shape, plan.method, plan.projectionKind);
  return planning::checkMemoryFits(estimate, *available, plan.method);
}

// mpirun binds each rank of a job of one or two ranks to a single core by default, where its
// whole team would share that core: the run is not refused, but the user is told. A job
// started with --bind-to none (which mpirun passes on to its ranks as the binding policy) is
// not bound by mpirun, and a team larger than the machine is the user's choice there, as in
// the general front end.
std::optional<std::string> bindingWarning(int32_t threadCount) {
  const char* policy = std::getenv("OMPI_MCA_hwloc_base_binding_policy");
  if (policy != nullptr && std::string_view(policy) == "none") {
    return std::nullopt;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return std::nullopt;
  }
  const int processors = CPU_COUNT(&allowed);
  if (processors >= threadCount) {
    return std::nullopt;
  }
  return "warning: its " + std::to_string(threadCount) + " threads share " +
         std::to_string(processors) + (processors == 1 ? " processor" : " processors") +
         " (mpirun binds ranks to cores unless given --bind-to none)";
}

// The one rule of this program's own about a plan: every rank gets at least one group of
// the sketch.
std::optional<planning::Refusal> tooFewGroups(const World& world, const MethodPlan& plan) {
  if (plan.method != Method::kSketch || plan.shape.groupCount >= world.size) {
    return std::nullopt;
  }
  return planning::Refusal{planning::RefusalKind::kFrontEndRule,
                           "--groups " + std::to_string(plan.shape.groupCount) +
                               " is fewer than the " + std::to_string(world.size) +
                               " ranks: every rank runs whole groups of copies; run at most " +
                               std::to_string(plan.shape.groupCount) + " ranks, or give --groups " +
                               std::to_string(world.size) + " or more"};
}

// What rank 0 has once its checks passed.
struct RootRun {
  std::optional<general::DataSet> input;
  std::optional<general::DataSet> reference;  // with --reference
  std::optional<general::LabelsResult> labels;
  std::optional<MethodPlan> plan;
  uint32_t seed = 0;
};

// Rank 0's side of the run up to the estimation: the general front end's steps, with this
// program's own rule and the memory left to the per-rank check. kGo, or the status every
// rank ends with.
int32_t prepareOnRoot(const World& world, const GeneralOptions& options, RootRun& root,
                      OutputFile& output, OutputFile& metadata) {
  if (const auto status = general::refuseOutputs(options)) {
    return *status;
  }
  root.input = general::readInput(options);
  if (!root.input) {
    return general::kExitFailure;
  }
  const PointMatrix& points = root.input->points;
  if (options.referencePath) {
    // As in the general front end: new points have no undefined scores, so no warning.
    root.reference = general::readReference(options, points);
    if (!root.reference) {
      return general::kExitFailure;
    }
  } else {
    general::warnAboutCoincidentPoints(points, planning::threadsFor(options.request.threads));
  }
  root.labels = general::readLabels(options, points.rows);
  if (!root.labels) {
    return general::kExitFailure;
  }
  planning::RunPreparation how;
  how.ownCheck = [&world](const MethodPlan& plan) { return tooFewGroups(world, plan); };
  how.checkMemory = false;  // each rank checks its own (memoryRefusal)
  const planning::PreparedRun prepared =
      root.reference ? general::prepareQueryRun(options, root.reference->points, points, how)
                     : general::prepareRun(options, points, how);
  if (prepared.refusal) {
    return general::exitStatusFor(*prepared.refusal);
  }
  root.plan = prepared.plan;
  root.seed = prepared.seed.seed;
  if (!general::openOutput(options, output) || !general::openMetadata(options, metadata)) {
    return general::kExitFailure;
  }
  // When another rank fails, mpirun may end rank 0 with SIGKILL, which would leave a
  // replacement file behind: once its creation has been checked it is removed, and made
  // again when the ranking is complete. Standard output and outputs written in place stay
  // open.
  for (OutputFile* file : {&output, &metadata}) {
    if (!file->replacementPath().empty()) {
      file->discard();
    }
  }
  return kGo;
}

// Where rank 0 shows the progress: its standard error when that is a terminal, else the
// terminal the job was started from (mpirun passes the ranks' standard error through a pipe);
// none when there is no terminal, so that it never goes into pipes or files.
std::FILE* progressTerminal() {
  if (isatty(STDERR_FILENO) == 1) {
    return stderr;
  }
  return std::fopen("/dev/tty", "w");
}

// This rank's share of the planned method's run: the exact method's points (with a
// reference set: its new points), the pairs method's rows, or the sketch's groups with the
// progress of every rank shown on rank 0.
MethodResult estimateShare(const World& world, const PointMatrix& points,
                           const PointMatrix* reference, const MethodPlan& plan, uint32_t seed,
                           bool showProgress) {
  const RunShape& shape = plan.shape;
  planning::RunHooks hooks;
  hooks.exactShare.points =
      evenShare(reference != nullptr ? plan.queryCount : shape.pointCount, world.size, world.rank);
  hooks.exactShare.gather = [&world](MethodResult& result) { gatherExactResults(world, result); };
  hooks.pairShare.rows = pairRowShare(shape.projectionCount, world.size, world.rank);
  hooks.pairShare.gather = [&world](PairSums& sums) { reducePairSums(world, sums); };
  if (reference != nullptr) {
    return planning::scoreNewPoints(*reference, points, plan, seed, hooks);
  }
  if (planning::methodRow(plan.method).share != planning::MethodShare::kSketchGroups) {
    return planning::runMethod(points, plan, seed, hooks);
  }
  // Progress is shown only when rank 0 has a terminal for it; every rank learns whether.
  std::FILE* terminal = nullptr;
  if (world.rank == 0 && showProgress) {
    terminal = progressTerminal();
  }
  const bool enabled = broadcastFromRoot(int32_t{terminal != nullptr}) != 0;
  std::vector<int64_t> shareTotals;
  shareTotals.reserve(static_cast<std::size_t>(world.size));
  for (int k = 0; k < world.size; ++k) {
    shareTotals.push_back(int64_t{groupsOf(world, shape.groupCount, k).size()} *
                          shape.copiesPerGroup);
  }
  std::optional<general::ProgressDisplay> display;
  if (world.rank == 0) {
    display.emplace(terminal, enabled);
  }
  RankProgress progress(world, shareTotals, display ? &*display : nullptr, enabled);
  hooks.sketchShare.groups = groupsOf(world, shape.groupCount, world.rank);
  hooks.sketchShare.gather = [&](GroupMeans& groupMeans) {
    progress.finish();
    gatherGroupMeans(world, groupMeans, shape.groupCount);
  };
  hooks.progress = [&progress](int64_t done, int64_t) { progress.update(done); };
  MethodResult ranking = planning::runMethod(points, plan, seed, hooks);
  display.reset();
  if (terminal != nullptr && terminal != stderr) {
    std::fclose(terminal);
  }
  return ranking;
}

int run(const World& world, const GeneralOptions& options) {
  std::ios::sync_with_stdio(false);
  RootRun root;
  // Rank 0's; unfinished outputs are discarded when they go out of scope.
  OutputFile output;
  OutputFile metadata;
  const int32_t verdict = broadcastFromRoot(
      world.rank == 0 ? prepareOnRoot(world, options, root, output, metadata) : kGo);
  if (verdict != kGo) {
    return verdict;
  }
  const uint32_t seed = broadcastFromRoot(root.seed);
  PointMatrix points;
  if (world.rank == 0) {
    points = std::move(root.input->points);
  }
  broadcastPoints(world, points);
  // Every rank parsed the same options: all of them know whether there is a reference set.
  std::optional<PointMatrix> reference;
  if (options.referencePath) {
    reference.emplace();
    if (world.rank == 0) {
      *reference = std::move(root.reference->points);
    }
    broadcastPoints(world, *reference);
  }
  std::optional<MethodPlan>& plan = root.plan;
  if (world.rank != 0) {
    // The same choice as rank 0's from the same request and shape; --threads 0 is this
    // rank's processor count.
    plan = reference ? planning::chooseQueryMethod(options.request, reference->rows, points.rows,
                                                   points.cols, "--reference")
                           .plan
                     : planning::chooseMethod(options.request, points.rows, points.cols).plan;
  }
  if (printRankMessages(world, memoryRefusal(*plan)) > 0) {
    return general::kExitFailure;
  }
  if (printRankMessages(world, startWorkerTeam(plan->shape.threadCount)) > 0) {
    return general::kExitFailure;
  }
  printRankMessages(world, bindingWarning(plan->shape.threadCount));

  MethodResult ranking =
      estimateShare(world, points, reference ? &*reference : nullptr, *plan, seed, !options.quiet);
  if (world.rank != 0) {
    return general::kExitSuccess;
  }
  general::rankScores(ranking.scores);
  if (output.stream() == nullptr && !general::openOutput(options, output)) {
    return general::kExitFailure;
  }
  if (metadata.stream() == nullptr && !general::openMetadata(options, metadata)) {
    return general::kExitFailure;
  }
  if (!general::writeOutput(output, ranking, options.format, metadata,
                            general::runRecord(options, *plan, seed, kMpiProgramName),
                            planning::threadsFor(options.request.threads))) {
    return general::kExitFailure;
  }
  general::reportMetrics(options, *root.labels, ranking);
  return general::kExitSuccess;
}

}  // namespace

int runMpiProgram(int argc, char** argv) {
  general::setProgramName(kMpiProgramName);
  const World self = world();
  // A sketch kernel or pairs kernel forced through the environment is checked on every rank:
  // the ranks may run on different processors.
  if (printRankMessages(self, sketchKernelRefusal()) > 0 ||
      printRankMessages(self, pairsKernelRefusal()) > 0) {
    return general::kExitFailure;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Every rank parses the same arguments to the same options; only rank 0 prints.
  std::ostringstream silent;
  const general::CommandLine commandLine =
      self.rank == 0 ? general::parseCommandLine(args, std::cout, std::cerr, kMpiProgramName)
                     : general::parseCommandLine(args, silent, silent, kMpiProgramName);
  if (!commandLine.options) {
    return commandLine.exitStatus;
  }
  try {
    return run(self, *commandLine.options);
  } catch (const std::bad_alloc&) {
    abortJob(self, "out of memory");
  } catch (const std::exception& failure) {
    abortJob(self, failure.what());
  }
}

}  // namespace aor::mpi
