// A run as a front end asks for it: the method and the parameters the user gave, their
// bounds and defaults, and the refusals of a request that cannot run. The command line, the
// MPI program and the Python package all describe a run this way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "driver/run_parameters.h"
#include "random/projections.h"

namespace aor::planning {

// The estimator of the angle moments: the sketch of the fixed-size program, the second
// moment counted over pairs of projections, the exact criterion, or a choice between the last
// two by the size of the data set; or the distance-weighted angle factor, a criterion of its
// own that auto never chooses.
enum class Method { kAuto, kSketch, kPairs, kExact, kWeighted };

// "auto", "sketch", "pairs", "exact", "weighted".
const char* methodName(Method method);

// The method of that name; nothing for any other text.
std::optional<Method> methodNamed(std::string_view name);

// The values of a request that a user sets, in the order the tables below list them.
enum class RunParameter { kProjections, kCopies, kGroups, kThreads, kSeed, kNeighbors };
inline constexpr std::size_t kRunParameterCount = 6;

// The pairs method's projection count when none is given: with its default, orthogonal
// directions, the smallest count at which the worst of five seeds ranked with a Spearman
// correlation of at least 0.9 with the exact variance on every measured data set
// (docs/methods.md, "The pairs method's projection count"; Gaussian directions need 380).
inline constexpr int32_t kPairsDefaultProjections = 250;

// The pairs method's directions when no kind is given: blocks of orthonormal vectors, whose
// estimate varies less than that of independent Gaussian vectors at the same count
// (docs/methods.md, "The pairs method's directions"). The sketch always takes Gaussian
// vectors; exact takes none.
inline constexpr ProjectionKind kPairsDefaultProjectionKind = ProjectionKind::kOrthogonal;

// Worker threads when none are given: the fixed-size program's team. 0 asks for one per
// processor.
inline constexpr int32_t kDefaultThreads = kThreadCount;
inline constexpr int32_t kMaxThreads = 1024;

// Every value a request may hold for a parameter: low <= value <= high.
struct ParameterBound {
  int64_t low;
  int64_t high;
};

inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The one table of bounds, indexed by RunParameter; every front end checks against it.
// Counts are 32-bit; seeds are what srand takes.
inline constexpr std::array<ParameterBound, kRunParameterCount> kParameterBounds{{
    {2, kInt32Max},                             // projections
    {1, kInt32Max},                             // copies
    {1, kInt32Max},                             // groups
    {0, kMaxThreads},                           // threads
    {0, std::numeric_limits<uint32_t>::max()},  // seed
    {1, kInt32Max},                             // neighbors (at most n - 1, see chooseMethod)
}};

constexpr const ParameterBound& boundOf(RunParameter parameter) {
  return kParameterBounds[static_cast<std::size_t>(parameter)];
}

// Whether `method` (not auto) uses the parameter: projections and a seed for pairs and
// sketch (exact and weighted draw no random numbers), copies and groups for sketch alone,
// threads for every method, neighbours for weighted alone. A seed given to exact or weighted
// is accepted and ignored.
bool usesParameter(Method method, RunParameter parameter);

// The value `method` (not auto) takes for a parameter it uses when none is given; for the
// neighbours 0, all pairs of other points.
int32_t defaultOf(Method method, RunParameter parameter);

// One run as asked for. Absent values were left out by the user: each method has its own
// defaults, and a value that the method does not use is refused.
struct RunRequest {
  Method method = Method::kAuto;
  std::optional<int32_t> projections;
  std::optional<int32_t> copiesPerGroup;
  std::optional<int32_t> groups;
  int32_t threads = kDefaultThreads;  // 0: one per processor
  std::optional<uint32_t> seed;       // from the clock when absent
  // Pairs alone draws its directions of a chosen kind: a kind given to another method is
  // refused, like any other parameter the method does not use.
  std::optional<ProjectionKind> projectionKind;
  std::optional<int32_t> neighbors;  // weighted: the pairs of this many nearest; all when absent

  // The value given for one of projections, copies, groups or neighbours.
  const std::optional<int32_t>& given(RunParameter parameter) const;
};

// The team size a request's thread count stands for: 0 is one thread per processor.
int32_t threadsFor(int32_t requested);

// A seed from the wall clock at nanosecond resolution, folded to the 32 bits that srand
// takes, so that runs started within the same second still differ.
uint32_t seedFromClock();

// The seed of a run of `method`: the given one, else one from the clock. The exact method
// draws no random numbers and takes none from the clock (the given one, else 0).
struct SeedChoice {
  uint32_t seed = 0;
  bool fromClock = false;  // a front end tells the user, so that the run can be repeated
};
SeedChoice chooseSeed(const RunRequest& request, Method method);

// How a front end names the parameters and the method setting in its messages: the command
// line's "--copies" and "--method pairs", Python's "n_copies" and "method='pairs'".
struct Spelling {
  std::array<const char*, kRunParameterCount> parameters;  // by RunParameter
  const char* methodBefore;                                // around a method's name
  const char* methodAfter;
  const char* verb;  // how the user is asked to set something: "give", "pass"
  // The order in which this front end names the first of several unused parameters (the
  // neighbours, which only weighted uses, after these).
  std::array<RunParameter, 3> unusedOrder;
  const char* projectionKind;  // the name of the projection kind: "--projection-kind"
};

// The command line's, which the general front end and the MPI program share.
inline constexpr Spelling kCommandLineSpelling{
    {"--projections", "--copies", "--groups", "--threads", "--seed", "--neighbors"},
    "--method ",
    "",
    "give",
    {RunParameter::kCopies, RunParameter::kGroups, RunParameter::kProjections},
    "--projection-kind"};

// Why a request, its points or its shape cannot run. `message` holds the words, without
// the front end's prefix; each front end prints or raises them its own way.
enum class RefusalKind {
  kUnusedParameter,  // a value the method does not use (a usage error)
  kUnusedByChoice,   // projections given, and auto chose exact (a usage error)
  kOutOfBounds,      // a value outside its bounds (a usage error)
  kFrontEndRule,     // a rule of one front end's own, such as one group per MPI rank
  kInexact,          // the integer sums could reach 2^53
  kTooLarge,         // the arrays do not fit in the memory there is
  kNoNewPoints,      // new points against a reference set, with a method that cannot score
                     // them (a usage error)
};
struct Refusal {
  RefusalKind kind;
  std::string message;
};

// Spelling's name of the parameter, and of a method setting ("--method auto").
std::string spelled(const Spelling& spelling, RunParameter parameter);
std::string spelled(const Spelling& spelling, Method method);

// A refusal when a value was given that `request.method` does not use (copies and groups
// outside sketch, projections with exact, a projection kind outside pairs, neighbours outside
// weighted); nothing otherwise. Under auto, projections and a kind are accepted here and
// refused by chooseMethod once auto has chosen exact.
std::optional<Refusal> unusedParameter(const RunRequest& request,
                                       const Spelling& spelling = kCommandLineSpelling);

// The refusal "NAME must be between LOW and HIGH, got VALUE"; `valueText` may show a number
// wider than 64 bits. checkBound gives it when `value` lies outside the bound.
Refusal outOfBounds(std::string_view name, const ParameterBound& bound, std::string_view valueText);
std::optional<Refusal> checkBound(std::string_view name, const ParameterBound& bound,
                                  int64_t value);

}  // namespace aor::planning
