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

#include "driver/coincident_points.h"
#include "driver/message_text.h"
#include "driver/output_file.h"
#include "driver/pipeline.h"
#include "estimation/scores.h"
#include "general/data_set.h"
#include "general/metrics.h"
#include "general/options.h"
#include "general/outlier_labels.h"
#include "general/progress.h"
#include "general/ranking_output.h"
#include "general/run_limits.h"
#include "random/projections.h"

namespace aor::general {

namespace {

void printError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// A seed from the wall clock at nanosecond resolution, folded to the 32 bits that srand
// takes, so that runs started within the same second still differ.
uint32_t seedFromClock() {
  const auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  return static_cast<uint32_t>(ticks ^ (ticks >> 32));
}

// Each step below prints its own failure and returns nothing then; run() stops there.

std::optional<DataSet> readInput(const GeneralOptions& options) {
  const bool fromStandardInput = options.inputPath == "-";
  DataSetResult input;
  if (fromStandardInput) {
    input = readDataSet(std::cin);
  } else {
    errno = 0;
    std::ifstream file(options.inputPath);
    if (!file) {
      printError(describeIoFailure("open", options.inputPath, errno));
      return std::nullopt;
    }
    input = readDataSet(file);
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

// The run's shape from the data set and the options, refused when its sums cannot be exact
// or its arrays do not fit in the memory there is.
std::optional<RunShape> planRun(const GeneralOptions& options, const PointMatrix& points) {
  RunShape shape;
  shape.pointCount = points.rows;
  shape.dimension = points.cols;
  shape.projectionCount = options.projections;
  shape.copiesPerGroup = options.copiesPerGroup;
  shape.groupCount = options.groups;
  shape.threadCount = options.threads == 0 ? omp_get_num_procs() : options.threads;

  if (const auto inexact = checkExactSums(shape)) {
    printError(*inexact);
    return std::nullopt;
  }
  const MemoryEstimate memory = estimateMemory(shape);
  if (const auto available = availableMemory()) {
    if (const auto tooLarge = checkMemoryFits(memory, *available)) {
      printError(*tooLarge);
      return std::nullopt;
    }
  }
  return shape;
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

// The fixed-size program's sequence: srand, the projections (two rand() values), then the
// stages (two rand() values per sketch copy, in copy order), then the ranking.
ScoringArrays estimate(const PointMatrix& points, const RunShape& shape, uint32_t seed,
                       bool quiet) {
  std::srand(seed);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjections(projections);
  SignVectors signs(shape.pointCount);
  ScoringArrays arrays(shape);
  {
    ProgressDisplay display(stderr, !quiet && isatty(STDERR_FILENO) == 1);
    estimateScores(arrays, points, projections, signs, shape,
                   scoreConstantsFor(shape.pointCount, shape.projectionCount),
                   [&display](int64_t done, int64_t total) { display.update(done, total); });
  }
  rankScores(arrays.scoreList);
  return arrays;
}

bool writeOutput(OutputFile& output, const ScoringArrays& arrays, OutputFormat format) {
  auto failure = writeRankingOutput(output.stream(), arrays.scoreList, arrays.firstMomentSums,
                                    arrays.sketchSums, format, output.displayName());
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
                   const ScoringArrays& arrays) {
  if (!options.labelsPath) {
    return;
  }
  const RankingMetrics metrics = evaluateRanking(arrays.scoreList, labels.isOutlier);
  std::fprintf(stderr,
               "%s: %lld labelled outliers among %zu points\n"
               "ROC AUC: %.6f\n"
               "average precision: %.6f\n"
               "precision at %lld: %.6f\n",
               options.labelsPath->c_str(), static_cast<long long>(metrics.outlierCount),
               arrays.scoreList.size(), metrics.rocAuc, metrics.averagePrecision,
               static_cast<long long>(metrics.outlierCount), metrics.precisionAtN);
}

int run(const GeneralOptions& options) {
  // Only C stdio is used from here on: the streams need not stay in step with it.
  std::ios::sync_with_stdio(false);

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
  const std::optional<RunShape> shape = planRun(options, points);
  if (!shape) {
    return kExitFailure;
  }
  const uint32_t seed = chooseSeed(options);
  OutputFile output;  // an unfinished output is discarded when it goes out of scope
  if (!openOutput(options, output)) {
    return kExitFailure;
  }
  const ScoringArrays arrays = estimate(points, *shape, seed, options.quiet);
  if (!writeOutput(output, arrays, options.format)) {
    return kExitFailure;
  }
  reportMetrics(options, *labels, arrays);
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
