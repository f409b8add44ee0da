// The runs that score new points against a reference set, each a fitted model
// (fitted_model.h) scored once: each query point's moments over
// the pairs of reference points, the query as the vertex. Point numbers, scores and moments
// are the queries'; the reference set is only read.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"
#include "estimation/methods.h"

namespace aor {

// The exact moments of every query over the pairs of reference points that differ from it
// (computeExactQueryMoments); no random numbers. With a share, only its queries are computed
// and its gather brings the others' values. `checkpoint` is called on the calling thread
// before each query it computes; what it throws ends the run.
MethodResult computeExactQueryScores(const PointRows& reference, const PointRows& queries,
                                     int32_t threadCount, const ExactShare& share = {},
                                     const RunCheckpoint& checkpoint = {});

// The weighted factor of every query over the pairs of reference points that differ from it
// (all of them, or its `neighborCount` nearest distinct ones when that is above 0;
// computeWeightedQueryMoments, computeNeighborWeightedQueryMoments); no random numbers. The
// share divides the queries and the checkpoint is called as for computeExactQueryScores.
MethodResult computeWeightedQueryScores(const PointRows& reference, const PointRows& queries,
                                        int32_t neighborCount, int32_t threadCount,
                                        const ExactShare& share = {},
                                        const RunCheckpoint& checkpoint = {});

// The pairs run for new points and a rand() seed: the fitted pairs run's directions of `kind`
// for the seed (srand, fillProjectionsOfKind), the reference's ordering along them, then the
// queries' counts (countQueryPairs) and moments (computeQueryPairScores). `shape` is the
// reference's (pointCount = n). `checkpoint` is called between the stages and, on the calling
// thread, before each unit of the queries' sweep; what it throws ends the run. With a share,
// only its rows' pairs are counted and its gather adds up the queries' pair sums.
MethodResult estimateQueriesByPairs(const PointRows& reference, const PointRows& queries,
                                    const RunShape& shape, uint32_t seed, ProjectionKind kind,
                                    const RunCheckpoint& checkpoint = {},
                                    const PairShare& share = {});

}  // namespace aor
