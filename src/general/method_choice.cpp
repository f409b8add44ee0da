/*
 * Settles which method a run uses and with what shape, then puts the finished plan into words.
 * chooseMethod consults automaticMethod only when the request is auto, and returns either a plan
 * or a refusal text, not both.
 */
#include "general/method_choice.h"

#include <omp.h>

namespace aor::general {

// Here rather than with the option parser, so that the Python package can link the choice of
// method without the parser.
const char* methodName(Method method) {
  switch (method) {
    case Method::kAuto:
      return "auto";
    case Method::kSketch:
      return "sketch";
    case Method::kPairs:
      return "pairs";
    case Method::kExact:
      return "exact";
  }
  return "auto";
}

Method automaticMethod(int32_t pointCount, int32_t dimension) {
  const double n = pointCount;
  // Grows with the cube of the points: 1000 points of 10 coordinates cost 5e9, twice the points
  // eight times that. Computed in double because the cube of a 32-bit count can overflow 64 bits.
  const double cost = n * n * n * static_cast<double>(dimension) / 2.0;
  return cost <= kExactCostBudget ? Method::kExact : Method::kPairs;
}

MethodChoice chooseMethod(const GeneralOptions& options, int32_t pointCount, int32_t dimension) {
  MethodPlan plan;
  plan.automatic = options.method == Method::kAuto;
  plan.method = plan.automatic ? automaticMethod(pointCount, dimension) : options.method;
  // Auto's choice depends on the data size, so the same --projections is accepted once the cost
  // exceeds the budget and pairs is chosen.
  if (plan.automatic && plan.method == Method::kExact && options.projections) {
    return {std::nullopt,
            "--projections is not used by the exact method, which --method auto "
            "chose for " +
                std::to_string(pointCount) + " points; give --method pairs to use projections"};
  }
  RunShape& shape = plan.shape;
  shape.pointCount = pointCount;
  shape.dimension = dimension;
  shape.threadCount = options.threads == 0 ? omp_get_num_procs() : options.threads;
  // The default differs by method, so plan.method must be settled first.
  shape.projectionCount = options.projections.value_or(
      plan.method == Method::kPairs ? kPairsDefaultProjections : kProjectionCount);
  shape.copiesPerGroup = options.copiesPerGroup.value_or(kCopiesPerGroup);
  shape.groupCount = options.groups.value_or(kGroupCount);
  return {plan, std::nullopt};
}

std::string describeMethod(const MethodPlan& plan) {
  const RunShape& shape = plan.shape;
  std::string text = methodName(plan.method);
  // The shape holds a projection count even for exact, which does not use it.
  if (plan.method != Method::kExact) {
    text += ", " + std::to_string(shape.projectionCount) + " projections";
  }
  if (plan.method == Method::kSketch) {
    text += ", " + std::to_string(shape.groupCount) + " groups x " +
            std::to_string(shape.copiesPerGroup) + " copies";
  }
  return text;
}

}  // namespace aor::general
