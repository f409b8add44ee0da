/*
 * Runs the estimation methods from start to finish: sketch, pairs, exact and the two weighted
 * forms. The sketch and pairs runs share a front half, in which seeded projections order the
 * points and position products give the first moment, and differ in how they reach the second. The
 * exact and weighted runs use no projections and hand the points straight to their kernels. Where
 * a run is divided among processes, the place of the gather step matters: the pairs run adds up
 * its sums before scoring, while the exact and weighted runs gather finished values.
 */
#include "estimation/methods.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "estimation/exact_angles.h"
#include "estimation/position_products.h"
#include "estimation/projection_ordering.h"
#include "estimation/weighted_angles.h"
#include "random/projections.h"

namespace aor {

ScoringArrays::ScoringArrays(const RunShape& shape)
    : orderTable(shape.projectionCount, shape.pointCount),
      firstMomentSums(static_cast<std::size_t>(shape.pointCount)),
      sketchSums(static_cast<std::size_t>(shape.pointCount)),
      groupMeans(shape.groupCount, shape.pointCount) {
  // Only capacity is set here; the list stays empty until the scores are appended.
  scoreList.reserve(static_cast<std::size_t>(shape.pointCount));
}

// Can be called again with the same arrays, because what an earlier call left in the order table,
// first moments and score list is cleared before use.
void estimateScores(ScoringArrays& arrays, const PointRows& points,
                    const ProjectionMatrix& projections, SignVectors& signs, const RunShape& shape,
                    const ScoreConstants& constants, const SketchProgress& progress,
                    const SketchGroupShare& share) {
  std::fill(arrays.orderTable.values.begin(), arrays.orderTable.values.end(), 0);
  orderProjections(arrays.orderTable, points, projections, shape.threadCount);

  std::fill(arrays.firstMomentSums.begin(), arrays.firstMomentSums.end(), 0.0);
  accumulatePositionProducts(arrays.firstMomentSums, arrays.orderTable, shape.threadCount);

  estimateSecondMoments(arrays.sketchSums, arrays.groupMeans, signs, arrays.orderTable, shape,
                        progress, share);

  // Scores are appended, so old entries would otherwise stay in front of the new ones. Clearing
  // keeps the reserved capacity.
  arrays.scoreList.clear();
  computeScores(arrays.firstMomentSums, arrays.sketchSums, arrays.scoreList, constants);
}

MethodResult estimateBySketch(const PointRows& points, const RunShape& shape, uint32_t seed,
                              const SketchProgress& progress, const SketchGroupShare& share) {
  // rand() has one state for the whole process. Projections must be drawn before the sketch's
  // signs, and any other rand() call in between would change the result for a given seed.
  std::srand(seed);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjections(projections);
  SignVectors signs(shape.pointCount);
  ScoringArrays arrays(shape);
  estimateScores(arrays, points, projections, signs, shape,
                 scoreConstantsFor(shape.pointCount, shape.projectionCount), progress, share);
  return MethodResult{std::move(arrays.firstMomentSums), std::move(arrays.sketchSums),
                      std::move(arrays.scoreList)};
}

// Only the count of separated pairs is divided by the share. Every process orders the points and
// computes the full first moment itself, so all must use the same seed and kind for their sums to
// fit together.
MethodResult estimateByPairs(const PointRows& points, const RunShape& shape, uint32_t seed,
                             ProjectionKind kind, const RunCheckpoint& checkpoint,
                             const PairShare& share) {
  // Calling an empty std::function throws std::bad_function_call, so an unset checkpoint is
  // skipped here.
  const auto checkpointReached = [&checkpoint] {
    if (checkpoint) {
      checkpoint();
    }
  };
  std::srand(seed);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjectionsOfKind(projections, kind);
  MethodResult result;
  PairSums sums;
  {
    // The order table is released before the scores are formed.
    OrderTable orderTable(shape.projectionCount, shape.pointCount);
    orderProjections(orderTable, points, projections, shape.threadCount);
    checkpointReached();
    result.firstMoments.assign(static_cast<std::size_t>(shape.pointCount), 0.0);
    accumulatePositionProducts(result.firstMoments, orderTable, shape.threadCount);
    checkpointReached();
    countSeparatedPairs(sums, orderTable, shape.threadCount, share.rows, checkpoint);
  }
  // The sums must cover all pairs before scoring, as the scores below are formed from them and are
  // not gathered again.
  if (share.gather) {
    share.gather(sums);
  }
  checkpointReached();
  result.scores.reserve(static_cast<std::size_t>(shape.pointCount));
  computePairScores(result.firstMoments, sums, result.secondMoments, result.scores,
                    scoreConstantsFor(shape.pointCount, shape.projectionCount));
  return result;
}

MethodResult computeExactMoments(const PointRows& points, int32_t threadCount,
                                 const ExactShare& share, const RunCheckpoint& checkpoint) {
  MethodResult result;
  result.scores.reserve(static_cast<std::size_t>(points.rows));
  computeExactAngleMoments(result.firstMoments, result.secondMoments, result.scores, points,
                           threadCount, share.points, checkpoint);
  // Runs after the kernel because it exchanges finished moments and scores. Until then, points
  // outside the share hold 0, which must not be read as results.
  if (share.gather) {
    share.gather(result);
  }
  return result;
}

MethodResult computeWeightedMoments(const PointRows& points, int32_t threadCount,
                                    const ExactShare& share, const RunCheckpoint& checkpoint) {
  MethodResult result;
  result.scores.reserve(static_cast<std::size_t>(points.rows));
  computeWeightedAngleMoments(result.firstMoments, result.secondMoments, result.scores, points,
                              threadCount, share.points, checkpoint);
  if (share.gather) {
    share.gather(result);
  }
  return result;
}

// Differs from computeWeightedMoments only in passing neighborCount to its kernel; the share still
// divides the vertex points, not their neighbors, so the full point set is needed in every
// process.
MethodResult computeNeighborWeightedMoments(const PointRows& points, int32_t neighborCount,
                                            int32_t threadCount, const ExactShare& share,
                                            const RunCheckpoint& checkpoint) {
  MethodResult result;
  result.scores.reserve(static_cast<std::size_t>(points.rows));
  computeNeighborWeightedAngleMoments(result.firstMoments, result.secondMoments, result.scores,
                                      points, neighborCount, threadCount, share.points, checkpoint);
  if (share.gather) {
    share.gather(result);
  }
  return result;
}

}  // namespace aor
