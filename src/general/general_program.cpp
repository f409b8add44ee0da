#include "general/general_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "estimation/methods.h"
#include "general/general_steps.h"
#include "general/metrics.h"
#include "general/options.h"
#include "general/outlier_labels.h"
#include "general/progress.h"
#include "general/ranking_output.h"
#include "io/coincident_points.h"
#include "io/data_set.h"
#include "io/input_source.h"
#include "io/message_text.h"
#include "io/output_file.h"
#include "planning/method_choice.h"
#include "planning/run_plan.h"
#include "planning/run_request.h"

namespace aor::general {

void printError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// Each step below prints its own failure and returns nothing then; run() stops there.

namespace {

// A refusal of a compressed input that stopped decompressing says where and why: the
// refusal itself may be of the bytes decompressed before the failure was found (a check
// sum is read after the data it checks).
std::string withDecompressionFailure(std::string message, const InputSource& source) {
  if (const auto failure = source.failure()) {
    message += ": " + failure->describe();
  }
  return message;
}

}  // namespace

std::optional<DataSet> readInput(const GeneralOptions& options) {
  const bool fromStandardInput = options.inputPath == "-";
  const int threads = planning::threadsFor(options.request.threads);
  InputSource source;
  if (fromStandardInput) {
    source.attach(*std::cin.rdbuf(), false);
  } else if (const auto failure = source.open(options.inputPath)) {
    printError(*failure);
    return std::nullopt;
  }
  DataSetResult input = readDataSet(source.stream(), threads);
  if (input.error) {
    printError(withDecompressionFailure(
        describeDataSetError(*input.error,
                             fromStandardInput ? "standard input" : options.inputPath),
        source));
    return std::nullopt;
  }
  return std::move(input.dataSet);
}

// Coinciding points are no error, but their scores mean nothing: the user is told.
void warnAboutCoincidentPoints(const PointMatrix& points, int32_t threads) {
  if (const CoincidentPoints coincident =
          findCoincidentPoints(points, kListedCoincidentPoints, threads);
      coincident.count > 0) {
    printError("warning: " + describeCoincidentPoints(coincident));
  }
}

// No labels file: an empty list, and no metrics at the end.
std::optional<LabelsResult> readLabels(const GeneralOptions& options, int32_t pointCount) {
  if (!options.labelsPath) {
    return LabelsResult{};
  }
  InputSource source;
  if (const auto failure = source.open(*options.labelsPath)) {
    printError(*failure);
    return std::nullopt;
  }
  LabelsResult labels = readOutlierLabels(source.stream(), pointCount, *options.labelsPath);
  if (labels.error) {
    printError(withDecompressionFailure(*labels.error, source));
    return std::nullopt;
  }
  return labels;
}

planning::PreparedRun prepareRun(const GeneralOptions& options, const PointMatrix& points,
                                 const planning::RunPreparation& how) {
  planning::PreparedRun prepared =
      planning::prepareRun(options.request, points.rows, points.cols, how);
  if (prepared.plan && prepared.plan->automatic && !options.quiet) {
    std::fprintf(
        stderr, "%s: method %s (chosen by --method auto for %d points of %d coordinates)\n",
        kProgramName, planning::describeMethod(*prepared.plan).c_str(), points.rows, points.cols);
  }
  if (prepared.refusal) {
    // A parameter that the chosen method does not use is the request's fault: the user is
    // pointed at --help, as for any other usage error.
    if (prepared.refusal->kind == planning::RefusalKind::kUnusedByChoice) {
      std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", kProgramName,
                   prepared.refusal->message.c_str());
    } else {
      printError(prepared.refusal->message);
    }
  } else if (prepared.seed.fromClock) {
    std::fprintf(stderr, "%s: seed %u (repeat the run with --seed %u)\n", kProgramName,
                 prepared.seed.seed, prepared.seed.seed);
  }
  return prepared;
}

int exitStatusFor(const planning::Refusal& refusal) {
  switch (refusal.kind) {
    case planning::RefusalKind::kUnusedParameter:
    case planning::RefusalKind::kUnusedByChoice:
    case planning::RefusalKind::kOutOfBounds:
    case planning::RefusalKind::kFrontEndRule:
      return kExitUsage;
    case planning::RefusalKind::kInexact:
    case planning::RefusalKind::kTooLarge:
      break;
  }
  return kExitFailure;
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

// The planned method's run, shown by a progress display on standard error while it is a
// terminal (the sketch reports its batches), and its scores ranked.
MethodResult estimate(const PointMatrix& points, const planning::MethodPlan& plan, uint32_t seed,
                      bool quiet) {
  ProgressDisplay display(stderr, !quiet && isatty(STDERR_FILENO) == 1);
  planning::RunHooks hooks;
  hooks.progress = [&display](int64_t done, int64_t total) { display.update(done, total); };
  MethodResult ranking = planning::runMethod(points, plan, seed, hooks);
  rankScores(ranking.scores);
  return ranking;
}

}  // namespace

// The CSV output's first line: the method, its parameters and the seed.
std::string methodComment(const planning::MethodPlan& plan, uint32_t seed) {
  std::string comment = "method " + planning::describeMethod(plan);
  if (usesParameter(plan.method, planning::RunParameter::kSeed)) {
    comment += ", seed " + std::to_string(seed);
  }
  return comment;
}

bool writeOutput(OutputFile& output, const MethodResult& ranking, OutputFormat format,
                 const std::string& comment, int32_t threads) {
  auto failure =
      writeRankingOutput(output.stream(), ranking.scores, ranking.firstMoments,
                         ranking.secondMoments, format, output.displayName(), comment, threads);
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
                   const MethodResult& ranking) {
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

  const std::optional<DataSet> input = readInput(options);
  if (!input) {
    return kExitFailure;
  }
  const PointMatrix& points = input->points;
  warnAboutCoincidentPoints(points, planning::threadsFor(options.request.threads));
  const std::optional<LabelsResult> labels = readLabels(options, points.rows);
  if (!labels) {
    return kExitFailure;
  }
  const planning::PreparedRun prepared = prepareRun(options, points);
  if (prepared.refusal) {
    return exitStatusFor(*prepared.refusal);
  }
  const planning::MethodPlan& plan = *prepared.plan;
  const uint32_t seed = prepared.seed.seed;
  OutputFile output;  // an unfinished output is discarded when it goes out of scope
  if (!openOutput(options, output)) {
    return kExitFailure;
  }
  const MethodResult ranking = estimate(points, plan, seed, options.quiet);
  if (!writeOutput(output, ranking, options.format, methodComment(plan, seed),
                   planning::threadsFor(options.request.threads))) {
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
