#include "general/general_program.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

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

std::string cannotOpen(const std::string& path, int error) {
  return "cannot open \"" + path + "\"" +
         (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

// A seed from the wall clock at nanosecond resolution, folded to the 32 bits that srand
// takes, so that runs started within the same second still differ.
uint32_t seedFromClock() {
  const auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  return static_cast<uint32_t>(ticks ^ (ticks >> 32));
}

struct OpenedOutput {
  std::FILE* file = nullptr;
  bool owned = false;
  std::string displayName;
};

int run(const GeneralOptions& options) {
  // Only C stdio is used from here on: the streams need not stay in step with it.
  std::ios::sync_with_stdio(false);

  const bool fromStandardInput = options.inputPath == "-";
  const std::string inputName = fromStandardInput ? "standard input" : options.inputPath;
  DataSetResult input;
  if (fromStandardInput) {
    input = readDataSet(std::cin);
  } else {
    errno = 0;
    std::ifstream file(options.inputPath);
    if (!file) {
      printError(cannotOpen(options.inputPath, errno));
      return kExitFailure;
    }
    input = readDataSet(file);
  }
  if (input.error) {
    printError(describeDataSetError(*input.error, inputName));
    return kExitFailure;
  }
  const PointMatrix& points = input.dataSet.points;

  LabelsResult labels;
  if (options.labelsPath) {
    errno = 0;
    std::ifstream file(*options.labelsPath);
    if (!file) {
      printError(cannotOpen(*options.labelsPath, errno));
      return kExitFailure;
    }
    labels = readOutlierLabels(file, points.rows, *options.labelsPath);
    if (labels.error) {
      printError(*labels.error);
      return kExitFailure;
    }
  }

  RunShape shape;
  shape.pointCount = points.rows;
  shape.dimension = points.cols;
  shape.projectionCount = options.projections;
  shape.copiesPerGroup = options.copiesPerGroup;
  shape.groupCount = options.groups;
  shape.threadCount = options.threads == 0 ? omp_get_num_procs() : options.threads;

  if (const auto inexact = checkExactSums(shape)) {
    printError(*inexact);
    return kExitFailure;
  }
  const MemoryEstimate memory = estimateMemory(shape);
  if (const auto available = availableMemory()) {
    if (const auto tooLarge = checkMemoryFits(memory, *available)) {
      printError(*tooLarge);
      return kExitFailure;
    }
  }

  uint32_t seed = 0;
  if (options.seed) {
    seed = *options.seed;
  } else {
    seed = seedFromClock();
    std::fprintf(stderr, "%s: seed %u (repeat the run with --seed %u)\n", kProgramName, seed, seed);
  }

  OpenedOutput output;
  if (options.outputPath && *options.outputPath != "-") {
    output.displayName = *options.outputPath;
    output.file = std::fopen(options.outputPath->c_str(), "w");
    output.owned = true;
    if (output.file == nullptr) {
      printError("cannot create \"" + output.displayName + "\": " + std::strerror(errno));
      return kExitFailure;
    }
  } else {
    output.displayName = "standard output";
    output.file = stdout;
  }

  // The fixed-size program's sequence: srand, the projections (two rand() values), then
  // the stages (two rand() values per sketch copy, in copy order).
  std::srand(seed);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjections(projections);
  SignVectors signs(shape.pointCount);
  ScoringArrays arrays(shape);
  {
    ProgressDisplay display(stderr, !options.quiet && isatty(STDERR_FILENO) == 1);
    estimateScores(arrays, points, projections, signs, shape,
                   scoreConstantsFor(shape.pointCount, shape.projectionCount),
                   [&display](int64_t done, int64_t total) { display.update(done, total); });
  }

  rankScores(arrays.scoreList);
  auto failure = writeRankingOutput(output.file, arrays.scoreList, arrays.firstMomentSums,
                                    arrays.sketchSums, options.format, output.displayName);
  if (output.owned && std::fclose(output.file) != 0 && !failure) {
    failure = "cannot close \"" + output.displayName + "\": " + std::strerror(errno);
  }
  if (failure) {
    printError(*failure);
    return kExitFailure;
  }

  if (options.labelsPath) {
    const RankingMetrics metrics = evaluateRanking(arrays.scoreList, labels.isOutlier);
    std::fprintf(stderr,
                 "%s: %lld labelled outliers among %d points\n"
                 "ROC AUC: %.6f\n"
                 "average precision: %.6f\n"
                 "precision at %lld: %.6f\n",
                 options.labelsPath->c_str(), static_cast<long long>(metrics.outlierCount),
                 shape.pointCount, metrics.rocAuc, metrics.averagePrecision,
                 static_cast<long long>(metrics.outlierCount), metrics.precisionAtN);
  }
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
