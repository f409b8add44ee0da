// The command line of the general front end.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "planning/run_request.h"

namespace aor::general {

inline constexpr const char* kProgramName = "angle-outlier-rank-general";
// The MPI program's name, which it gives its messages, its --help and its metadata.
inline constexpr const char* kMpiProgramName = "angle-outlier-rank-mpi";

// The name before every message of this process ("NAME: MESSAGE"): kProgramName unless a
// program that runs the general front end's steps set its own (before any message).
const char* programName();
void setProgramName(const char* name);

enum class OutputFormat { kCsv, kReport };

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // bad input, a run that cannot be done, failed output
inline constexpr int kExitUsage = 2;    // a command line that cannot be parsed

struct GeneralOptions {
  std::string inputPath;                  // "-" for standard input
  std::optional<std::string> outputPath;  // standard output when absent
  OutputFormat format = OutputFormat::kCsv;
  // --method, --projections, --projection-kind, --copies, --groups, --threads and --seed; a
  // request holding a value its method does not use is refused by the parser
  // (planning::unusedParameter).
  planning::RunRequest request;
  std::optional<std::string> labelsPath;
  // --metadata: where the run's provenance goes as JSON; written with the output, and only
  // when the output is.
  std::optional<std::string> metadataPath;
  // --reference: INPUT's points are scored as new points against this set.
  std::optional<std::string> referencePath;
  bool quiet = false;
};

struct CommandLine {
  std::optional<GeneralOptions> options;  // set when the run should go ahead
  int exitStatus = kExitSuccess;          // otherwise: 0 after --help or --version, else 2
};

// Parses the arguments after the program name. Help and version text go to `out`, usage
// errors (with a hint at --help) to `err`. Integer values are plain decimal digits only:
// no sign, no hexadecimal or octal forms. `programName` is the name in the usage line of
// --help, the first line of --version (the MPI program's own; its man page is made from
// them) and the usage errors; for kMpiProgramName, --help also tells how the run is shared
// among the ranks of an MPI job.
CommandLine parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err, const std::string& programName = kProgramName);

}  // namespace aor::general
