#include "general/general_program.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/pipeline.h"
#include "general/general_steps.h"
#include "general/method_choice.h"
#include "general/metrics.h"
#include "general/options.h"
#include "general/outlier_labels.h"
#include "general/progress.h"
#include "general/ranking_output.h"
#include "general/run_limits.h"
#include "io/coincident_points.h"
#include "io/data_set.h"
#include "io/message_text.h"
#include "io/output_file.h"
#include "io/worker_team.h"

namespace aor::general {

namespace {

// A seed from the wall clock at nanosecond resolution, folded to the 32 bits that srand
// takes, so that runs started within the same second still differ.
uint32_t seedFromClock() {
  const auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  return static_cast<uint32_t>(ticks ^ (ticks >> 32));
}

}  // namespace

void printError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// Each step below prints its own failure and returns nothing then; run() stops there.

std::optional<DataSet> readInput(const GeneralOptions& options) {
  const bool fromStandardInput = options.inputPath == "-";
  const int threads = options.threads == 0 ? omp_get_num_procs() : options.threads;
  DataSetResult input;
  if (fromStandardInput) {
    input = readDataSet(std::cin, threads);
  } else {
    errno = 0;
    std::ifstream file(options.inputPath);
    if (!file) {
      printError(describeIoFailure("open", options.inputPath, errno));
      return std::nullopt;
    }
    input = readDataSet(file, threads);
  }
  if (input.error) {
    printError(describeDataSetError(*input.error,
                                    fromStandardInput ? "standard input" : options.inputPath));
    return std::nullopt;
  }
  return std::move(input.dataSet);
}

// Coinciding points are no error, but their scores mean nothing: the user is told.
void warnAboutCoincidentPoints(const PointMatrix& points) {
  if (const CoincidentPoints coincident = findCoincidentPoints(points); coincident.count > 0) {
    printError("warning: " + describeCoincidentPoints(coincident));
  }
}

// No labels file: an empty list, and no metrics at the end.
std::optional<LabelsResult> readLabels(const GeneralOptions& options, int32_t pointCount) {
  if (!options.labelsPath) {
    return LabelsResult{};
  }
  errno = 0;
  std::ifstream file(*options.labelsPath);
  if (!file) {
    printError(describeIoFailure("open", *options.labelsPath, errno));
    return std::nullopt;
  }
  LabelsResult labels = readOutlierLabels(file, pointCount, *options.labelsPath);
  if (labels.error) {
    printError(*labels.error);
    return std::nullopt;
  }
  return labels;
}

// The method and its parameters; auto's choice is told on standard error unless --quiet.
std::optional<MethodPlan> planMethod(const GeneralOptions& options, const PointMatrix& points) {
  MethodChoice choice = chooseMethod(options, points.rows, points.cols);
  if (choice.refusal) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", kProgramName,
                 choice.refusal->c_str());
    return std::nullopt;
  }
  if (choice.plan->automatic && !options.quiet) {
    std::fprintf(stderr,
                 "%s: method %s (chosen by --method auto for %d points of %d coordinates)\n",
                 kProgramName, describeMethod(*choice.plan).c_str(), points.rows, points.cols);
  }
  return choice.plan;
}

// Refused when the method's sums cannot be exact or its arrays do not fit in the memory
// there is. The exact method has no integer sums.
bool checkRunFits(const MethodPlan& plan) {
  if (plan.method != Method::kExact) {
    if (const auto inexact = checkExactSums(plan.shape)) {
      printError(*inexact);
      return false;
    }
  }
  const MemoryEstimate memory = estimateMemory(plan.shape, plan.method);
  if (const auto available = availableMemory()) {
    if (const auto tooLarge = checkMemoryFits(memory, *available)) {
      printError(*tooLarge);
      return false;
    }
  }
  return true;
}

uint32_t chooseSeed(const GeneralOptions& options) {
  if (options.seed) {
    return *options.seed;
  }
  const uint32_t seed = seedFromClock();
  std::fprintf(stderr, "%s: seed %u (repeat the run with --seed %u)\n", kProgramName, seed, seed);
  return seed;
}

// Opened before the run, so that an output that cannot be created fails at once rather than
// after the estimation; a file keeps its earlier content until the ranking is complete.
bool openOutput(const GeneralOptions& options, OutputFile& output) {
  if (!options.outputPath || *options.outputPath == "-") {
    output.openStandardOutput("standard output");
    return true;
  }
  if (const auto failure = output.open(*options.outputPath, *options.outputPath)) {
    printError(*failure);
    return false;
  }
  return true;
}

namespace {

Ranking estimate(const PointMatrix& points, const MethodPlan& plan, uint32_t seed, bool quiet) {
  Ranking ranking;
  switch (plan.method) {
    case Method::kExact:
      ranking = computeExactMoments(points, plan.shape.threadCount);
      break;
    case Method::kPairs:
      ranking = estimateByPairs(points, plan.shape, seed);
      break;
    case Method::kAuto:  // resolved by chooseMethod
    case Method::kSketch: {
      ProgressDisplay display(stderr, !quiet && isatty(STDERR_FILENO) == 1);
      ranking = estimateBySketch(points, plan.shape, seed, [&display](int64_t done, int64_t total) {
        display.update(done, total);
      });
      break;
    }
  }
  rankScores(ranking.scores);
  return ranking;
}

}  // namespace

// The CSV output's first line: the method, its parameters and the seed.
std::string methodComment(const MethodPlan& plan, uint32_t seed) {
  std::string comment = "method " + describeMethod(plan);
  if (plan.method != Method::kExact) {
    comment += ", seed " + std::to_string(seed);
  }
  return comment;
}

bool writeOutput(OutputFile& output, const Ranking& ranking, OutputFormat format,
                 const std::string& comment) {
  auto failure = writeRankingOutput(output.stream(), ranking.scores, ranking.firstMoments,
                                    ranking.secondMoments, format, output.displayName(), comment);
  if (failure) {
    output.discard();
  } else {
    failure = output.commit();
  }
  if (failure) {
    printError(*failure);
    return false;
  }
  return true;
}

void reportMetrics(const GeneralOptions& options, const LabelsResult& labels,
                   const Ranking& ranking) {
  if (!options.labelsPath) {
    return;
  }
  const RankingMetrics metrics = evaluateRanking(ranking.scores, labels.isOutlier);
  std::fprintf(stderr,
               "%s: %lld labelled outliers among %zu points\n"
               "ROC AUC: %.6f\n"
               "average precision: %.6f\n"
               "precision at %lld: %.6f\n",
               options.labelsPath->c_str(), static_cast<long long>(metrics.outlierCount),
               ranking.scores.size(), metrics.rocAuc, metrics.averagePrecision,
               static_cast<long long>(metrics.outlierCount), metrics.precisionAtN);
}

namespace {

int run(const GeneralOptions& options) {
  // Only C stdio is used from here on: the streams need not stay in step with it.
  std::ios::sync_with_stdio(false);

  if (const auto refusal = refuseOutput(
          options.outputPath,
          {{options.inputPath, "the input"}, {options.labelsPath, "the labels file"}})) {
    printError(*refusal);
    return kExitFailure;
  }
  if (const auto refusal =
          startWorkerTeam(options.threads == 0 ? omp_get_num_procs() : options.threads)) {
    printError(*refusal);
    return kExitFailure;
  }
  const std::optional<DataSet> input = readInput(options);
  if (!input) {
    return kExitFailure;
  }
  const PointMatrix& points = input->points;
  warnAboutCoincidentPoints(points);
  const std::optional<LabelsResult> labels = readLabels(options, points.rows);
  if (!labels) {
    return kExitFailure;
  }
  const std::optional<MethodPlan> plan = planMethod(options, points);
  if (!plan) {
    return kExitUsage;
  }
  if (!checkRunFits(*plan)) {
    return kExitFailure;
  }
  // The exact method draws no random numbers: no seed is taken from the clock for it.
  const uint32_t seed =
      plan->method == Method::kExact ? options.seed.value_or(0) : chooseSeed(options);
  OutputFile output;  // an unfinished output is discarded when it goes out of scope
  if (!openOutput(options, output)) {
    return kExitFailure;
  }
  const Ranking ranking = estimate(points, *plan, seed, options.quiet);
  if (!writeOutput(output, ranking, options.format, methodComment(*plan, seed))) {
    return kExitFailure;
  }
  reportMetrics(options, *labels, ranking);
  return kExitSuccess;
}

}  // namespace

int runGeneralProgram(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const CommandLine commandLine = parseCommandLine(args, std::cout, std::cerr);
  if (!commandLine.options) {
    return commandLine.exitStatus;
  }
  try {
    return run(*commandLine.options);
  } catch (const std::bad_alloc&) {
    printError("out of memory");
    return kExitFailure;
  }
}

}  // namespace aor::general
