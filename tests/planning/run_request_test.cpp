// A run request's refusals, bounds and seed, the finiteness scan, prepareRun's paths and the
// run of each method through runMethod.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "estimation/methods.h"
#include "estimation_fixtures.h"
#include "io/point_checks.h"
#include "planning/run_limits.h"
#include "planning/run_plan.h"
#include "planning/run_request.h"

namespace aor::planning {
namespace {

// Another front end's names, to tell that the words take the spelling and its order.
constexpr Spelling kOtherSpelling{
    {"P", "C", "G", "T", "S", "K"},
    "m=",
    "!",
    "use",
    {RunParameter::kProjections, RunParameter::kCopies, RunParameter::kGroups},
    "K"};

// The flags choose which optional fields of the request the test fills in. A field whose flag is
// false stays unset, so a row tells apart given and not given, whatever the value.
struct UnusedCase {
  const char* name;
  Method method;
  bool projections;
  bool copies;
  bool groups;
  bool kind;
  // Points to the words the message is built from and the order in which parameters are named. The
  // test dereferences it unchecked, so every row needs one.
  const Spelling* spelling;
  const char* refusal;  // the whole message; nullptr when nothing is refused
};

// The message joins the spelling's parts. With kOtherSpelling, projections and copies both set
// under exact give "P", then "m=" and "!" around "exact", because that spelling lists projections
// first. The same two parameters on the command line name --copies.
const UnusedCase kUnusedCases[] = {
    {"sketch_uses_all", Method::kSketch, true, true, true, false, &kCommandLineSpelling, nullptr},
    {"pairs_projections", Method::kPairs, true, false, false, false, &kCommandLineSpelling,
     nullptr},
    {"pairs_copies", Method::kPairs, false, true, false, false, &kCommandLineSpelling,
     "--copies is not used by --method pairs (only sketch has copies)"},
    {"pairs_groups", Method::kPairs, false, false, true, false, &kCommandLineSpelling,
     "--groups is not used by --method pairs (only sketch has groups)"},
    {"exact_projections", Method::kExact, true, false, false, false, &kCommandLineSpelling,
     "--projections is not used by --method exact (exact uses no projections)"},
    // The command line names copies before projections.
    {"exact_copies_first", Method::kExact, true, true, false, false, &kCommandLineSpelling,
     "--copies is not used by --method exact (only sketch has copies)"},
    // Auto takes projections until it has chosen; it never chooses sketch.
    {"auto_projections", Method::kAuto, true, false, false, false, &kCommandLineSpelling, nullptr},
    {"auto_groups", Method::kAuto, false, false, true, false, &kCommandLineSpelling,
     "--groups is not used by --method auto (only sketch has groups)"},
    {"weighted_projections", Method::kWeighted, true, false, false, false, &kCommandLineSpelling,
     "--projections is not used by --method weighted (weighted uses no projections)"},
    {"weighted_groups", Method::kWeighted, false, false, true, false, &kCommandLineSpelling,
     "--groups is not used by --method weighted (only sketch has groups)"},
    {"other_spelling_and_order", Method::kExact, true, true, false, false, &kOtherSpelling,
     "P is not used by m=exact! (exact uses no projections)"},
    // Only pairs draws its directions of a chosen kind; auto may still choose pairs.
    {"pairs_kind", Method::kPairs, true, false, false, true, &kCommandLineSpelling, nullptr},
    {"auto_kind", Method::kAuto, false, false, false, true, &kCommandLineSpelling, nullptr},
    {"sketch_kind", Method::kSketch, true, true, true, true, &kCommandLineSpelling,
     "--projection-kind is not used by --method sketch (only pairs has a projection kind)"},
    {"exact_kind_other_spelling", Method::kExact, false, false, false, true, &kOtherSpelling,
     "K is not used by m=exact! (only pairs has a projection kind)"},
    // The parameters that have a bound are named before the kind.
    {"exact_projections_before_kind", Method::kExact, true, false, false, true,
     &kCommandLineSpelling,
     "--projections is not used by --method exact (exact uses no projections)"},
};

// The whole message is compared, not a part of it, so a change in wording, in the order of
// parameters or in the reason in brackets must be made in the table too.
TEST(UnusedParameter, RefusesWhatTheMethodDoesNotUseInTheFrontEndsWords) {
  for (const UnusedCase& c : kUnusedCases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each row, so that no parameter set by an earlier row leaks into this
    // one.
    RunRequest request;
    request.method = c.method;
    // The 10 appears in no expected message; being set is what counts.
    if (c.projections) {
      request.projections = 10;
    }
    if (c.copies) {
      request.copiesPerGroup = 10;
    }
    if (c.groups) {
      request.groups = 10;
    }
    // Naming the Gaussian kind counts as giving a kind: the sketch_kind row expects a refusal for
    // it.
    if (c.kind) {
      request.projectionKind = ProjectionKind::kGaussian;
    }
    const std::optional<Refusal> refusal = unusedParameter(request, *c.spelling);
    // The streamed message is evaluated only when the expectation fails, which is when the
    // optional holds a refusal, so the dereference is valid there.
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << refusal->message;
      continue;
    }
    // Stops the test before the dereferences below when there is no refusal; the rows after this
    // one are then not run.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, RefusalKind::kUnusedParameter);
    EXPECT_EQ(refusal->message, c.refusal);
  }
}

// Under auto, projections pass the check on unused parameters, since pairs may still be chosen.
// They are refused only once 30 points of 3 coordinates have led to exact, hence the separate kind
// kUnusedByChoice and a message that names the point count.
TEST(ChooseMethod, AutoChoosingExactRefusesProjectionsInTheFrontEndsWords) {
  RunRequest request;
  request.projections = 40;
  const MethodChoice choice = chooseMethod(request, 30, 3, kOtherSpelling);
  EXPECT_FALSE(choice.plan);
  ASSERT_TRUE(choice.refusal);
  EXPECT_EQ(choice.refusal->kind, RefusalKind::kUnusedByChoice);
  EXPECT_EQ(choice.refusal->message,
            "P is not used by the exact method, which m=auto! chose for 30 points; use "
            "m=pairs! to use projections");
  // A kind alone is refused the same way; with projections, those are named.
  request.projectionKind = ProjectionKind::kOrthogonal;
  EXPECT_EQ(chooseMethod(request, 30, 3, kOtherSpelling).refusal->message.substr(0, 2), "P ");
  // Leaves the kind as the only unused parameter; with projections still set, the message would
  // begin with "P" again.
  request.projections.reset();
  const MethodChoice kindOnly = chooseMethod(request, 30, 3, kOtherSpelling);
  ASSERT_TRUE(kindOnly.refusal);
  EXPECT_EQ(kindOnly.refusal->message,
            "K is not used by the exact method, which m=auto! chose for 30 points; use "
            "m=pairs! to use projections");
  // Auto choosing pairs takes the kind.
  EXPECT_EQ(chooseMethod(request, 5000, 50).plan->projectionKind, ProjectionKind::kOrthogonal);
}

// Every bound holds at its ends and refuses one beyond them, with the value shown.
TEST(ParameterBounds, EachBoundTakesItsEndsAndRefusesBeyond) {
  // One index reads both the bounds and the command line's names, so the trace names the right
  // parameter only while both arrays keep the same order.
  for (std::size_t p = 0; p < kRunParameterCount; ++p) {
    const ParameterBound& bound = kParameterBounds[p];
    SCOPED_TRACE(kCommandLineSpelling.parameters[p]);
    EXPECT_FALSE(checkBound("x", bound, bound.low));
    EXPECT_FALSE(checkBound("x", bound, bound.high));
    // The value beyond can need more than 32 bits: the seed's high end is 2^32 - 1, so the value
    // tried above it is 4294967296.
    for (const int64_t beyond : {bound.low - 1, bound.high + 1}) {
      const std::optional<Refusal> refusal = checkBound("x", bound, beyond);
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->kind, RefusalKind::kOutOfBounds);
      EXPECT_EQ(refusal->message, "x must be between " + std::to_string(bound.low) + " and " +
                                      std::to_string(bound.high) + ", got " +
                                      std::to_string(beyond));
    }
  }
  // The loop takes its ends from the table and would pass with other numbers in it, so some are
  // pinned here. Projections start at 2: with t = 1 the factor t - 1 of the score divisor would be
  // zero.
  EXPECT_EQ(boundOf(RunParameter::kThreads).high, kMaxThreads);
  EXPECT_EQ(boundOf(RunParameter::kProjections).low, 2);
  EXPECT_EQ(boundOf(RunParameter::kSeed).high, std::numeric_limits<uint32_t>::max());
  // A value wider than 64 bits is shown as the caller gives it.
  EXPECT_EQ(outOfBounds("n", boundOf(RunParameter::kGroups), "100000000000000000000").message,
            "n must be between 1 and 2147483647, got 100000000000000000000");
}

TEST(RunRequest, MethodNamesDefaultsAndThreads) {
  for (const Method method :
       {Method::kAuto, Method::kSketch, Method::kPairs, Method::kExact, Method::kWeighted}) {
    // Name and method must map back to each other, auto included. A name that is not recognised
    // gives an empty result, which equals no method, so it fails here as well.
    EXPECT_EQ(methodNamed(methodName(method)), method);
  }
  // Weighted draws no random numbers: a given seed is kept, none is taken from the clock.
  EXPECT_FALSE(usesParameter(Method::kWeighted, RunParameter::kSeed));
  RunRequest weighted;
  weighted.method = Method::kWeighted;
  EXPECT_FALSE(chooseSeed(weighted, Method::kWeighted).fromClock);
  EXPECT_FALSE(methodNamed("Exact"));
  EXPECT_FALSE(methodNamed(""));
  // The default depends on the method as well as the parameter: projections have one default for
  // pairs and another for sketch.
  EXPECT_EQ(defaultOf(Method::kPairs, RunParameter::kProjections), kPairsDefaultProjections);
  EXPECT_EQ(defaultOf(Method::kSketch, RunParameter::kProjections), kProjectionCount);
  EXPECT_EQ(defaultOf(Method::kSketch, RunParameter::kCopies), kCopiesPerGroup);
  EXPECT_EQ(defaultOf(Method::kSketch, RunParameter::kGroups), kGroupCount);
  EXPECT_FALSE(usesParameter(Method::kExact, RunParameter::kSeed));
  EXPECT_TRUE(usesParameter(Method::kPairs, RunParameter::kSeed));
  // Zero asks for one thread per processor; a positive count is taken as it is.
  EXPECT_EQ(threadsFor(0), omp_get_num_procs());
  EXPECT_EQ(threadsFor(3), 3);
}

// The method is passed beside the request because under auto the two differ: the request still
// says auto, while the seed depends on what was chosen.
TEST(ChooseSeed, GivenElseFromTheClockAndNeverFromTheClockForExact) {
  RunRequest request;
  EXPECT_TRUE(chooseSeed(request, Method::kSketch).fromClock);
  EXPECT_TRUE(chooseSeed(request, Method::kPairs).fromClock);
  const SeedChoice exact = chooseSeed(request, Method::kExact);
  EXPECT_FALSE(exact.fromClock);
  // Exact draws nothing, so without a given seed it reports a fixed 0 and its output does not vary
  // with the time of the run.
  EXPECT_EQ(exact.seed, 0U);
  // A given seed wins for every method tried here, even for exact, which has no use for it.
  request.seed = 77;
  for (const Method method : {Method::kSketch, Method::kPairs, Method::kExact}) {
    const SeedChoice given = chooseSeed(request, method);
    EXPECT_FALSE(given.fromClock);
    EXPECT_EQ(given.seed, 77U);
  }
}

struct NonFiniteCase {
  const char* name;
  double value;
};

TEST(FindNonFinite, NamesTheFirstBadCoordinateInRowMajorOrder) {
  // Inside namespace aor the name testing finds aor::testing, the fixtures, before GoogleTest's
  // own namespace; that is why the parameterised suites elsewhere write ::testing.
  PointMatrix points = testing::randomPoints(6, 3, 1);
  EXPECT_FALSE(findNonFinite(points));
  const double inf = std::numeric_limits<double>::infinity();
  for (const NonFiniteCase& c : {NonFiniteCase{"nan", std::nan("")}, NonFiniteCase{"inf", inf},
                                 NonFiniteCase{"-inf", -inf}}) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own copy, so the base set stays finite for the next one.
    PointMatrix bad = points;
    // Two bad coordinates tell the scan orders apart. Row by row, (2, 2) comes before (4, 0);
    // column by column, (4, 0) in column 0 would be found first.
    bad.row(4)[0] = c.value;
    bad.row(2)[2] = c.value;
    const auto found = findNonFinite(bad);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row, 2);
    EXPECT_EQ(found->column, 2);
    // NaN is unequal even to itself, so it is compared through isnan, and the value itself only
    // for the infinities, where equality also checks the sign.
    EXPECT_EQ(std::isnan(found->value), std::isnan(c.value));
    if (!std::isnan(c.value)) {
      EXPECT_EQ(found->value, c.value);
    }
  }
}

// prepareRun's checks in their order: the choice, the front end's own rule, the fit check,
// and the seed only once nothing refused.
TEST(PrepareRun, RefusesAtTheFirstFailingCheckAndKeepsTheChosenPlan) {
  int ownChecks = 0;
  RunPreparation refusing;
  // Refuses every plan and counts its calls, so the counter shows whether preparation got as far
  // as the front end's rule. It captures ownChecks by reference, so the counter must outlive the
  // hook.
  refusing.ownCheck = [&ownChecks](const MethodPlan&) {
    ++ownChecks;
    return std::optional<Refusal>(Refusal{RefusalKind::kFrontEndRule, "own rule"});
  };

  RunRequest projectionsUnderAuto;
  projectionsUnderAuto.projections = 40;
  const PreparedRun unused = prepareRun(projectionsUnderAuto, 30, 3, refusing);
  EXPECT_FALSE(unused.plan);
  ASSERT_TRUE(unused.refusal);
  EXPECT_EQ(unused.refusal->kind, RefusalKind::kUnusedByChoice);
  // Auto turned the request down before there was a plan, so the front end's rule had nothing to
  // look at and was not called.
  EXPECT_EQ(ownChecks, 0);

  // Sums beyond 2^53: the front end's rule comes first, then the fit check.
  RunRequest inexact;
  inexact.method = Method::kPairs;
  // The largest term for 100000 points is 49999 * 50000 = 2499950000; times 4000000 projections
  // that is about 1.0e16, above 2^53, which is about 9.0e15.
  inexact.projections = 4000000;
  const PreparedRun own = prepareRun(inexact, 100000, 1, refusing);
  // Unlike a refused choice, a refusal after the choice keeps the plan, so the caller can still
  // see what would have run.
  ASSERT_TRUE(own.plan);
  EXPECT_TRUE(own.plan->shape.projectionCount == 4000000 && !own.plan->automatic);
  ASSERT_TRUE(own.refusal);
  EXPECT_EQ(own.refusal->message, "own rule");
  EXPECT_EQ(ownChecks, 1);
  const PreparedRun fit = prepareRun(inexact, 100000, 1);
  ASSERT_TRUE(fit.plan);
  ASSERT_TRUE(fit.refusal);
  // The order table alone would take 4 * 100000 * 4000000 = 1.6e12 bytes. Where that much memory
  // is lacking, kInexact instead of kTooLarge shows that the sums are checked before the memory.
  EXPECT_EQ(fit.refusal->kind, RefusalKind::kInexact);
  EXPECT_NE(fit.refusal->message.find(">= 2^53"), std::string::npos);

  RunRequest fine;
  fine.method = Method::kSketch;
  fine.seed = 12;
  const PreparedRun ready = prepareRun(fine, 100, 4);
  EXPECT_FALSE(ready.refusal);
  ASSERT_TRUE(ready.plan);
  EXPECT_EQ(ready.plan->method, Method::kSketch);
  EXPECT_EQ(ready.seed.seed, 12U);
  EXPECT_FALSE(ready.seed.fromClock);
}

// Two billion groups of means per point: terabytes, refused unless the caller checks the
// memory itself.
TEST(PrepareRun, ChecksTheMemoryUnlessTheCallerDoes) {
  // Without a figure for the available memory, a refusal as too large cannot be expected.
  if (!availableMemory()) {
    GTEST_SKIP() << "the available memory is not known here";
  }
  RunRequest request;
  request.method = Method::kSketch;
  // Within the bound of 2147483647, so it is not refused as out of range. At 8 bytes per group and
  // point, 100 points need 1.6e12 bytes; the request is only prepared, never run.
  request.groups = 2000000000;
  request.seed = 1;
  const PreparedRun checked = prepareRun(request, 100, 1);
  ASSERT_TRUE(checked.refusal);
  EXPECT_EQ(checked.refusal->kind, RefusalKind::kTooLarge);
  RunPreparation byCaller;
  byCaller.checkMemory = false;
  // The same request passes once the memory check is off, so memory was the only reason for the
  // refusal above.
  EXPECT_FALSE(prepareRun(request, 100, 1, byCaller).refusal);
}

// Stricter than ==: 0.0 and -0.0 differ here, and a NaN equals another with the same bits.
bool sameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // With both ends given, std::equal is false for different lengths instead of reading past the
  // shorter vector.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](double x, double y) { return sameBits(x, y); });
}

// Compares position by position, so the order of the list counts: the same scores listed in
// another order are not the same.
bool sameScores(const ScoreList& a, const ScoreList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](IndexedValue x, IndexedValue y) {
    return x.index == y.index && sameBits(x.value, y.value);
  });
}

// runMethod runs the planned method, bit for bit its entry point, and hands it its hooks.
TEST(RunMethod, RunsThePlannedMethodWithItsHooks) {
  const PointMatrix points = testing::randomPoints(40, 3, 5);
  constexpr uint32_t kSeed = 21;
  for (const Method method : {Method::kSketch, Method::kPairs, Method::kExact, Method::kWeighted}) {
    SCOPED_TRACE(methodName(method));
    RunRequest request;
    request.method = method;
    if (method == Method::kSketch || method == Method::kPairs) {
      request.projections = 12;
    }
    if (method == Method::kSketch) {
      request.copiesPerGroup = 6;
      request.groups = 3;
    }
    request.threads = 2;
    // The plan is dereferenced unchecked, so the request must be one that chooseMethod accepts;
    // this is why the parameters above are set only for the methods that use them.
    const MethodPlan plan = *chooseMethod(request, points.rows, points.cols).plan;
    int progressCalls = 0;
    int checkpoints = 0;
    int exactGathers = 0;
    RunHooks hooks;
    hooks.progress = [&progressCalls](int64_t, int64_t) { ++progressCalls; };
    hooks.checkpoint = [&checkpoints] { ++checkpoints; };
    // Counts and leaves the result untouched, so the comparison below sees what the method itself
    // computed.
    hooks.exactShare.gather = [&exactGathers](MethodResult&) { ++exactGathers; };
    const MethodResult run = runMethod(points, plan, kSeed, hooks);

    // The direct call takes its shape, threads and kind from the same plan, so only the route
    // differs. The last branch catches everything else: a method added to the loop needs its own
    // branch, or it would be compared with weighted.
    const MethodResult direct =
        method == Method::kSketch  ? estimateBySketch(points, plan.shape, kSeed)
        : method == Method::kPairs ? estimateByPairs(points, plan.shape, kSeed, plan.projectionKind)
        : method == Method::kExact ? computeExactMoments(points, plan.shape.threadCount)
                                   : computeWeightedMoments(points, plan.shape.threadCount);
    EXPECT_TRUE(sameBits(run.firstMoments, direct.firstMoments));
    EXPECT_TRUE(sameBits(run.secondMoments, direct.secondMoments));
    EXPECT_TRUE(sameScores(run.scores, direct.scores));
    // Only whether progress was called is checked, so the number of batches may change without
    // breaking this.
    EXPECT_EQ(progressCalls > 0, method == Method::kSketch);
    // The sketch stops between its batches through its progress; the others through the
    // checkpoint, which they call as they go.
    EXPECT_EQ(checkpoints > 0, method != Method::kSketch);
    // The weighted factor divides its points among processes as exact does.
    EXPECT_EQ(exactGathers, method == Method::kExact || method == Method::kWeighted ? 1 : 0);
  }
}

// The neighbour form through the plan: bit for bit its entry point, with the share's gather.
TEST(RunMethod, RunsTheWeightedNeighborFormWhenNeighborsAreGiven) {
  const PointMatrix points = testing::randomPoints(40, 3, 6);
  RunRequest request;
  request.method = Method::kWeighted;
  request.neighbors = 9;
  request.threads = 2;
  const MethodPlan plan = *chooseMethod(request, points.rows, points.cols).plan;
  int gathers = 0;
  RunHooks hooks;
  hooks.exactShare.gather = [&gathers](MethodResult&) { ++gathers; };
  const MethodResult run = runMethod(points, plan, 0, hooks);
  // One thread here against two in the plan: equal bits also show that the thread count does not
  // change the result. The 9 must match request.neighbors.
  const MethodResult direct = computeNeighborWeightedMoments(points, 9, 1);
  EXPECT_TRUE(sameBits(run.firstMoments, direct.firstMoments));
  EXPECT_TRUE(sameScores(run.scores, direct.scores));
  EXPECT_EQ(gathers, 1);
  // Not the all-pairs form.
  EXPECT_FALSE(sameScores(run.scores, computeWeightedMoments(points, 1).scores));
}

}  // namespace
}  // namespace aor::planning
