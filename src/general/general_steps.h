// The steps of a general front end run, for programs that run the same steps around an
// estimation of their own (the MPI program). Each step prints its own failure (on standard
// error, after the program name) and then returns nothing or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "estimation/methods.h"
#include "general/options.h"
#include "general/outlier_labels.h"
#include "general/run_metadata.h"
#include "io/data_set.h"
#include "io/output_file.h"
#include "planning/method_choice.h"
#include "planning/run_plan.h"

namespace aor::general {

// "angle-outlier-rank-general: MESSAGE" on standard error.
void printError(const std::string& message);

// The data set of options.inputPath ("-": standard input). New points scored against a
// --reference set may be any number from one: each is scored alone.
std::optional<DataSet> readInput(const GeneralOptions& options);

// A new point's pairs are of reference points: one pair needs two.
inline constexpr int32_t kMinimumReferencePoints = 2;

// The data set of --reference for INPUT's `input`: refused, naming both, when it cannot be
// read, holds fewer than kMinimumReferencePoints points or has another column count than
// INPUT.
std::optional<DataSet> readReference(const GeneralOptions& options, const PointMatrix& input);

// The warning about points that coincide with another point, if there are any; the search
// runs on `threads` threads.
void warnAboutCoincidentPoints(const PointMatrix& points, int32_t threads = 1);

// The labels of --labels, checked against the point count; an empty list without it.
std::optional<LabelsResult> readLabels(const GeneralOptions& options, int32_t pointCount);

// The request made ready for the points (planning::prepareRun with `how`), told on
// standard error in this order: auto's choice unless --quiet, then a refusal, or else a
// seed taken from the clock.
planning::PreparedRun prepareRun(const GeneralOptions& options, const PointMatrix& points,
                                 const planning::RunPreparation& how = {});

// prepareRun for scoring `points` (INPUT's) as new points against `reference`
// (planning::prepareQueryRun), told the same way.
planning::PreparedRun prepareQueryRun(const GeneralOptions& options, const PointMatrix& reference,
                                      const PointMatrix& points,
                                      const planning::RunPreparation& how = {});

// The exit status of a refused run: 2 for a usage error, else 1.
int exitStatusFor(const planning::Refusal& refusal);

// The -o file (or standard output), opened before the run.
bool openOutput(const GeneralOptions& options, OutputFile& output);

// The status the run ends with, its refusal printed, when one of its outputs would replace a
// file the run reads or another output (refuseOutput, the same rule for -o and --metadata:
// status 1, `cannot create "OUT": it is the same file as ...`), or when --metadata - would
// go into the ranking's standard output (a usage error, status 2). Checked before anything
// is read; nothing when the outputs may be written.
std::optional<int> refuseOutputs(const GeneralOptions& options);

// The --metadata file (or standard output for "-"), opened before the run as the output is;
// nothing is opened without --metadata.
bool openMetadata(const GeneralOptions& options, OutputFile& metadata);

// The record of a run of `program` for its metadata.
RunRecord runRecord(const GeneralOptions& options, const planning::MethodPlan& plan, uint32_t seed,
                    const std::string& program);

// Writes a run's result, its scores ranked and formatted on `threads` threads, and, when
// `metadata` is open, `record` as JSON; then commits the output and after it the metadata. A
// failure discards what is not committed yet, so a metadata file is replaced only when its
// ranking was.
bool writeOutput(OutputFile& output, const MethodResult& ranking, OutputFormat format,
                 OutputFile& metadata, const RunRecord& record, int32_t threads = 1);

// The metrics of the ranking against the labels, when --labels was given.
void reportMetrics(const GeneralOptions& options, const LabelsResult& labels,
                   const MethodResult& ranking);

}  // namespace aor::general
