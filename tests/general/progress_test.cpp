// Progress of the sketch copies: the stage's hook and the line shown on a terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "estimation/methods.h"
#include "estimation/sketch.h"
#include "estimation_fixtures.h"
#include "general/progress.h"

namespace aor::general {
namespace {

// Checks progress reporting at two levels: the hook that the sketch stage calls as copies finish,
// and the text built from a count and the elapsed time. The hook tests run a small shape of 111
// copies, first through the moment stage directly, then through the whole score estimate. The text
// tests call the formatters with fixed numbers, so no clock is involved.
struct ProgressCall {
  int64_t done;
  int64_t total;
  std::thread::id thread;
};

// A shape whose copy count (3 x 37 = 111) is no multiple of a batch or of a round of
// batches, on 3 threads.
RunShape smallShape() {
  RunShape shape;
  shape.pointCount = 60;
  shape.dimension = 3;
  shape.projectionCount = 9;
  shape.copiesPerGroup = 37;
  shape.groupCount = 3;
  shape.threadCount = 3;
  return shape;
}

TEST(SketchProgressHook, CountsUpToTheTotalOnTheCallingThreadWithoutChangingResults) {
  const RunShape shape = smallShape();
  const PointMatrix points = testing::randomPoints(shape.pointCount, shape.dimension, 4);
  const OrderTable table = testing::orderTableFor(points, shape.projectionCount, 8);

  SketchSums quietSums(static_cast<std::size_t>(shape.pointCount));
  GroupMeans quietMeans(shape.groupCount, shape.pointCount);
  SignVectors quietSigns(shape.pointCount);
  // No seed is passed to the stage, so std::srand restarts the shared rand() sequence before each
  // run; the exact comparisons below rely on both runs starting alike.
  std::srand(99);
  estimateSecondMoments(quietSums, quietMeans, quietSigns, table, shape);

  std::vector<ProgressCall> calls;
  SketchSums sums(static_cast<std::size_t>(shape.pointCount));
  GroupMeans means(shape.groupCount, shape.pointCount);
  SignVectors signs(shape.pointCount);
  std::srand(99);
  // The vector is filled without a lock, which is sound only while the hook runs on the calling
  // thread, as checked below.
  estimateSecondMoments(sums, means, signs, table, shape, [&calls](int64_t done, int64_t total) {
    calls.push_back({done, total, std::this_thread::get_id()});
  });

  EXPECT_EQ(sums, quietSums);
  EXPECT_EQ(means.values, quietMeans.values);
  // Stops here on an empty list, where front() and back() would be undefined.
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls.front().done, 0);
  EXPECT_EQ(calls.back().done, 111);
  for (std::size_t j = 0; j < calls.size(); ++j) {
    EXPECT_EQ(calls[j].total, 111);
    EXPECT_EQ(calls[j].thread, std::this_thread::get_id());
    if (j > 0) {
      // Strictly rising counts also rule out reporting the total twice.
      EXPECT_GT(calls[j].done, calls[j - 1].done);
    }
  }
}

TEST(SketchProgressHook, ReachesThePipeline) {
  const RunShape shape = smallShape();
  const PointMatrix points = testing::randomPoints(shape.pointCount, shape.dimension, 5);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjectionsFromSeed(projections, 3);
  SignVectors signs(shape.pointCount);
  ScoringArrays arrays(shape);
  // No count is negative, so -1 remains only if the hook is never called.
  int64_t last = -1;
  estimateScores(arrays, points, projections, signs, shape,
                 scoreConstantsFor(shape.pointCount, shape.projectionCount),
                 [&last](int64_t done, int64_t) { last = done; });
  EXPECT_EQ(last, 111);
}

struct LineCase {
  int64_t done;
  int64_t total;
  double elapsed;
  const char* line;
};

// Shares are cut, not rounded: 2.5% shows as 2% and 99.99% as 99%. With 15999 copies in 7999.5 s,
// the last needs 0.5 s, shown as 1 s. At 0 copies there is no rate, hence no time left.
const LineCase kLines[] = {
    {0, 16000, 0.0, "sketch copies 0/16000 (0%)"},
    // 2 s for 400 copies: 15600 more take 78 s.
    {400, 16000, 2.0, "sketch copies 400/16000 (2%), about 1 min 18 s left"},
    {15999, 16000, 7999.5, "sketch copies 15999/16000 (99%), about 1 s left"},
    {1, 3, 3600.0, "sketch copies 1/3 (33%), about 2 h 00 min left"},
    {3, 3, 10.0, "sketch copies 3/3 (100%)"},
};

TEST(ProgressLine, ShareAndTimeLeft) {
  for (const LineCase& c : kLines) {
    EXPECT_EQ(formatProgressLine(c.done, c.total, c.elapsed), c.line) << c.done;
  }
}

TEST(ProgressLine, Durations) {
  EXPECT_EQ(formatDuration(0.4), "0 s");
  EXPECT_EQ(formatDuration(59.4), "59 s");
  // Rounding comes before the split into minutes, so 59.6 never shows as "60 s".
  EXPECT_EQ(formatDuration(59.6), "1 min 0 s");
  // 3725 s is 1 h 2 min 5 s; from an hour up the seconds are dropped.
  EXPECT_EQ(formatDuration(3725.0), "1 h 02 min");
  EXPECT_EQ(formatDuration(-5.0), "0 s");
}

}  // namespace
}  // namespace aor::general
