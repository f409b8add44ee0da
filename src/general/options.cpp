/*
 * Turns the argument list into a GeneralOptions, or into the exit status to end with. Option
 * values are first bound to local strings, checked by CLI11 while it parses, and moved into the
 * options and their request afterwards, so that an option left out can be told from one given with
 * its default value. DecimalRange serves both the check and the later conversion of a number,
 * which is why the conversion can rely on the check. Rules that span several options are tested
 * last, on the filled request. The program name kept here is separate from the name that
 * parseCommandLine is passed.
 */
#include "general/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "estimation/sketch_dispatch.h"

namespace aor::general {

namespace {

const char* currentProgramName = kProgramName;

}  // namespace

const char* programName() {
  return currentProgramName;
}

// Keeps the pointer and does not copy the text, so the text must live as long as messages can be
// printed; a string literal does. There is no lock: set the name before other threads may read it.
void setProgramName(const char* name) {
  currentProgramName = name;
}

namespace {

// The figures and formats in this text are typed by hand, not built from constants, so a change to
// the reading rules has to be repeated here.
constexpr const char* kDescription =
    "Ranks the points of a data set by an angle-variance outlier score, most outlying\n"
    "first.\n"
    "\n"
    "INPUT holds one point per line: decimal numbers separated by blanks, tabs, commas\n"
    "or semicolons. Blank lines and lines starting with # are skipped; a first line that\n"
    "holds names instead of numbers is a header and skipped. Every data line must have\n"
    "the same number of columns; at least 3 points are needed. An INPUT that starts with\n"
    "the NumPy .npy magic is read as an array of float64 or float32 values (C order,\n"
    "little-endian), of shape (points, coordinates) or (points,). An INPUT or labels\n"
    "file that ends in .gz or starts with the gzip magic is decompressed as it is read.\n";

// Ends in a single newline; parseCommandLine adds one more before kDescription, which makes the
// blank line between the two.
constexpr const char* kMpiDescription =
    "Runs the general front end on the ranks of an MPI job: start it with\n"
    "'mpirun -np R angle-outlier-rank-mpi [options] INPUT' (as root, mpirun also needs\n"
    "--allow-run-as-root). Rank 0 reads INPUT and writes the output; every rank runs a\n"
    "share of the method with --threads threads of its own. The options, the output and\n"
    "the messages are the general front end's (the messages under this program's name),\n"
    "and for every method the output is the one-process run's to the byte, for any\n"
    "number of ranks and threads.\n";

// The limits quoted here are plain text as well and must be kept in step with the planning. By the
// stated rule, 1000 points of 8 coordinates cost 1000^3 * 8 / 2 = 4e9 and are still exact, while 9
// coordinates cost 4.5e9 and go to pairs.
constexpr const char* kFooter =
    "\n"
    "Methods: exact computes every point's angle variance over all pairs of other points\n"
    "(cost n^3 d); pairs counts the second moment exactly over pairs of random projections\n"
    "(cost t^2 n log n), along blocks of orthonormal directions unless --projection-kind\n"
    "gaussian; sketch is angle-outlier-rank's estimator. auto takes exact while\n"
    "n^3 d / 2 <= 4e9, else pairs, and says so on standard error unless --quiet.\n"
    "weighted is another criterion: the distance-weighted variance of <a, b> / (|a|^2 |b|^2)\n"
    "over pairs of other points, weight 1 / (|a| |b|) (cost n^2 d min(n, d)); auto never\n"
    "chooses it. With --neighbors k it takes the pairs of each point's k nearest other\n"
    "points (Euclidean, ties to the lower point number; cost n k^2 d plus the search).\n"
    "\n"
    "Output: one line per point, most outlying (smallest score) first. CSV starts with the\n"
    "header rank,point,score,first_moment,second_moment; point numbers are 1-based, the\n"
    "point's place among the data lines. --format report writes the lines 'POINT SCORE' of\n"
    "angle-outlier-rank's report file. -o - is standard output as well. --metadata FILE\n"
    "writes the run's method, parameters, seed and version as JSON.\n"
    "\n"
    "Reference: with --reference FILE, each point of INPUT is scored over the pairs of\n"
    "FILE's points (FILE's points that coincide with it left out) instead of the pairs\n"
    "of INPUT's other points; ranks, point numbers, --labels and the metrics are INPUT's.\n"
    "FILE must have INPUT's column count; auto takes exact while m n^2 d / 2 <= 4e9 for m\n"
    "points scored against n, else pairs.\n"
    "\n"
    "Labels: FILE lists the known outliers as 1-based point numbers (the numbers of the\n"
    "output), one per line. After the run ROC AUC, average precision and precision at N\n"
    "(N = number of labels) go to standard error. Points with equal scores are tied: a\n"
    "tie counts half a pair for the AUC, average precision takes the precision after the\n"
    "whole tie group, and precision at N gives a group that the cut splits a share of its\n"
    "outliers in proportion to its places before the cut.\n"
    "\n"
    "Without --seed the seed comes from the clock and is printed to standard error. The\n"
    "same seed, input and parameters give the same output for any number of threads.\n"
    "Progress is shown on standard error while it is a terminal, unless --quiet.\n"
    "\n"
    "Exit status: 0 success; 1 bad input, a run that does not fit in memory or cannot be\n"
    "exact, or output that cannot be written; 2 bad usage.\n";

// A validator and converter for plain decimal integers in [low, high].
struct DecimalRange {
  // Both bounds are inclusive.
  uint64_t low;
  uint64_t high;

  // Returns nothing for text that is empty, holds anything but the digits 0 to 9 (so no sign,
  // blank or decimal point), or lies outside the bounds. Leading zeros are accepted: "007" is 7.
  std::optional<uint64_t> parse(const std::string& text) const {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error code must be tested as well as the bounds: a number too large for 64 bits leaves
    // value at 0, which a range starting at 0 would accept.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high) {
      return std::nullopt;
    }
    return value;
  }

  CLI::Validator validator() const {
    // The lambda holds its own copy of the range, so the validator does not depend on how long
    // this object lives.
    const DecimalRange range = *this;
    return CLI::Validator(
        [range](std::string& text) -> std::string {
          // For CLI11 an empty string means that the value is valid; any other string is the error
          // message.
          if (range.parse(text)) {
            return {};
          }
          return "expected a whole number from " + std::to_string(range.low) + " to " +
                 std::to_string(range.high) + ", found \"" + text + "\"";
        },
        "INT in [" + std::to_string(low) + ".." + std::to_string(high) + "]");
  }
};

// The values each option takes: the request's bounds.
constexpr DecimalRange rangeOf(planning::RunParameter parameter) {
  // The casts to unsigned need bounds that are not negative: a low of -1 would become the largest
  // 64-bit number and refuse nearly everything.
  const planning::ParameterBound& bound = planning::boundOf(parameter);
  return {static_cast<uint64_t>(bound.low), static_cast<uint64_t>(bound.high)};
}

constexpr DecimalRange kSeedRange = rangeOf(planning::RunParameter::kSeed);
constexpr DecimalRange kThreadRange = rangeOf(planning::RunParameter::kThreads);
constexpr DecimalRange kProjectionRange = rangeOf(planning::RunParameter::kProjections);
constexpr DecimalRange kCopiesRange = rangeOf(planning::RunParameter::kCopies);
constexpr DecimalRange kGroupsRange = rangeOf(planning::RunParameter::kGroups);
constexpr DecimalRange kNeighborsRange = rangeOf(planning::RunParameter::kNeighbors);

// Only for text that this same range has already accepted, since the result of parse is
// dereferenced unchecked. The range's high must fit an int32_t; the seed, which goes up to
// 4294967295, is therefore converted on its own.
int32_t toInt32(const DecimalRange& range, const std::string& text) {
  return static_cast<int32_t>(*range.parse(text));
}

}  // namespace

// `args` excludes the program's own path. Options are returned only if every check passes;
// otherwise the result holds just an exit status, and the help, version or error text is already
// written to `out` or `err`. Inside, the parameter programName hides the function of that name.
CommandLine parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err, const std::string& programName) {
  GeneralOptions options;
  planning::RunRequest& request = options.request;
  std::string format = "csv";
  std::string seed;
  // Format, threads and method are converted below whether given or not, so their initial values
  // must be valid themselves: a validator runs only on a value from the command line. The strings
  // left empty are read only after count() shows that their option was given.
  std::string threads = std::to_string(request.threads);
  std::string method = "auto";
  std::string projections;
  std::string projectionKind;
  std::string copies;
  std::string groups;
  std::string output;
  std::string labels;
  std::string metadata;
  std::string reference;
  std::string neighbors;

  // The MPI program's --help tells first how it shares the run among the ranks.
  const std::string description = programName == kMpiProgramName
                                      ? std::string(kMpiDescription) + "\n" + kDescription
                                      : std::string(kDescription);
  // The options added below keep references to the locals above, which must therefore stay in
  // place until the parse is done.
  CLI::App app(description, programName);
  app.footer(kFooter);
  // Used by app.exit() for real errors only; requests for help or the version do not pass through
  // it.
  app.failure_message([programName](const CLI::App*, const CLI::Error& error) {
    return programName + ": " + error.what() + "\nRun with --help for more information.\n";
  });
  // The second line names the sketch kernel that a run would use, and why.
  app.set_version_flag("--version",
                       programName + " " + AOR_VERSION + "\n" + describeSketchKernel());
  app.add_option("INPUT", options.inputPath, "Data set file, or - for standard input")->required();
  app.add_option("-o,--output", output, "Write the ranking to PATH (default: standard output)")
      ->option_text("PATH");
  // The names are matched exactly, so "CSV" is refused.
  app.add_option("--format", format, "Output form: csv (default) or report")
      ->check(CLI::IsMember({"csv", "report"}))
      ->option_text("csv|report");
  app.add_option("--seed", seed, "Seed of the random projections and sketches (0..4294967295)")
      ->check(kSeedRange.validator())
      ->option_text("N");
  app.add_option("--threads", threads,
                 "Worker threads, 0 = one per processor (default " +
                     std::to_string(planning::kDefaultThreads) + ")")
      ->check(kThreadRange.validator())
      ->option_text("N");
  app.add_option("--method", method,
                 "Estimator: auto (default; exact for small data sets, else pairs), exact, "
                 "pairs, sketch, or weighted (the distance-weighted angle factor)")
      ->check(CLI::IsMember({"auto", "exact", "pairs", "sketch", "weighted"}))
      ->option_text("auto|exact|pairs|sketch|weighted");
  app.add_option("--projections", projections,
                 "Random projections of pairs and sketch, at least " +
                     std::to_string(kProjectionRange.low) + " (default: pairs " +
                     std::to_string(planning::kPairsDefaultProjections) + ", sketch " +
                     std::to_string(kProjectionCount) + ")")
      ->check(kProjectionRange.validator())
      ->option_text("N");
  app.add_option("--projection-kind", projectionKind,
                 "Directions of pairs: orthogonal (default; blocks of orthonormal vectors) or "
                 "gaussian (independent vectors, as sketch's)")
      ->check(CLI::IsMember({projectionKindName(ProjectionKind::kOrthogonal),
                             projectionKindName(ProjectionKind::kGaussian)}))
      ->option_text("orthogonal|gaussian");
  app.add_option(
         "--copies", copies,
         "Sketch copies per group, sketch only (default " + std::to_string(kCopiesPerGroup) + ")")
      ->check(kCopiesRange.validator())
      ->option_text("N");
  app.add_option("--groups", groups,
                 "Groups of sketch copies, whose means give the median, sketch only (default " +
                     std::to_string(kGroupCount) + ")")
      ->check(kGroupsRange.validator())
      ->option_text("N");
  // The point count is unknown until the data is read, so only the parameter's fixed bounds are
  // checked here.
  app.add_option("--neighbors", neighbors,
                 "Weighted only: the pairs of each point's N nearest other points, at most the "
                 "points less one (default: all pairs)")
      ->check(kNeighborsRange.validator())
      ->option_text("N");
  // No path is checked for existence during the parse; a missing file is reported by the step that
  // opens it.
  app.add_option("--labels", labels,
                 "Known outliers, 1-based point numbers one per line; prints ROC AUC, average "
                 "precision and precision at N to standard error")
      ->option_text("FILE");
  // A "-" is accepted here even when the ranking goes to standard output too; refuseOutputs turns
  // that pair down later.
  app.add_option("--metadata", metadata,
                 "Write the run's provenance (method, parameters, seed, version) as JSON to FILE")
      ->option_text("FILE");
  app.add_option("--reference", reference,
                 "Score INPUT's points as new points against the points of FILE (text or "
                 ".npy, as INPUT); methods exact, pairs and weighted")
      ->option_text("FILE");
  app.add_flag("--quiet", options.quiet, "No progress display on standard error");

  // CLI11 takes a vector of arguments from its back, so they are handed over last first: "--seed 5
  // data" becomes "data", "5", "--seed".
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(std::move(reversed));
  } catch (const CLI::ParseError& error) {
    // CLI11 reports help and version by exceptions too, with status 0. Its various nonzero codes
    // are all turned into kExitUsage, which keeps to the documented statuses.
    const int status = app.exit(error, out, err);
    return CommandLine{std::nullopt, status == 0 ? kExitSuccess : kExitUsage};
  }

  // Left unset without the option, which refuseOutputs and openOutput take as standard output.
  if (app.count("--output") > 0) {
    options.outputPath = output;
  }
  if (app.count("--labels") > 0) {
    options.labelsPath = labels;
  }
  if (app.count("--metadata") > 0) {
    options.metadataPath = metadata;
  }
  if (app.count("--reference") > 0) {
    options.referencePath = reference;
  }
  // Whether the option was given decides, not its value: "--seed 0" is a seed like any other, not
  // a request for one from the clock.
  if (app.count("--seed") > 0) {
    request.seed = static_cast<uint32_t>(*kSeedRange.parse(seed));
  }
  options.format = format == "report" ? OutputFormat::kReport : OutputFormat::kCsv;
  request.threads = toInt32(kThreadRange, threads);
  // The value was checked against the same names.
  request.method = planning::methodNamed(method).value_or(planning::Method::kAuto);
  // Set only if given, so that a value equal to the default still counts as asked for when unused
  // parameters are looked for below.
  if (app.count("--projections") > 0) {
    request.projections = toInt32(kProjectionRange, projections);
  }
  if (app.count("--projection-kind") > 0) {
    // The value was checked against the same names.
    request.projectionKind = projectionKindNamed(projectionKind);
  }
  if (app.count("--copies") > 0) {
    request.copiesPerGroup = toInt32(kCopiesRange, copies);
  }
  if (app.count("--groups") > 0) {
    request.groups = toInt32(kGroupsRange, groups);
  }
  if (app.count("--neighbors") > 0) {
    request.neighbors = toInt32(kNeighborsRange, neighbors);
  }
  // One stream cannot supply two data sets, and readReference relies on this refusal. Without
  // --reference the path is an empty optional, which never equals "-".
  if (options.referencePath == "-" && options.inputPath == "-") {
    err << programName
        << ": --reference - and INPUT - cannot both be standard input; give one of them as a "
           "file\nRun with --help for more information.\n";
    return CommandLine{std::nullopt, kExitUsage};
  }
  // Needs the complete request, so it comes after all the conversions. Under auto the method is
  // still open here; a parameter that the eventual choice does not use is refused once the data
  // has been read, as kUnusedByChoice.
  if (const auto unused = planning::unusedParameter(request)) {
    err << programName << ": " << unused->message << "\nRun with --help for more information.\n";
    return CommandLine{std::nullopt, kExitUsage};
  }
  // `request` refers into `options`, so neither may be used after this move.
  return CommandLine{std::move(options), kExitSuccess};
}

}  // namespace aor::general
