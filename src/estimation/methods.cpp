/*
 * Offers each estimation method as a single call on one point set. The sketch runs its stages here
 * in a fixed order over one set of working arrays: ordering, position products, second moments,
 * scores. The other methods only translate their arguments into a ModelSpec and ScoringHooks, then
 * fit a model and score it on its own points.
 */
#include "estimation/methods.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "estimation/fitted_model.h"
#include "estimation/position_products.h"
#include "estimation/projection_ordering.h"
#include "random/projections.h"

namespace aor {

// Sizes the buffers once from the shape, so repeated estimateScores calls can reuse them. The list
// is only reserved, since scores are appended to it.
ScoringArrays::ScoringArrays(const RunShape& shape)
    : orderTable(shape.projectionCount, shape.pointCount),
      firstMomentSums(static_cast<std::size_t>(shape.pointCount)),
      sketchSums(static_cast<std::size_t>(shape.pointCount)),
      groupMeans(shape.groupCount, shape.pointCount) {
  scoreList.reserve(static_cast<std::size_t>(shape.pointCount));
}

// Each stage reads what the previous ones left in `arrays`, so the order is fixed. Whatever an
// earlier call left there is reset first, which lets the same arrays serve again.
void estimateScores(ScoringArrays& arrays, const PointRows& points,
                    const ProjectionMatrix& projections, SignVectors& signs, const RunShape& shape,
                    const ScoreConstants& constants, const SketchProgress& progress,
                    const SketchGroupShare& share) {
  std::fill(arrays.orderTable.values.begin(), arrays.orderTable.values.end(), 0);
  orderProjections(arrays.orderTable, points, projections, shape.threadCount);

  // The products are added into these sums, so leftovers would count twice.
  std::fill(arrays.firstMomentSums.begin(), arrays.firstMomentSums.end(), 0.0);
  accumulatePositionProducts(arrays.firstMomentSums, arrays.orderTable, shape.threadCount);

  estimateSecondMoments(arrays.sketchSums, arrays.groupMeans, signs, arrays.orderTable, shape,
                        progress, share);

  // Clearing keeps the reserved capacity; without it a second call would append its scores after
  // the first call's.
  arrays.scoreList.clear();
  computeScores(arrays.firstMomentSums, arrays.sketchSums, arrays.scoreList, constants);
}

MethodResult estimateBySketch(const PointRows& points, const RunShape& shape, uint32_t seed,
                              const SketchProgress& progress, const SketchGroupShare& share) {
  // Seeding has to precede fillProjections for the same seed to give the same directions.
  std::srand(seed);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjections(projections);
  SignVectors signs(shape.pointCount);
  ScoringArrays arrays(shape);
  estimateScores(arrays, points, projections, signs, shape,
                 scoreConstantsFor(shape.pointCount, shape.projectionCount), progress, share);
  // The arrays are local and not read again, so their buffers are moved into the result instead of
  // copied.
  return MethodResult{std::move(arrays.firstMomentSums), std::move(arrays.sketchSums),
                      std::move(arrays.scoreList)};
}

namespace {

ModelSpec specOf(ModelMethod method, const RunShape& shape) {
  ModelSpec spec;
  spec.method = method;
  spec.shape = shape;
  return spec;
}

// The fitted run: the model of the set, scored on the set itself.
MethodResult fitAndScoreSelf(const PointRows& points, const ModelSpec& spec,
                             const RunCheckpoint& checkpoint, const ScoringHooks& hooks) {
  // Passing `points` on both sides meets the same-rows check of kOwnIndex. The model is a
  // temporary that dies with this statement, while the result is returned by value.
  return fitModel(points, spec, checkpoint)->score(points, Exclusion::kOwnIndex, hooks);
}

}  // namespace

MethodResult estimateByPairs(const PointRows& points, const RunShape& shape, uint32_t seed,
                             ProjectionKind kind, const RunCheckpoint& checkpoint,
                             const PairShare& share) {
  ModelSpec spec = specOf(ModelMethod::kPairs, shape);
  spec.seed = seed;
  spec.projectionKind = kind;
  ScoringHooks hooks;
  // The checkpoint is handed over twice: fitModel calls it after the ordering, and the hooks carry
  // it into the counting.
  hooks.checkpoint = checkpoint;
  hooks.pairShare = share;
  return fitAndScoreSelf(points, spec, checkpoint, hooks);
}

MethodResult computeExactMoments(const PointRows& points, int32_t threadCount,
                                 const ExactShare& share, const RunCheckpoint& checkpoint) {
  RunShape shape;
  shape.threadCount = threadCount;
  ScoringHooks hooks;
  hooks.checkpoint = checkpoint;
  hooks.queryShare = share;
  return fitAndScoreSelf(points, specOf(ModelMethod::kExact, shape), checkpoint, hooks);
}

MethodResult computeWeightedMoments(const PointRows& points, int32_t threadCount,
                                    const ExactShare& share, const RunCheckpoint& checkpoint) {
  RunShape shape;
  shape.threadCount = threadCount;
  // 0 selects all pairs, so no neighbour index is built.
  shape.neighborCount = 0;
  ScoringHooks hooks;
  hooks.checkpoint = checkpoint;
  hooks.queryShare = share;
  return fitAndScoreSelf(points, specOf(ModelMethod::kWeighted, shape), checkpoint, hooks);
}

MethodResult computeNeighborWeightedMoments(const PointRows& points, int32_t neighborCount,
                                            int32_t threadCount, const ExactShare& share,
                                            const RunCheckpoint& checkpoint) {
  RunShape shape;
  shape.threadCount = threadCount;
  // A request of 0 or less becomes 1, because 0 would switch to the all-pairs form. The upper
  // limit for the index is applied in WeightedModel.
  shape.neighborCount = std::max(neighborCount, 1);
  ScoringHooks hooks;
  hooks.checkpoint = checkpoint;
  hooks.queryShare = share;
  return fitAndScoreSelf(points, specOf(ModelMethod::kWeighted, shape), checkpoint, hooks);
}

}  // namespace aor
