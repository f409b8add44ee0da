// Planning a run that scores new points against a reference set: auto's rule over the work
// the run will do, the refusal of the methods that cannot, the memory of both sets, and the
// run through the one method switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "estimation/pairs_queries.h"
#include "estimation_fixtures.h"
#include "planning/method_choice.h"
#include "planning/run_limits.h"
#include "planning/run_plan.h"

namespace aor::planning {
namespace {

// m n^2 d / 2 against the budget of 4e9: 1000 queries against 894 points of 10 coordinates
// cost 3.996e9, against 895 4.005e9; the fitted rule would take exact for 894 points alone.
TEST(QueryPlan, AutoWeighsTheQueriesTimesTheReferencePairs) {
  struct Case {
    int32_t reference;
    int32_t queries;
    int32_t dimension;
    Method expected;
  };
  for (const Case& c : {Case{894, 1000, 10, Method::kExact}, Case{895, 1000, 10, Method::kPairs},
                        Case{100000, 1, 1, Method::kPairs}, Case{3, 1, 1, Method::kExact}}) {
    const MethodChoice choice =
        chooseQueryMethod(RunRequest{}, c.reference, c.queries, c.dimension, "--reference");
    ASSERT_TRUE(choice.plan);
    EXPECT_EQ(choice.plan->method, c.expected) << c.reference << " x " << c.queries;
    EXPECT_TRUE(choice.plan->automatic);
    EXPECT_EQ(choice.plan->shape.pointCount, c.reference);
    EXPECT_EQ(choice.plan->queryCount, c.queries);
  }
}

TEST(QueryPlan, SketchIsRefusedNamingTheMethodsThatScoreNewPoints) {
  RunRequest request;
  request.method = Method::kSketch;
  const PreparedRun prepared = prepareQueryRun(request, 50, 10, 3, "novelty=True");
  ASSERT_TRUE(prepared.refusal);
  EXPECT_EQ(prepared.refusal->kind, RefusalKind::kNoNewPoints);
  EXPECT_FALSE(prepared.plan);
  const std::string& message = prepared.refusal->message;
  for (const char* word : {"novelty=True", "--method sketch", "--method exact", "--method pairs",
                           "--method weighted"}) {
    EXPECT_NE(message.find(word), std::string::npos) << word << " in " << message;
  }
}

// The memory check counts both loaded sets and the queries' results; the stage is sized by the
// reference, which every query's unit vectors span.
TEST(QueryPlan, MemoryCountsBothSetsAndTheQueryResults) {
  RunRequest request;
  request.method = Method::kExact;
  request.threads = 2;
  const MethodChoice choice = chooseQueryMethod(request, 1000, 300, 7, "--reference");
  ASSERT_TRUE(choice.plan);
  const MemoryEstimate estimate = estimateQueryMemory(*choice.plan);
  EXPECT_EQ(estimate.points, uint64_t{1000 + 300} * 7 * sizeof(double));
  EXPECT_EQ(estimate.stageScratch, uint64_t{2} * (1000 * 7 + 1000) * sizeof(double));
  EXPECT_EQ(estimate.perPoint, uint64_t{300} * (3 * sizeof(double) + sizeof(IndexedValue)));
  EXPECT_EQ(estimate.total, estimate.points + estimate.beyondPoints);
  EXPECT_TRUE(checkRunFits(*choice.plan, estimate.beyondPoints) == std::nullopt);
  const auto refusal = checkRunFits(*choice.plan, estimate.beyondPoints - 1);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, RefusalKind::kTooLarge);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Through the method switch: the fitted set scored as new points gives the fitted run's
// moments and scores to the bit, for exact and both forms of weighted.
TEST(QueryPlan, ExactRunOfTheFittedSetAsNewPointsIsTheFittedRun) {
  PointMatrix points = aor::testing::randomPoints(23, 4, 3);
  std::copy(points.row(2), points.row(3), points.row(17));
  for (const auto& [method, neighbors] :
       {std::pair{Method::kExact, 0}, std::pair{Method::kWeighted, 0},
        std::pair{Method::kWeighted, 5}}) {
    SCOPED_TRACE(std::string(methodName(method)) + " " + std::to_string(neighbors));
    RunRequest request;
    request.method = method;
    if (neighbors > 0) {
      request.neighbors = neighbors;
    }
    request.threads = 3;
    const PreparedRun fitted = prepareRun(request, points.rows, points.cols);
    const PreparedRun asQueries =
        prepareQueryRun(request, points.rows, points.rows, points.cols, "--reference");
    ASSERT_TRUE(fitted.plan && asQueries.plan && !asQueries.refusal);
    const MethodResult want = runMethod(points, *fitted.plan, 0);
    const MethodResult got = scoreNewPoints(points, points, *asQueries.plan, 0);
    EXPECT_TRUE(sameBits(got.firstMoments, want.firstMoments));
    EXPECT_TRUE(sameBits(got.secondMoments, want.secondMoments));
    ASSERT_EQ(got.scores.size(), want.scores.size());
    for (std::size_t k = 0; k < got.scores.size(); ++k) {
      EXPECT_EQ(got.scores[k].index, want.scores[k].index);
      EXPECT_EQ(std::bit_cast<uint64_t>(got.scores[k].value),
                std::bit_cast<uint64_t>(want.scores[k].value))
          << k;
    }
  }
}

// The run's checkpoint reaches the new points' loops through the method switch: called per
// query (exact; pairs with few queries, counted by bits) and per unit of the query sweep
// (pairs with more) besides the calls between stages, and what it throws ends the run.
TEST(QueryPlan, TheRunsCheckpointReachesTheQueryLoops) {
  const PointMatrix reference = aor::testing::randomPoints(30, 3, 5);
  struct Stopped {};
  for (const int32_t m : {12, 40}) {
    const PointMatrix queries = aor::testing::randomPoints(m, 3, 6);
    for (const Method method : {Method::kExact, Method::kPairs}) {
      RunRequest request;
      request.method = method;
      request.threads = 1;
      request.seed = 4;
      if (method == Method::kPairs) {
        request.projections = 20;  // 42 units of the sweep
      }
      const PreparedRun prepared =
          prepareQueryRun(request, reference.rows, queries.rows, reference.cols, "--reference");
      ASSERT_TRUE(prepared.plan && !prepared.refusal);
      int64_t calls = 0;
      RunHooks hooks;
      hooks.checkpoint = [&calls] { ++calls; };
      scoreNewPoints(reference, queries, *prepared.plan, 4, hooks);
      const int64_t pairsUnits = m <= kBitCountQueries ? m : 42;
      EXPECT_EQ(calls, method == Method::kExact ? m : pairsUnits + 2) << m;
      hooks.checkpoint = [&calls] {
        if (--calls == 0) {
          throw Stopped();
        }
      };
      calls = 3;
      EXPECT_THROW(scoreNewPoints(reference, queries, *prepared.plan, 4, hooks), Stopped);
    }
  }
}

}  // namespace
}  // namespace aor::planning
