// The command line of the general front end.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/run_parameters.h"

namespace aor::general {

inline constexpr const char* kProgramName = "angle-outlier-rank-general";

enum class OutputFormat { kCsv, kReport };

// The estimator of the angle moments: the sketch of the fixed-size program, the second
// moment counted over pairs of projections, the exact criterion, or a choice between the last
// two by the size of the data set.
enum class Method { kAuto, kSketch, kPairs, kExact };

const char* methodName(Method method);

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // bad input, a run that cannot be done, failed output
inline constexpr int kExitUsage = 2;    // a command line that cannot be parsed

inline constexpr int32_t kMaxThreads = 1024;

struct GeneralOptions {
  std::string inputPath;                  // "-" for standard input
  std::optional<std::string> outputPath;  // standard output when absent
  OutputFormat format = OutputFormat::kCsv;
  std::optional<uint32_t> seed;    // from the clock when absent
  int32_t threads = kThreadCount;  // 0: one per processor
  Method method = Method::kAuto;
  // Absent unless given: each method has its own defaults, and a value that the method does
  // not use is refused.
  std::optional<int32_t> projections;
  std::optional<int32_t> copiesPerGroup;
  std::optional<int32_t> groups;
  std::optional<std::string> labelsPath;
  bool quiet = false;
};

// The pairs method's projection count when --projections is not given: the smallest count
// (at least 250) at which its ranking followed the exact one with a Spearman correlation of
// at least 0.9 on the measured data sets (README, "Methods").
inline constexpr int32_t kPairsDefaultProjections = 250;

// A message when an option was given that `options.method` does not use (--copies and
// --groups outside sketch, --projections with exact); nothing otherwise. Under auto,
// --projections is accepted here and refused once auto has chosen exact.
std::optional<std::string> unusedParameter(const GeneralOptions& options);

struct CommandLine {
  std::optional<GeneralOptions> options;  // set when the run should go ahead
  int exitStatus = kExitSuccess;          // otherwise: 0 after --help or --version, else 2
};

// Parses the arguments after the program name. Help and version text go to `out`, usage
// errors (with a hint at --help) to `err`. Integer values are plain decimal digits only:
// no sign, no hexadecimal or octal forms.
CommandLine parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err);

}  // namespace aor::general
