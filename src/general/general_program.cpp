#include "general/general_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "general/run_metadata.h"
#include "io/coincident_points.h"
#include "io/data_set.h"
#include "io/input_source.h"
#include "io/message_text.h"
#include "io/output_file.h"
#include "planning/method_choice.h"
#include "planning/run_plan.h"
#include "planning/run_request.h"
#include "planning/worker_team.h"

namespace aor::general {

void printError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
}

// Each step below prints its own failure and returns nothing then; run() stops there.

namespace {

// "1 point", "2 points".
std::string countOf(int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A refusal of a compressed input that stopped decompressing says where and why: the
// refusal itself may be of the bytes decompressed before the failure was found (a check
// sum is read after the data it checks).
std::string withDecompressionFailure(std::string message, const InputSource& source) {
  if (const auto failure = source.failure()) {
    message += ": " + failure->describe();
  }
  return message;
}

// A first data line with both commas and semicolons is read as the rules say, but a decimal
// comma there would have doubled the columns: the user is told how it was read.
void warnAboutMixedDelimiters(const DataSet& dataSet, const std::string& name) {
  if (dataSet.mixedDelimiterLine) {
    printError("warning: " + name + ": line " + std::to_string(*dataSet.mixedDelimiterLine) +
               " separates its numbers by both commas and semicolons and is read as " +
               countOf(dataSet.points.cols, "column") +
               "; a comma always separates numbers, it is never a decimal point (the "
               "separators are blanks, tabs, commas and semicolons)");
  }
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
  DataSetResult input =
      readDataSet(source.stream(), threads, options.referencePath ? 1 : kMinimumPointCount);
  if (input.error) {
    printError(withDecompressionFailure(
        describeDataSetError(*input.error,
                             fromStandardInput ? "standard input" : options.inputPath),
        source));
    return std::nullopt;
  }
  warnAboutMixedDelimiters(input.dataSet, fromStandardInput ? "standard input" : options.inputPath);
  return std::move(input.dataSet);
}

std::optional<DataSet> readReference(const GeneralOptions& options, const PointMatrix& input) {
  const std::string& path = *options.referencePath;
  const std::string inputName = options.inputPath == "-" ? "standard input" : options.inputPath;
  // Every refusal names both sets: the reference is only ever read for INPUT's sake.
  const std::string forInput = " (the --reference set for " + inputName + ")";
  // Read as INPUT is: from the same kind of source, gzip data decompressed; "-" is standard
  // input, which INPUT then is not (the options refuse both from it).
  const bool fromStandardInput = path == "-";
  const std::string name = fromStandardInput ? "standard input" : path;
  InputSource source;
  if (fromStandardInput) {
    source.attach(*std::cin.rdbuf(), false);
  } else if (const auto failure = source.open(path)) {
    printError(*failure + forInput);
    return std::nullopt;
  }
  DataSetResult reference = readDataSet(
      source.stream(), planning::threadsFor(options.request.threads), kMinimumReferencePoints);
  if (reference.error) {
    printError(withDecompressionFailure(describeDataSetError(*reference.error, name), source) +
               forInput);
    return std::nullopt;
  }
  warnAboutMixedDelimiters(reference.dataSet, name);
  const int32_t columns = reference.dataSet.points.cols;
  if (columns != input.cols) {
    printError(name + ": " + std::to_string(columns) + (columns == 1 ? " column" : " columns") +
               " per point, but " + inputName + " has " + std::to_string(input.cols) +
               "; the --reference set and INPUT must have the same columns");
    return std::nullopt;
  }
  return std::move(reference.dataSet);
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

namespace {

// Tells a prepared run's outcome: auto's choice (`chosenFor` says for what) unless --quiet,
// then a refusal, or else a seed taken from the clock.
void tellPrepared(const GeneralOptions& options, const planning::PreparedRun& prepared,
                  const std::string& chosenFor) {
  if (prepared.plan && prepared.plan->automatic && !options.quiet) {
    std::fprintf(stderr, "%s: method %s (chosen by --method auto for %s)\n", programName(),
                 planning::describeMethod(*prepared.plan).c_str(), chosenFor.c_str());
  }
  if (prepared.refusal) {
    // A parameter that the chosen method does not use is the request's fault: the user is
    // pointed at --help, as for any other usage error.
    if (prepared.refusal->kind == planning::RefusalKind::kUnusedByChoice ||
        prepared.refusal->kind == planning::RefusalKind::kNoNewPoints) {
      std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", programName(),
                   prepared.refusal->message.c_str());
    } else {
      printError(prepared.refusal->message);
    }
  } else if (prepared.seed.fromClock) {
    std::fprintf(stderr, "%s: seed %u (repeat the run with --seed %u)\n", programName(),
                 prepared.seed.seed, prepared.seed.seed);
  }
}

}  // namespace

planning::PreparedRun prepareRun(const GeneralOptions& options, const PointMatrix& points,
                                 const planning::RunPreparation& how) {
  planning::PreparedRun prepared =
      planning::prepareRun(options.request, points.rows, points.cols, how);
  tellPrepared(options, prepared,
               countOf(points.rows, "point") + " of " + countOf(points.cols, "coordinate"));
  return prepared;
}

planning::PreparedRun prepareQueryRun(const GeneralOptions& options, const PointMatrix& reference,
                                      const PointMatrix& points,
                                      const planning::RunPreparation& how) {
  planning::PreparedRun prepared = planning::prepareQueryRun(
      options.request, reference.rows, points.rows, points.cols, "--reference", how);
  tellPrepared(options, prepared,
               countOf(points.rows, "point") + " scored against " +
                   countOf(reference.rows, "reference point") + " of " +
                   countOf(points.cols, "coordinate"));
  return prepared;
}

int exitStatusFor(const planning::Refusal& refusal) {
  switch (refusal.kind) {
    case planning::RefusalKind::kUnusedParameter:
    case planning::RefusalKind::kUnusedByChoice:
    case planning::RefusalKind::kOutOfBounds:
    case planning::RefusalKind::kFrontEndRule:
    case planning::RefusalKind::kNoNewPoints:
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
// With a reference set, the points are scored as new points against it.
MethodResult estimate(const PointMatrix& points, const DataSet* reference,
                      const planning::MethodPlan& plan, uint32_t seed, bool quiet) {
  ProgressDisplay display(stderr, !quiet && isatty(STDERR_FILENO) == 1);
  planning::RunHooks hooks;
  hooks.progress = [&display](int64_t done, int64_t total) { display.update(done, total); };
  MethodResult ranking =
      reference != nullptr ? planning::scoreNewPoints(reference->points, points, plan, seed, hooks)
                           : planning::runMethod(points, plan, seed, hooks);
  rankScores(ranking.scores);
  return ranking;
}

}  // namespace

std::optional<int> refuseOutputs(const GeneralOptions& options) {
  const RunInput input{options.inputPath, "the input"};
  const RunInput labels{options.labelsPath, "the labels file"};
  const RunInput reference{options.referencePath, "the reference set"};
  if (const auto refusal = refuseOutput(options.outputPath, {input, labels, reference})) {
    printError(*refusal);
    return kExitFailure;
  }
  if (!options.metadataPath) {
    return std::nullopt;
  }
  const bool rankingToStandardOutput = !options.outputPath || *options.outputPath == "-";
  if (*options.metadataPath == "-" && rankingToStandardOutput) {
    std::fprintf(stderr,
                 "%s: --metadata \"-\" is standard output, where the ranking goes; give -o FILE "
                 "or another --metadata FILE\nRun with --help for more information.\n",
                 programName());
    return kExitUsage;
  }
  const std::optional<std::string> ranking =
      rankingToStandardOutput ? std::nullopt : options.outputPath;
  if (const auto refusal = refuseOutput(options.metadataPath,
                                        {input, labels, reference, {ranking, "the output (-o)"}})) {
    printError(*refusal);
    return kExitFailure;
  }
  return std::nullopt;
}

bool openMetadata(const GeneralOptions& options, OutputFile& metadata) {
  if (!options.metadataPath) {
    return true;
  }
  if (*options.metadataPath == "-") {
    metadata.openStandardOutput("standard output");
    return true;
  }
  if (const auto failure = metadata.open(*options.metadataPath, *options.metadataPath)) {
    printError(*failure);
    return false;
  }
  return true;
}

RunRecord runRecord(const GeneralOptions& options, const planning::MethodPlan& plan, uint32_t seed,
                    const std::string& program) {
  RunRecord record;
  record.program = program;
  record.plan = plan;
  record.seed = seed;
  record.inputPath = options.inputPath;
  record.outputPath = options.outputPath.value_or("-");
  record.referencePath = options.referencePath;
  record.format = options.format;
  return record;
}

bool writeOutput(OutputFile& output, const MethodResult& ranking, OutputFormat format,
                 OutputFile& metadata, const RunRecord& record, int32_t threads) {
  auto failure = writeRankingOutput(output.stream(), ranking.scores, ranking.firstMoments,
                                    ranking.secondMoments, format, output.displayName(), threads);
  if (!failure && metadata.stream() != nullptr) {
    const std::string json = formatRunMetadata(record);
    errno = 0;
    if (std::fwrite(json.data(), 1, json.size(), metadata.stream()) != json.size() ||
        std::fflush(metadata.stream()) != 0) {
      failure = describeIoFailure("write", metadata.displayName(), errno);
    }
  }
  if (!failure) {
    failure = output.commit();
  }
  if (!failure && metadata.stream() != nullptr) {
    failure = metadata.commit();
  }
  if (failure) {
    output.discard();
    metadata.discard();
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
  std::fprintf(
      stderr,
      "%s: %s among %s\n"
      "ROC AUC: %.6f\n"
      "average precision: %.6f\n"
      "precision at %lld: %.6f\n",
      options.labelsPath->c_str(), countOf(metrics.outlierCount, "labelled outlier").c_str(),
      countOf(static_cast<int64_t>(ranking.scores.size()), "point").c_str(), metrics.rocAuc,
      metrics.averagePrecision, static_cast<long long>(metrics.outlierCount), metrics.precisionAtN);
}

namespace {

int run(const GeneralOptions& options) {
  // Only C stdio is used from here on: the streams need not stay in step with it.
  std::ios::sync_with_stdio(false);

  if (const auto status = refuseOutputs(options)) {
    return *status;
  }
  if (const auto refusal = startWorkerTeam(planning::threadsFor(options.request.threads))) {
    printError(*refusal);
    return kExitFailure;
  }
  const std::optional<DataSet> input = readInput(options);
  if (!input) {
    return kExitFailure;
  }
  const PointMatrix& points = input->points;
  std::optional<DataSet> reference;
  if (options.referencePath) {
    // Each new point is scored alone, and a reference point that coincides with it is left
    // out of its pairs: coincident points leave no score undefined, so there is no warning.
    reference = readReference(options, points);
    if (!reference) {
      return kExitFailure;
    }
  } else {
    warnAboutCoincidentPoints(points, planning::threadsFor(options.request.threads));
  }
  const std::optional<LabelsResult> labels = readLabels(options, points.rows);
  if (!labels) {
    return kExitFailure;
  }
  const planning::PreparedRun prepared =
      reference ? prepareQueryRun(options, reference->points, points) : prepareRun(options, points);
  if (prepared.refusal) {
    return exitStatusFor(*prepared.refusal);
  }
  const planning::MethodPlan& plan = *prepared.plan;
  const uint32_t seed = prepared.seed.seed;
  // Unfinished outputs are discarded when they go out of scope.
  OutputFile output;
  OutputFile metadata;
  if (!openOutput(options, output) || !openMetadata(options, metadata)) {
    return kExitFailure;
  }
  const MethodResult ranking =
      estimate(points, reference ? &*reference : nullptr, plan, seed, options.quiet);
  if (!writeOutput(output, ranking, options.format, metadata,
                   runRecord(options, plan, seed, kProgramName),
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
