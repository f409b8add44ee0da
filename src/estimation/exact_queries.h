// The exact criterion for new points: each query point's angle moments over the pairs of
// points of a reference set, the query as the vertex.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"
#include "estimation/team_stop.h"
#include "estimation/work_share.h"

namespace aor {

// For every query point k, over the unordered pairs {q, r} of reference points that differ
// from it: the same angles and moments as computeExactAngleMoments forms for a point of the
// set (exactMomentsAround with no point skipped). A reference point that coincides with the
// query has no direction from it and is left out, so a query equal to reference point p has
// exactly p's pairs, and its three values are p's fitted ones to the bit. Fewer than two
// reference points differing from the query: its three values are NaN.
//
// Writes firstMoments[k], secondMoments[k] and appends {k, variance} to `scores` for k in
// increasing order. Every query is computed by one thread alone, so the result is the same
// for any team size. `share` limits the queries computed to those in it; the others' values
// are 0 (their scores are still appended). `checkpoint` is called on the calling thread
// before each query it computes and within long ones, as for a point of the set; what it
// throws is rethrown
// once the team has joined, and the outputs are then incomplete.
void computeExactQueryMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                              ScoreList& scores, const PointRows& reference,
                              const PointRows& queries, int32_t threadCount, WorkRange share = {},
                              const StageCheckpoint& checkpoint = {});

// Bytes computeExactQueryMoments allocates beyond its arguments and outputs: per thread the
// unit vectors to every reference point (n x d doubles) and one block of angles (n doubles),
// as exactStageBytes counts them for a set of the reference's shape.
uint64_t exactQueryStageBytes(const RunShape& referenceShape);

}  // namespace aor
