// Which estimator a run uses, and its parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/run_parameters.h"
#include "planning/run_request.h"

namespace aor::planning {

// Auto takes the exact criterion while its cost, n^3 d / 2 coordinate steps (every pair of
// other points for every point), stays within this many: measured, such a run takes about
// a second on four threads (n = 430 at d = 100, 930 at d = 10; README, "Methods"). Above
// it, the pairs method, whose run at those sizes takes a tenth of that.
inline constexpr double kExactCostBudget = 4e9;

// exact or pairs for a data set of n points in d dimensions.
Method automaticMethod(int32_t pointCount, int32_t dimension);

struct MethodPlan {
  Method method = Method::kSketch;  // never kAuto
  bool automatic = false;           // chosen by auto
  RunShape shape;                   // the parameters the method uses; the others at defaults
  // New points scored against a reference set of shape.pointCount points; 0 when the run
  // scores the points of its set (shape.pointCount of them).
  int32_t queryCount = 0;
  // The directions of a pairs run (given, else kPairsDefaultProjectionKind); the sketch's
  // are always Gaussian, and exact has none.
  ProjectionKind projectionKind = ProjectionKind::kGaussian;
};

// The method and shape for `request` on n x d points, or a refusal when auto chose exact
// and projections or a projection kind were given (exact has none), or when more neighbours
// were given than the n - 1 other points.
struct MethodChoice {
  std::optional<MethodPlan> plan;
  std::optional<Refusal> refusal;
};
MethodChoice chooseMethod(const RunRequest& request, int32_t pointCount, int32_t dimension,
                          const Spelling& spelling = kCommandLineSpelling);

// Whether `method` (not auto) can score new points against a reference set: exact, pairs and
// weighted (the sketch scores only its own set).
bool scoresNewPoints(Method method);

// Auto for m new points against n reference points: exact while its cost, m n^2 d / 2
// coordinate steps (every pair of reference points for every query), stays within
// kExactCostBudget, else pairs.
Method automaticQueryMethod(int32_t referenceCount, int32_t queryCount, int32_t dimension);

// The method and shape for scoring m new points against n reference points of d coordinates:
// chooseMethod's rules, with auto's choice by automaticQueryMethod, shape.pointCount = n and
// queryCount = m; a kNoNewPoints refusal, naming `referenceName` (the front end's spelling of
// the reference set: "--reference", "novelty=True") and the methods that can, when the
// method cannot score new points.
MethodChoice chooseQueryMethod(const RunRequest& request, int32_t referenceCount,
                               int32_t queryCount, int32_t dimension,
                               std::string_view referenceName,
                               const Spelling& spelling = kCommandLineSpelling);

// "exact", "pairs, 250 orthogonal projections" (the kind's name before "projections", for
// pairs alone), "sketch, 1000 projections, 10 groups x 1600 copies", "weighted",
// "weighted, 20 neighbors".
std::string describeMethod(const MethodPlan& plan);

}  // namespace aor::planning
