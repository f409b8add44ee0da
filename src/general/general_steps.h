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
#include "io/data_set.h"
#include "io/output_file.h"
#include "planning/method_choice.h"
#include "planning/run_plan.h"

namespace aor::general {

// "angle-outlier-rank-general: MESSAGE" on standard error.
void printError(const std::string& message);

// The data set of options.inputPath ("-": standard input).
std::optional<DataSet> readInput(const GeneralOptions& options);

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

// The exit status of a refused run: 2 for a usage error, else 1.
int exitStatusFor(const planning::Refusal& refusal);

// The -o file (or standard output), opened before the run.
bool openOutput(const GeneralOptions& options, OutputFile& output);

// The CSV output's first line: the method, its parameters and the seed.
std::string methodComment(const planning::MethodPlan& plan, uint32_t seed);

// Writes and commits a run's result, its scores ranked, formatted on `threads` threads; a
// failed output is discarded.
bool writeOutput(OutputFile& output, const MethodResult& ranking, OutputFormat format,
                 const std::string& comment, int32_t threads = 1);

// The metrics of the ranking against the labels, when --labels was given.
void reportMetrics(const GeneralOptions& options, const LabelsResult& labels,
                   const MethodResult& ranking);

}  // namespace aor::general
