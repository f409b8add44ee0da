/*
 * Answers what a method accepts and what it takes by default, and turns unsuitable values into
 * refusals worded in the front end's own spelling. Facts about methods come from the method table
 * through methodRow, while the defaults are chosen in a switch here. unusedParameter walks the
 * optional values of a request and combines given, usesParameter and spelled into one message.
 * Apart from the clock and the processor count, results depend only on the arguments and constant
 * tables.
 */
#include "planning/run_request.h"

#include <omp.h>

#include <algorithm>
#include <chrono>

#include "planning/method_table.h"

namespace aor::planning {

namespace {

// Why `method` refuses each of projections, copies and groups.
std::string unusedBecause(Method method, RunParameter parameter) {
  // Expects one of the four parameters that unusedParameter tries; the default branch words
  // anything else as groups.
  switch (parameter) {
    case RunParameter::kProjections:
      return std::string(methodName(method)) + " uses no projections";
    case RunParameter::kCopies:
      return "only sketch has copies";
    case RunParameter::kNeighbors:
      return "only weighted takes neighbours";
    default:
      return "only sketch has groups";
  }
}

}  // namespace

const char* methodName(Method method) {
  return methodRow(method).name;
}

std::optional<Method> methodNamed(std::string_view name) {
  for (const MethodRow& row : kMethodTable) {
    if (name == row.name) {
      return row.method;
    }
  }
  return std::nullopt;
}

bool usesParameter(Method method, RunParameter parameter) {
  // The enumerator's value is the index, so the order of RunParameter and of a row's `uses` must
  // change together. The same holds for Spelling::parameters.
  return methodRow(method).uses[static_cast<std::size_t>(parameter)];
}

int32_t defaultOf(Method method, RunParameter parameter) {
  switch (parameter) {
    case RunParameter::kProjections:
      return method == Method::kPairs ? kPairsDefaultProjections : kProjectionCount;
    case RunParameter::kCopies:
      return kCopiesPerGroup;
    case RunParameter::kGroups:
      return kGroupCount;
    case RunParameter::kThreads:
      return kDefaultThreads;
    case RunParameter::kSeed:
    case RunParameter::kNeighbors:
      return 0;
  }
  return 0;
}

// Returns a reference into the request, valid only as long as the request lives. Threads and seed
// must not be asked for: they would fall through to projections.
const std::optional<int32_t>& RunRequest::given(RunParameter parameter) const {
  if (parameter == RunParameter::kCopies) {
    return copiesPerGroup;
  }
  if (parameter == RunParameter::kNeighbors) {
    return neighbors;
  }
  return parameter == RunParameter::kGroups ? groups : projections;
}

int32_t threadsFor(int32_t requested) {
  return requested == 0 ? omp_get_num_procs() : requested;
}

uint32_t seedFromClock() {
  const auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  // XOR folds the high half into the low one: a high half of 5 and a low half of 3 give 6.
  return static_cast<uint32_t>(ticks ^ (ticks >> 32));
}

SeedChoice chooseSeed(const RunRequest& request, Method method) {
  // A given seed is passed on even when the method draws nothing, and a given 0 counts as given,
  // since the test is on presence and not on value.
  if (!methodRow(method).drawsRandomNumbers || request.seed) {
    return {request.seed.value_or(0), false};
  }
  return {seedFromClock(), true};
}

std::string spelled(const Spelling& spelling, RunParameter parameter) {
  return spelling.parameters[static_cast<std::size_t>(parameter)];
}

std::string spelled(const Spelling& spelling, Method method) {
  return std::string(spelling.methodBefore) + methodName(method) + spelling.methodAfter;
}

std::optional<Refusal> unusedParameter(const RunRequest& request, const Spelling& spelling) {
  // Auto takes projections until it has chosen: it chooses exact or pairs, never sketch.
  const Method judged = request.method == Method::kAuto ? Method::kPairs : request.method;
  // Three entries come from the spelling and the fourth is fixed. Only the first unused parameter
  // is reported, so this order decides which one the user sees.
  std::array<RunParameter, 4> order{};
  std::copy(spelling.unusedOrder.begin(), spelling.unusedOrder.end(), order.begin());
  order.back() = RunParameter::kNeighbors;
  for (const RunParameter parameter : order) {
    if (request.given(parameter) && !usesParameter(judged, parameter)) {
      // Names request.method and not `judged`, so a user of auto reads "--copies is not used by
      // --method auto (only sketch has copies)".
      return Refusal{RefusalKind::kUnusedParameter,
                     spelled(spelling, parameter) + " is not used by " +
                         spelled(spelling, request.method) + " (" +
                         unusedBecause(request.method, parameter) + ")"};
    }
  }
  // Reached only when no numeric parameter was refused; auto passes because it is judged as pairs.
  if (request.projectionKind && judged != Method::kPairs) {
    return Refusal{RefusalKind::kUnusedParameter,
                   std::string(spelling.projectionKind) + " is not used by " +
                       spelled(spelling, request.method) + " (only pairs has a projection kind)"};
  }
  return std::nullopt;
}

Refusal outOfBounds(std::string_view name, const ParameterBound& bound,
                    std::string_view valueText) {
  return Refusal{RefusalKind::kOutOfBounds,
                 std::string(name) + " must be between " + std::to_string(bound.low) + " and " +
                     std::to_string(bound.high) + ", got " + std::string(valueText)};
}

std::optional<Refusal> checkBound(std::string_view name, const ParameterBound& bound,
                                  int64_t value) {
  // Both ends are allowed. Taking int64_t lets a negative or too large input arrive unwrapped: -1
  // threads gives "must be between 0 and 1024, got -1".
  if (value < bound.low || value > bound.high) {
    return outOfBounds(name, bound, std::to_string(value));
  }
  return std::nullopt;
}

}  // namespace aor::planning
