// The steps of a general front end run, for programs that run the same steps around an
// estimation of their own (the MPI program). Each step prints its own failure (on standard
// error, after the program name) and then returns nothing or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/pipeline.h"
#include "general/method_choice.h"
#include "general/options.h"
#include "general/outlier_labels.h"
#include "io/data_set.h"
#include "io/output_file.h"

namespace aor::general {

// "angle-outlier-rank-general: MESSAGE" on standard error.
void printError(const std::string& message);

// The data set of options.inputPath ("-": standard input).
std::optional<DataSet> readInput(const GeneralOptions& options);

// The warning about points that coincide with another point, if there are any.
void warnAboutCoincidentPoints(const PointMatrix& points);

// The labels of --labels, checked against the point count; an empty list without it.
std::optional<LabelsResult> readLabels(const GeneralOptions& options, int32_t pointCount);

// The method and its parameters; auto's choice is told on standard error unless --quiet.
// A refusal is a usage error (status 2).
std::optional<MethodPlan> planMethod(const GeneralOptions& options, const PointMatrix& points);

// False, after the message, when the method's sums cannot be exact or its arrays do not fit
// in the memory there is.
bool checkRunFits(const MethodPlan& plan);

// --seed, or one from the clock, told on standard error.
uint32_t chooseSeed(const GeneralOptions& options);

// The -o file (or standard output), opened before the run.
bool openOutput(const GeneralOptions& options, OutputFile& output);

// A run's results: per point the two moments and, once ranked, the scores in ranked order.
using Ranking = MomentsAndScores;

// The CSV output's first line: the method, its parameters and the seed.
std::string methodComment(const MethodPlan& plan, uint32_t seed);

// Writes and commits the ranking; a failed output is discarded.
bool writeOutput(OutputFile& output, const Ranking& ranking, OutputFormat format,
                 const std::string& comment);

// The metrics of the ranking against the labels, when --labels was given.
void reportMetrics(const GeneralOptions& options, const LabelsResult& labels,
                   const Ranking& ranking);

}  // namespace aor::general
