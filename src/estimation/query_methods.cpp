/*
 * Scores query points against a reference set, either from pair counts over random projections or
 * exactly over the reference pairs. Both runs can compute just a share of the work and have a
 * gather callback complete it: the first on raw sums before scoring, the second on finished
 * values.
 */
#include "estimation/query_methods.h"

#include <cstdlib>

#include "estimation/exact_queries.h"
#include "estimation/pairs_queries.h"
#include "estimation/projection_ordering.h"
#include "random/projections.h"

namespace aor {

MethodResult estimateQueriesByPairs(const PointRows& reference, const PointRows& queries,
                                    const RunShape& shape, uint32_t seed, ProjectionKind kind,
                                    const RunCheckpoint& checkpoint, const PairShare& share) {
  // rand() state is process-wide, so another draw between here and the fill would change the
  // directions this seed gives.
  std::srand(seed);
  ProjectionMatrix projections(shape.projectionCount, shape.dimension);
  fillProjectionsOfKind(projections, kind);
  OrderTable orderTable(shape.projectionCount, shape.pointCount);
  orderProjections(orderTable, reference, projections, shape.threadCount);
  if (checkpoint) {
    checkpoint();
  }
  QueryPairCounts counts = countQueryPairs(reference, queries, projections, orderTable,
                                           shape.threadCount, share.rows, checkpoint);
  // Must precede scoring: moments are not additive across shares once computed from partial sums.
  if (share.gather) {
    share.gather(counts.sums);
  }
  if (checkpoint) {
    checkpoint();
  }
  MethodResult result;
  result.scores.reserve(static_cast<std::size_t>(queries.rows));
  // Takes the full projection count even under a share, since the gathered sums cover all rows'
  // pairs.
  computeQueryPairScores(counts, shape.projectionCount, result.firstMoments, result.secondMoments,
                         result.scores);
  return result;
}

MethodResult computeExactQueryScores(const PointRows& reference, const PointRows& queries,
                                     int32_t threadCount, const ExactShare& share,
                                     const RunCheckpoint& checkpoint) {
  MethodResult result;
  result.scores.reserve(static_cast<std::size_t>(queries.rows));
  computeExactQueryMoments(result.firstMoments, result.secondMoments, result.scores, reference,
                           queries, threadCount, share.points, checkpoint);
  if (share.gather) {
    share.gather(result);
  }
  return result;
}

}  // namespace aor
