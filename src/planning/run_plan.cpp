#include "planning/run_plan.h"

#include "planning/run_limits.h"

namespace aor::planning {

PreparedRun prepareRun(const RunRequest& request, int32_t pointCount, int32_t dimension,
                       const RunPreparation& how) {
  PreparedRun prepared;
  MethodChoice choice = chooseMethod(request, pointCount, dimension, how.spelling);
  if (choice.refusal) {
    prepared.refusal = std::move(choice.refusal);
    return prepared;
  }
  prepared.plan = choice.plan;
  if (how.ownCheck) {
    if (auto refusal = how.ownCheck(*prepared.plan)) {
      prepared.refusal = std::move(refusal);
      return prepared;
    }
  }
  if (auto refusal =
          checkRunFits(*prepared.plan, how.checkMemory ? availableMemory() : std::nullopt)) {
    prepared.refusal = std::move(refusal);
    return prepared;
  }
  prepared.seed = chooseSeed(request, prepared.plan->method);
  return prepared;
}

MethodResult runMethod(const PointRows& points, const MethodPlan& plan, uint32_t seed,
                       const RunHooks& hooks) {
  switch (plan.method) {
    case Method::kExact:
      return computeExactMoments(points, plan.shape.threadCount, hooks.exactShare,
                                 hooks.checkpoint);
    case Method::kWeighted:
      if (plan.shape.neighborCount > 0) {
        return computeNeighborWeightedMoments(points, plan.shape.neighborCount,
                                              plan.shape.threadCount, hooks.exactShare,
                                              hooks.checkpoint);
      }
      return computeWeightedMoments(points, plan.shape.threadCount, hooks.exactShare,
                                    hooks.checkpoint);
    case Method::kPairs:
      return estimateByPairs(points, plan.shape, seed, hooks.checkpoint, hooks.pairShare);
    case Method::kAuto:  // resolved by chooseMethod
    case Method::kSketch:
      break;
  }
  return estimateBySketch(points, plan.shape, seed, hooks.progress, hooks.sketchShare);
}

}  // namespace aor::planning
