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
  int32_t projections = kProjectionCount;
  int32_t copiesPerGroup = kCopiesPerGroup;
  int32_t groups = kGroupCount;
  std::optional<std::string> labelsPath;
  bool quiet = false;
};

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
