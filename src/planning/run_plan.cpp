/*
 * Turns a request into a checked plan and then runs that plan. Both prepare functions differ only
 * in how the method is chosen and share prepareChosen, which stops at the first refusal. Both run
 * functions share one switch, in which a null reference means that the points are scored within
 * their own set. A caller prepares first, looks at the refusal, and only then passes the plan and
 * the seed's value to the matching run function.
 */
#include "planning/run_plan.h"

#include <stdexcept>

#include "estimation/query_methods.h"
#include "planning/run_limits.h"

namespace aor::planning {

namespace {

// The steps after the choice of method, the same for both kinds of run.
PreparedRun prepareChosen(const RunRequest& request, MethodChoice choice,
                          const RunPreparation& how) {
  PreparedRun prepared;
  if (choice.refusal) {
    prepared.refusal = std::move(choice.refusal);
    return prepared;
  }
  // Stored before the checks, so it survives their refusals. From here on the code relies on a
  // choice without a refusal holding a plan.
  prepared.plan = choice.plan;
  // An empty std::function tests as false, so a front end without a rule skips this step.
  if (how.ownCheck) {
    if (auto refusal = how.ownCheck(*prepared.plan)) {
      prepared.refusal = std::move(refusal);
      return prepared;
    }
  }
  // Memory is read at this moment, so the points must already be loaded for the figure to exclude
  // them. Passing nullopt drops only the memory half of the check; the sums are still tested.
  if (auto refusal =
          checkRunFits(*prepared.plan, how.checkMemory ? availableMemory() : std::nullopt)) {
    prepared.refusal = std::move(refusal);
    return prepared;
  }
  prepared.seed = chooseSeed(request, prepared.plan->method);
  return prepared;
}

// The one method switch. `reference` is set for a run that scores `points` as new points
// against it; prepareQueryRun has refused every method that cannot.
MethodResult run(const PointRows& points, const PointRows* reference, const MethodPlan& plan,
                 uint32_t seed, const RunHooks& hooks) {
  // Each estimator takes the reference first and the queries second, while this function's
  // `points` are the queries when a reference is given.
  switch (plan.method) {
    case Method::kExact:
      if (reference != nullptr) {
        return computeExactQueryScores(*reference, points, plan.shape.threadCount, hooks.exactShare,
                                       hooks.checkpoint);
      }
      return computeExactMoments(points, plan.shape.threadCount, hooks.exactShare,
                                 hooks.checkpoint);
    case Method::kWeighted:
      if (reference != nullptr) {
        // Reached only by a plan that did not come from prepareQueryRun, hence an exception and
        // not a Refusal.
        throw std::logic_error("the weighted factor cannot score new points");
      }
      // Zero means that no neighbour count applies and selects the weighted run that takes none.
      if (plan.shape.neighborCount > 0) {
        return computeNeighborWeightedMoments(points, plan.shape.neighborCount,
                                              plan.shape.threadCount, hooks.exactShare,
                                              hooks.checkpoint);
      }
      return computeWeightedMoments(points, plan.shape.threadCount, hooks.exactShare,
                                    hooks.checkpoint);
    case Method::kPairs:
      if (reference != nullptr) {
        return estimateQueriesByPairs(*reference, points, plan.shape, seed, plan.projectionKind,
                                      hooks.checkpoint, hooks.pairShare);
      }
      return estimateByPairs(points, plan.shape, seed, plan.projectionKind, hooks.checkpoint,
                             hooks.pairShare);
    // Shares the sketch's path, so a plan still holding kAuto would run as a sketch. MethodPlan
    // rules that value out.
    case Method::kAuto:  // resolved by chooseMethod
    case Method::kSketch:
      break;
  }
  if (reference != nullptr) {
    throw std::logic_error("the sketch method cannot score new points");
  }
  return estimateBySketch(points, plan.shape, seed, hooks.progress, hooks.sketchShare);
}

}  // namespace

PreparedRun prepareRun(const RunRequest& request, int32_t pointCount, int32_t dimension,
                       const RunPreparation& how) {
  return prepareChosen(request, chooseMethod(request, pointCount, dimension, how.spelling), how);
}

PreparedRun prepareQueryRun(const RunRequest& request, int32_t referenceCount, int32_t queryCount,
                            int32_t dimension, std::string_view referenceName,
                            const RunPreparation& how) {
  return prepareChosen(request,
                       chooseQueryMethod(request, referenceCount, queryCount, dimension,
                                         referenceName, how.spelling),
                       how);
}

MethodResult runMethod(const PointRows& points, const MethodPlan& plan, uint32_t seed,
                       const RunHooks& hooks) {
  return run(points, nullptr, plan, seed, hooks);
}

MethodResult scoreNewPoints(const PointRows& reference, const PointRows& queries,
                            const MethodPlan& plan, uint32_t seed, const RunHooks& hooks) {
  // The queries take the place of `points`, so results come back one per query.
  return run(queries, &reference, plan, seed, hooks);
}

}  // namespace aor::planning
