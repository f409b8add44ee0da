// Which estimator a run uses, and its parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
};

// The method and shape for `request` on n x d points, or a refusal when auto chose exact
// and projections were given (exact has none), or when more neighbours were given than the
// n - 1 other points.
struct MethodChoice {
  std::optional<MethodPlan> plan;
  std::optional<Refusal> refusal;
};
MethodChoice chooseMethod(const RunRequest& request, int32_t pointCount, int32_t dimension,
                          const Spelling& spelling = kCommandLineSpelling);

// "exact", "pairs, 250 projections", "sketch, 1000 projections, 10 groups x 1600 copies",
// "weighted", "weighted, 20 neighbors".
std::string describeMethod(const MethodPlan& plan);

}  // namespace aor::planning
