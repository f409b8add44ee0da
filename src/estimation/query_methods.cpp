/*
 * Each run here fills a ModelSpec with its method and settings, then goes through one helper that
 * fits a model to the reference points and scores the queries with it once, so a second call
 * repeats the fit.
 */
#include "estimation/query_methods.h"

#include "estimation/fitted_model.h"

namespace aor {

namespace {

MethodResult fitAndScore(const PointRows& reference, const PointRows& queries,
                         const ModelSpec& spec, const RunCheckpoint& checkpoint,
                         const ExactShare& queryShare, const PairShare& pairShare) {
  ScoringHooks hooks;
  // The fit below takes the same checkpoint directly, so a throw can end either stage, and then no
  // result is returned.
  hooks.checkpoint = checkpoint;
  hooks.queryShare = queryShare;
  hooks.pairShare = pairShare;
  // Query numbers and reference numbers are separate: query 3 has no tie to reference point 3, so
  // no point is excluded by number.
  return fitModel(reference, spec, checkpoint)->score(queries, Exclusion::kNone, hooks);
}

}  // namespace

MethodResult estimateQueriesByPairs(const PointRows& reference, const PointRows& queries,
                                    const RunShape& shape, uint32_t seed, ProjectionKind kind,
                                    const RunCheckpoint& checkpoint, const PairShare& share) {
  ModelSpec spec;
  spec.method = ModelMethod::kPairs;
  spec.shape = shape;
  spec.seed = seed;
  spec.projectionKind = kind;
  // The query share stays empty because this run is divided by projection rows: each part counts
  // for every query, and the gather adds the partial sums.
  return fitAndScore(reference, queries, spec, checkpoint, {}, share);
}

MethodResult computeExactQueryScores(const PointRows& reference, const PointRows& queries,
                                     int32_t threadCount, const ExactShare& share,
                                     const RunCheckpoint& checkpoint) {
  ModelSpec spec;
  spec.method = ModelMethod::kExact;
  // The seed and the other shape fields keep their defaults, as this method draws no random
  // numbers.
  spec.shape.threadCount = threadCount;
  return fitAndScore(reference, queries, spec, checkpoint, share, {});
}

MethodResult computeWeightedQueryScores(const PointRows& reference, const PointRows& queries,
                                        int32_t neighborCount, int32_t threadCount,
                                        const ExactShare& share, const RunCheckpoint& checkpoint) {
  ModelSpec spec;
  spec.method = ModelMethod::kWeighted;
  spec.shape.threadCount = threadCount;
  // A count of 0 passes through unchanged and means all differing reference points, not none.
  spec.shape.neighborCount = neighborCount;
  return fitAndScore(reference, queries, spec, checkpoint, share, {});
}

}  // namespace aor
