// The method table against what the planning steps do with each method: every row's
// parameters are the ones the command line refuses or accepts, its seed, its new points, its
// exactness check and its share are what the runs take.
#include "planning/method_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "planning/method_choice.h"
#include "planning/run_limits.h"
#include "planning/run_request.h"

namespace aor::planning {
namespace {

constexpr std::array<RunParameter, 3> kCountParameters{
    RunParameter::kProjections, RunParameter::kCopies, RunParameter::kGroups};

TEST(MethodTable, EveryRowIsWhatThePlanningStepsDo) {
  for (std::size_t at = 0; at < kMethodTable.size(); ++at) {
    const MethodRow& row = kMethodTable[at];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<std::size_t>(row.method), at);
    EXPECT_EQ(methodNamed(row.name), row.method);
    // A value given for a parameter the row does not use is refused, one it uses is not
    // (auto judges projections once it has chosen, and is left to its own test).
    for (const RunParameter parameter : kCountParameters) {
      RunRequest request;
      request.method = row.method;
      if (parameter == RunParameter::kCopies) {
        request.copiesPerGroup = 10;
      } else if (parameter == RunParameter::kGroups) {
        request.groups = 3;
      } else {
        request.projections = 10;
      }
      EXPECT_EQ(unusedParameter(request).has_value(),
                !row.uses[static_cast<std::size_t>(parameter)])
          << spelled(kCommandLineSpelling, parameter);
    }
    RunRequest neighbors;
    neighbors.method = row.method;
    neighbors.neighbors = 5;
    EXPECT_EQ(unusedParameter(neighbors).has_value(),
              !row.uses[static_cast<std::size_t>(RunParameter::kNeighbors)]);
    if (row.method == Method::kAuto) {
      continue;
    }
    // A seed from the clock only for a method that draws random numbers.
    RunRequest request;
    request.method = row.method;
    EXPECT_EQ(chooseSeed(request, row.method).fromClock, row.drawsRandomNumbers);
    // New points only with a model.
    const MethodChoice query = chooseQueryMethod(request, 50, 10, 3, "--reference");
    EXPECT_EQ(query.plan.has_value(), row.model.has_value());
    EXPECT_EQ(scoresNewPoints(row.method), row.model.has_value());
    // The exactness check only where integer sums are formed: 10^6 points and 10^5
    // projections are inexact for those methods.
    MethodPlan plan;
    plan.method = row.method;
    plan.shape.pointCount = 1000000;
    plan.shape.projectionCount = 100000;
    const auto refusal = checkRunFits(plan, std::nullopt);
    EXPECT_EQ(refusal.has_value() && refusal->kind == RefusalKind::kInexact, row.needsExactSums);
  }
}

// Auto chooses only rows that say auto may choose them, for small and large sets alike.
TEST(MethodTable, AutoChoosesOnlyTheRowsThatAllowIt) {
  for (const int32_t n : {10, 100000}) {
    EXPECT_TRUE(methodRow(automaticMethod(n, 10)).autoMayChoose) << n;
    EXPECT_TRUE(methodRow(automaticQueryMethod(n, n, 10)).autoMayChoose) << n;
  }
}

}  // namespace
}  // namespace aor::planning
