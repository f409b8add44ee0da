/*
 * Turns a run request and the size of the data into either a complete plan or a refusal, never
 * both. The two public choosers differ in the cost estimate behind auto and in the check for new
 * points; both then pass through chooseWith, which settles the method first, since the refusals
 * and defaults after it depend on that. Facts about each method come from the method table, so the
 * rules here and the text of describeMethod follow its rows.
 */
#include "planning/method_choice.h"

#include "planning/method_table.h"

namespace aor::planning {

Method automaticMethod(int32_t pointCount, int32_t dimension) {
  // Computed in double because the cube of an int32_t count can overflow even 64-bit integers. At
  // d = 100, n = 430 costs about 3.98e9 and gets exact, while n = 431 costs about 4.003e9 and gets
  // pairs. A cost equal to the budget still gets exact.
  const double n = pointCount;
  const double cost = n * n * n * static_cast<double>(dimension) / 2.0;
  return cost <= kExactCostBudget ? Method::kExact : Method::kPairs;
}

namespace {

// chooseMethod with auto's choice given.
MethodChoice chooseWith(const RunRequest& request, Method automatic, int32_t pointCount,
                        int32_t dimension, const Spelling& spelling) {
  MethodPlan plan;
  plan.automatic = request.method == Method::kAuto;
  // `automatic` has no effect when the request names a method.
  plan.method = plan.automatic ? automatic : request.method;
  // Applies only when auto arrived at exact: the caller could not know that the projections would
  // go unused. When both options were given, the message names the projection count.
  if (plan.automatic && plan.method == Method::kExact &&
      (request.projections || request.projectionKind)) {
    const std::string given = request.projections ? spelled(spelling, RunParameter::kProjections)
                                                  : std::string(spelling.projectionKind);
    return {std::nullopt,
            Refusal{RefusalKind::kUnusedByChoice,
                    given + " is not used by the exact method, which " +
                        spelled(spelling, Method::kAuto) + " chose for " +
                        std::to_string(pointCount) + " points; " + spelling.verb + " " +
                        spelled(spelling, Method::kPairs) + " to use projections"}};
  }
  // Checked whatever the method. With 20 points, 19 neighbors pass and 20 are refused. In a query
  // run pointCount is the reference count, so the same limit holds there.
  if (request.neighbors && *request.neighbors > pointCount - 1) {
    return {std::nullopt, Refusal{RefusalKind::kOutOfBounds,
                                  spelled(spelling, RunParameter::kNeighbors) +
                                      " must be at most " + std::to_string(pointCount - 1) +
                                      ", the other points of " + std::to_string(pointCount) +
                                      ", got " + std::to_string(*request.neighbors)}};
  }
  // A reference into the plan, so the assignments below fill the plan that is returned.
  RunShape& shape = plan.shape;
  shape.pointCount = pointCount;
  shape.dimension = dimension;
  shape.threadCount = threadsFor(request.threads);
  // A given value wins; otherwise the default is that of the method settled above, never that of
  // auto.
  shape.projectionCount =
      request.projections.value_or(defaultOf(plan.method, RunParameter::kProjections));
  shape.copiesPerGroup =
      request.copiesPerGroup.value_or(defaultOf(plan.method, RunParameter::kCopies));
  shape.groupCount = request.groups.value_or(defaultOf(plan.method, RunParameter::kGroups));
  // For other methods the plan keeps its initial Gaussian kind, even if the request names another.
  if (plan.method == Method::kPairs) {
    plan.projectionKind = request.projectionKind.value_or(kPairsDefaultProjectionKind);
  }
  shape.neighborCount =
      request.neighbors.value_or(defaultOf(plan.method, RunParameter::kNeighbors));
  return {plan, std::nullopt};
}

}  // namespace

MethodChoice chooseMethod(const RunRequest& request, int32_t pointCount, int32_t dimension,
                          const Spelling& spelling) {
  return chooseWith(request, automaticMethod(pointCount, dimension), pointCount, dimension,
                    spelling);
}

bool scoresNewPoints(Method method) {
  // Having a fitted model is the criterion. Auto's row has none, so this returns false for auto
  // although both of its choices can score new points.
  return methodRow(method).model.has_value();
}

Method automaticQueryMethod(int32_t referenceCount, int32_t queryCount, int32_t dimension) {
  // The cost grows linearly with the queries: with n = 1000 and d = 80, 100 queries cost exactly
  // 4e9 and get exact, 101 get pairs.
  const double n = referenceCount;
  const double cost =
      static_cast<double>(queryCount) * n * n * static_cast<double>(dimension) / 2.0;
  return cost <= kExactCostBudget ? Method::kExact : Method::kPairs;
}

MethodChoice chooseQueryMethod(const RunRequest& request, int32_t referenceCount,
                               int32_t queryCount, int32_t dimension,
                               std::string_view referenceName, const Spelling& spelling) {
  // Auto must be let through explicitly, as scoresNewPoints is false for it. Testing this first
  // means an unsuitable method is reported before any fault in its parameters.
  if (request.method != Method::kAuto && !scoresNewPoints(request.method)) {
    return {
        std::nullopt,
        Refusal{RefusalKind::kNoNewPoints,
                std::string(referenceName) + " cannot be used with " +
                    spelled(spelling, request.method) +
                    ", which scores only the points of its own set; the methods that score "
                    "new points against a reference set are " +
                    spelled(spelling, Method::kExact) + ", " + spelled(spelling, Method::kPairs) +
                    " and " + spelled(spelling, Method::kWeighted) + " (and " +
                    spelled(spelling, Method::kAuto) + ", which chooses between the first two)"}};
  }
  MethodChoice choice =
      chooseWith(request, automaticQueryMethod(referenceCount, queryCount, dimension),
                 referenceCount, dimension, spelling);
  // A refusal has no plan to complete and is returned as it is. shape.pointCount remains the
  // reference count.
  if (choice.plan) {
    choice.plan->queryCount = queryCount;
  }
  return choice;
}

std::string describeMethod(const MethodPlan& plan) {
  const RunShape& shape = plan.shape;
  std::string text = methodName(plan.method);
  // Each part appears only if the method's row uses that parameter, so defaults held for unused
  // ones stay out of the text. Whether auto made the choice is not mentioned.
  if (usesParameter(plan.method, RunParameter::kProjections)) {
    text += ", " + std::to_string(shape.projectionCount) + " ";
    if (plan.method == Method::kPairs) {
      text += std::string(projectionKindName(plan.projectionKind)) + " ";
    }
    text += "projections";
  }
  if (usesParameter(plan.method, RunParameter::kGroups)) {
    text += ", " + std::to_string(shape.groupCount) + " groups x " +
            std::to_string(shape.copiesPerGroup) + " copies";
  }
  // A count of 0 is left out, so such a weighted run reads just "weighted".
  if (usesParameter(plan.method, RunParameter::kNeighbors) && shape.neighborCount > 0) {
    text += ", " + std::to_string(shape.neighborCount) + " neighbors";
  }
  return text;
}

}  // namespace aor::planning
