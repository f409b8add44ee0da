// The provenance of a run as a small JSON document (--metadata FILE), so that a stored ranking
// can be traced to the run that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "general/options.h"
#include "planning/method_choice.h"

namespace aor::general {

// What the metadata tells of a run.
struct RunRecord {
  std::string program;  // the program that ran, e.g. kProgramName
  planning::MethodPlan plan;
  uint32_t seed = 0;       // written only when the method uses a seed
  std::string inputPath;   // as given on the command line ("-": standard input)
  std::string outputPath;  // as given ("-": standard output)
  // --reference as given, when INPUT's points were scored against it (plan.queryCount > 0).
  std::optional<std::string> referencePath;
  OutputFormat format = OutputFormat::kCsv;
};

// `text` as a JSON string, quotes included: quotes, backslashes and control characters
// escaped, valid UTF-8 kept as it is, and every byte that is not part of valid UTF-8 written
// as U+FFFD, so the document is always valid JSON whatever bytes a path holds.
std::string jsonString(std::string_view text);

// The JSON document of `record`, one member per line, ending in a line feed. Its members:
// program, version, method, chosen_by_auto, parameters (an object holding exactly the
// parameters the method uses), seed (null for a method that draws no random numbers),
// points (INPUT's), coordinates, input, then with a reference set reference (its path) and
// reference_points, then output, format, and summary (the method line, e.g. "method pairs,
// 250 projections, seed 7").
std::string formatRunMetadata(const RunRecord& record);

// "method pairs, 250 projections, seed 7": the method, its parameters and the seed when it
// uses one.
std::string describeRun(const planning::MethodPlan& plan, uint32_t seed);

}  // namespace aor::general
