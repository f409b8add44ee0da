/*
 * Scores new points by running the exact stage that also serves the reference set, so both cases
 * share the same arithmetic and the same memory estimate.
 */
#include "estimation/exact_queries.h"

#include "estimation/exact_angles.h"

namespace aor {

uint64_t exactQueryStageBytes(const RunShape& referenceShape) {
  return exactStageBytes(referenceShape);
}

void computeExactQueryMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                              ScoreList& scores, const PointRows& reference,
                              const PointRows& queries, int32_t threadCount, WorkRange share,
                              const StageCheckpoint& checkpoint) {
  // `false` because query k has no tie to reference point k.
  computeExactMomentsOf(firstMoments, secondMoments, scores, reference, queries, false, threadCount,
                        share, checkpoint);
}

}  // namespace aor
