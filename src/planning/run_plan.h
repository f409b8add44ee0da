// A request made ready to run, and the run of the chosen method: the steps every front end
// takes between loading the points and writing the ranking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "driver/work_arrays.h"
#include "estimation/fitted_model.h"
#include "estimation/methods.h"
#include "planning/method_choice.h"
#include "planning/run_request.h"

namespace aor::planning {

// A front end's own rule about a planned run (the MPI program's one group per rank); a
// refusal ends the preparation there.
using PlanCheck = std::function<std::optional<Refusal>(const MethodPlan& plan)>;

struct RunPreparation {
  Spelling spelling = kCommandLineSpelling;
  PlanCheck ownCheck;  // after the choice of method, before the fit check; none by default
  // False when the caller checks the memory its own way (each MPI rank against its own).
  bool checkMemory = true;
};

// The outcome of prepareRun. `plan` is set once the method is chosen, also when a later
// check refuses the run, so that a front end can tell auto's choice before the refusal.
struct PreparedRun {
  std::optional<MethodPlan> plan;
  std::optional<Refusal> refusal;  // the first check that refused; nothing: the run can go
  SeedChoice seed;                 // the run's seed, once nothing refused
};

// The steps from a request to a run for n x d loaded points, in this order: the choice of
// method and its parameters (chooseMethod), the front end's own check, the fit check
// (checkRunFits, with the available memory unless the caller checks it), and the seed
// (chooseSeed). Nothing is printed: each front end tells the outcome its own way.
PreparedRun prepareRun(const RunRequest& request, int32_t pointCount, int32_t dimension,
                       const RunPreparation& how = {});

// The same steps for scoring m new points against n reference points of d coordinates, the
// choice by chooseQueryMethod (`referenceName` is the front end's spelling of the reference
// set, for the refusal of a method that cannot score new points) and the fit check counting
// both sets.
PreparedRun prepareQueryRun(const RunRequest& request, int32_t referenceCount, int32_t queryCount,
                            int32_t dimension, std::string_view referenceName,
                            const RunPreparation& how = {});

// What a front end hands to a run: how it is told of progress or stopped, and, for a run
// divided among processes, this process's share of each method. A method uses only its own.
struct RunHooks {
  SketchProgress progress;   // sketch: after every batch of copies
  RunCheckpoint checkpoint;  // pairs and exact: on the calling thread between units of work
  SketchGroupShare sketchShare;
  PairShare pairShare;
  ExactShare exactShare;  // exact and weighted: the points
};

// The run of the planned method for `seed` (ignored by exact and weighted): the scores in
// point order, not yet ranked, with the two moments of every point. The one place that turns
// a method into its run: exact, pairs and weighted fit their model (fitted_model.h) on the
// points and score the points themselves, each leaving out its own index; the sketch runs
// alone.
MethodResult runMethod(const PointRows& points, const MethodPlan& plan, uint32_t seed,
                       const RunHooks& hooks = {});

// The model of a plan from prepareQueryRun (exact, pairs or weighted) fitted on `reference`,
// which must outlive it, for `seed` (pairs' directions); std::logic_error for the sketch,
// which has none. `checkpoint` as for the run.
std::unique_ptr<FittedModel> fitPlannedModel(const PointRows& reference, const MethodPlan& plan,
                                             uint32_t seed, const RunCheckpoint& checkpoint = {});

// A fitted model's scores of new points with a front end's hooks (the checkpoint, the exact
// share over the queries, the pairs share over the rows): scoreNewPoints without the fit.
MethodResult scoreWithModel(const FittedModel& model, const PointRows& queries,
                            const RunHooks& hooks = {});

// The run of a plan from prepareQueryRun: the model fitted on the reference set scores every
// query, in query order, not yet ranked. The exact share divides the queries (exact and
// weighted), the pairs share the rows of the pairs of projections.
MethodResult scoreNewPoints(const PointRows& reference, const PointRows& queries,
                            const MethodPlan& plan, uint32_t seed, const RunHooks& hooks = {});

}  // namespace aor::planning
