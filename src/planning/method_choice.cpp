#include "planning/method_choice.h"

namespace aor::planning {

Method automaticMethod(int32_t pointCount, int32_t dimension) {
  const double n = pointCount;
  const double cost = n * n * n * static_cast<double>(dimension) / 2.0;
  return cost <= kExactCostBudget ? Method::kExact : Method::kPairs;
}

MethodChoice chooseMethod(const RunRequest& request, int32_t pointCount, int32_t dimension,
                          const Spelling& spelling) {
  MethodPlan plan;
  plan.automatic = request.method == Method::kAuto;
  plan.method = plan.automatic ? automaticMethod(pointCount, dimension) : request.method;
  if (plan.automatic && plan.method == Method::kExact && request.projections) {
    return {
        std::nullopt,
        Refusal{RefusalKind::kUnusedByChoice,
                spelled(spelling, RunParameter::kProjections) +
                    " is not used by the exact method, which " + spelled(spelling, Method::kAuto) +
                    " chose for " + std::to_string(pointCount) + " points; " + spelling.verb + " " +
                    spelled(spelling, Method::kPairs) + " to use projections"}};
  }
  if (request.neighbors && *request.neighbors > pointCount - 1) {
    return {std::nullopt, Refusal{RefusalKind::kOutOfBounds,
                                  spelled(spelling, RunParameter::kNeighbors) +
                                      " must be at most " + std::to_string(pointCount - 1) +
                                      ", the other points of " + std::to_string(pointCount) +
                                      ", got " + std::to_string(*request.neighbors)}};
  }
  RunShape& shape = plan.shape;
  shape.pointCount = pointCount;
  shape.dimension = dimension;
  shape.threadCount = threadsFor(request.threads);
  shape.projectionCount =
      request.projections.value_or(defaultOf(plan.method, RunParameter::kProjections));
  shape.copiesPerGroup =
      request.copiesPerGroup.value_or(defaultOf(plan.method, RunParameter::kCopies));
  shape.groupCount = request.groups.value_or(defaultOf(plan.method, RunParameter::kGroups));
  shape.neighborCount =
      request.neighbors.value_or(defaultOf(plan.method, RunParameter::kNeighbors));
  return {plan, std::nullopt};
}

std::string describeMethod(const MethodPlan& plan) {
  const RunShape& shape = plan.shape;
  std::string text = methodName(plan.method);
  if (usesParameter(plan.method, RunParameter::kProjections)) {
    text += ", " + std::to_string(shape.projectionCount) + " projections";
  }
  if (usesParameter(plan.method, RunParameter::kGroups)) {
    text += ", " + std::to_string(shape.groupCount) + " groups x " +
            std::to_string(shape.copiesPerGroup) + " copies";
  }
  if (usesParameter(plan.method, RunParameter::kNeighbors) && shape.neighborCount > 0) {
    text += ", " + std::to_string(shape.neighborCount) + " neighbors";
  }
  return text;
}

}  // namespace aor::planning
