#include "planning/run_plan.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "estimation/fitted_model.h"
#include "planning/method_table.h"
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

// The fitted model of a planned method that has one (its row's); nothing for the sketch.
std::optional<ModelSpec> modelSpecOf(const MethodPlan& plan, uint32_t seed) {
  const std::optional<ModelMethod> model = methodRow(plan.method).model;
  if (!model) {
    return std::nullopt;
  }
  ModelSpec spec;
  spec.method = *model;
  spec.shape = plan.shape;
  spec.seed = seed;
  spec.projectionKind = plan.projectionKind;
  return spec;
}

ScoringHooks scoringHooksOf(const RunHooks& hooks) {
  ScoringHooks scoring;
  scoring.checkpoint = hooks.checkpoint;
  scoring.queryShare = hooks.exactShare;
  scoring.pairShare = hooks.pairShare;
  return scoring;
}

// The one method switch: a method with a model is fitted on `reference` (the points
// themselves for a fitted run) and scores `points`, leaving out each point's own index when
// they are the reference; the sketch runs alone. prepareQueryRun has refused every method
// that cannot score new points.
MethodResult run(const PointRows& points, const PointRows* reference, const MethodPlan& plan,
                 uint32_t seed, const RunHooks& hooks) {
  if (const std::optional<ModelSpec> spec = modelSpecOf(plan, seed)) {
    const PointRows& fitted = reference != nullptr ? *reference : points;
    const std::unique_ptr<FittedModel> model = fitModel(fitted, *spec, hooks.checkpoint);
    return model->score(points, reference != nullptr ? Exclusion::kNone : Exclusion::kOwnIndex,
                        scoringHooksOf(hooks));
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

std::unique_ptr<FittedModel> fitPlannedModel(const PointRows& reference, const MethodPlan& plan,
                                             uint32_t seed, const RunCheckpoint& checkpoint) {
  const std::optional<ModelSpec> spec = modelSpecOf(plan, seed);
  if (!spec) {
    throw std::logic_error("the sketch method cannot score new points");
  }
  return fitModel(reference, *spec, checkpoint);
}

MethodResult scoreWithModel(const FittedModel& model, const PointRows& queries,
                            const RunHooks& hooks) {
  return model.score(queries, Exclusion::kNone, scoringHooksOf(hooks));
}

}  // namespace aor::planning
