/*
 * Builds one model per method and scores query matrices against it. fitModel does the work that
 * depends on the reference alone: directions and an order table for pairs, an optional index for
 * weighted, nothing for exact. Each score call reads that state without changing it, checks that
 * an own-index run queries the reference rows, and fills a fresh result. Where work is shared, a
 * gather hook completes it: for pairs on the counts, before scores are formed, for the others on
 * the finished moments.
 */
#include "estimation/fitted_model.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "estimation/exact_angles.h"
#include "estimation/neighbor_index.h"
#include "estimation/pairs_queries.h"
#include "estimation/position_products.h"
#include "estimation/projection_ordering.h"
#include "estimation/projection_pairs.h"
#include "estimation/weighted_angles.h"

namespace aor {

namespace {

void reached(const RunCheckpoint& checkpoint) {
  if (checkpoint) {
    checkpoint();
  }
}

// A scoring may use another team than the fit did: with 8 in the spec, a hook of 2 gives 2 and a
// hook of 0 gives 8.
int32_t teamOf(const ScoringHooks& hooks, const ModelSpec& spec) {
  return hooks.threadCount > 0 ? hooks.threadCount : spec.shape.threadCount;
}

// Compares address and row count, not coordinates, so a copy of the reference with equal values is
// refused too. With kNone any queries pass.
void requireOwnRows(const PointRows& reference, const PointRows& queries, Exclusion exclusion) {
  if (exclusion == Exclusion::kOwnIndex &&
      (queries.data != reference.data || queries.rows != reference.rows)) {
    throw std::logic_error("a query's own index is left out only for the reference set itself");
  }
}

class ExactModel final : public FittedModel {
 public:
  ExactModel(const PointRows& reference, const ModelSpec& spec) : FittedModel(reference, spec) {}

  MethodResult score(const PointRows& queries, Exclusion exclusion,
                     const ScoringHooks& hooks) const override {
    requireOwnRows(reference(), queries, exclusion);
    MethodResult result;
    result.scores.reserve(static_cast<std::size_t>(queries.rows));
    computeExactMomentsOf(result.firstMoments, result.secondMoments, result.scores, reference(),
                          queries, exclusion == Exclusion::kOwnIndex, teamOf(hooks, spec()),
                          hooks.queryShare.points, hooks.checkpoint);
    // Queries outside the share still hold 0 here, so the gather has to come before the return.
    if (hooks.queryShare.gather) {
      hooks.queryShare.gather(result);
    }
    return result;
  }

  uint64_t bytes() const override { return 0; }
};

class PairsModel final : public FittedModel {
 public:
  PairsModel(const PointRows& reference, const ModelSpec& spec, const RunCheckpoint& checkpoint)
      : FittedModel(reference, spec),
        projections_(spec.shape.projectionCount, reference.cols),
        orderTable_(spec.shape.projectionCount, reference.rows) {
    // The directions come from the process-wide rand() sequence, so seeding directly precedes the
    // draw; a rand() call from elsewhere in between would change the model. Ordering follows
    // because it needs the finished directions.
    std::srand(spec.seed);
    fillProjectionsOfKind(projections_, spec.projectionKind);
    orderProjections(orderTable_, reference, projections_, spec.shape.threadCount);
    reached(checkpoint);
  }

  MethodResult score(const PointRows& queries, Exclusion exclusion,
                     const ScoringHooks& hooks) const override {
    requireOwnRows(reference(), queries, exclusion);
    const int32_t threads = teamOf(hooks, spec());
    const int32_t t = spec().shape.projectionCount;
    MethodResult result;
    result.scores.reserve(static_cast<std::size_t>(queries.rows));
    if (exclusion == Exclusion::kOwnIndex) {
      // The fitted pairs count over the reference's own order table.
      const int32_t n = reference().rows;
      PairSums sums;
      result.firstMoments.assign(static_cast<std::size_t>(n), 0.0);
      accumulatePositionProducts(result.firstMoments, orderTable_, threads);
      reached(hooks.checkpoint);
      countSeparatedPairs(sums, orderTable_, threads, hooks.pairShare.rows, hooks.checkpoint);
      // A share's counts lack the pairs of projections in the other rows, so they are gathered
      // before computePairScores turns them into moments and scores.
      if (hooks.pairShare.gather) {
        hooks.pairShare.gather(sums);
      }
      reached(hooks.checkpoint);
      computePairScores(result.firstMoments, sums, result.secondMoments, result.scores,
                        scoreConstantsFor(n, t));
      return result;
    }
    // Few queries: by bits, whose cost follows m; the sweep's follows n whatever m is.
    const auto count = queries.rows <= kBitCountQueries ? countQueryPairsByBits : countQueryPairs;
    QueryPairCounts counts = count(reference(), queries, projections_, orderTable_, threads,
                                   hooks.pairShare.rows, hooks.checkpoint);
    if (hooks.pairShare.gather) {
      hooks.pairShare.gather(counts.sums);
    }
    reached(hooks.checkpoint);
    computeQueryPairScores(counts, t, result.firstMoments, result.secondMoments, result.scores);
    return result;
  }

  uint64_t bytes() const override {
    return (projections_.values.size() * sizeof(double)) +
           (orderTable_.values.size() * sizeof(int32_t));
  }

 private:
  ProjectionMatrix projections_;
  OrderTable orderTable_;
};

class WeightedModel final : public FittedModel {
 public:
  WeightedModel(const PointRows& reference, const ModelSpec& spec) : FittedModel(reference, spec) {
    // With a count of 0 the index stays null, which score and bytes read as "all pairs".
    if (spec.shape.neighborCount > 0) {
      // A point has at most rows - 1 neighbours: 50 asked of 10 rows gives 9. The inner max keeps
      // clamp's upper bound from falling below 1 when there is a single row.
      index_ = makeExactNeighborIndex(
          reference, std::clamp(spec.shape.neighborCount, 1, std::max(reference.rows - 1, 1)));
    }
  }

  MethodResult score(const PointRows& queries, Exclusion exclusion,
                     const ScoringHooks& hooks) const override {
    requireOwnRows(reference(), queries, exclusion);
    const bool own = exclusion == Exclusion::kOwnIndex;
    const int32_t threads = teamOf(hooks, spec());
    MethodResult result;
    result.scores.reserve(static_cast<std::size_t>(queries.rows));
    if (index_) {
      computeNeighborWeightedQueryMoments(
          result.firstMoments, result.secondMoments, result.scores, reference(), *index_, queries,
          own, spec().shape.neighborCount, threads, hooks.queryShare.points, hooks.checkpoint);
    } else {
      computeWeightedQueryMoments(result.firstMoments, result.secondMoments, result.scores,
                                  reference(), queries, own, threads, hooks.queryShare.points,
                                  hooks.checkpoint);
    }
    if (hooks.queryShare.gather) {
      hooks.queryShare.gather(result);
    }
    return result;
  }

  uint64_t bytes() const override { return index_ ? index_->bytes() : 0; }

 private:
  std::unique_ptr<NeighborIndex> index_;
};

}  // namespace

std::unique_ptr<FittedModel> fitModel(const PointRows& reference, const ModelSpec& spec,
                                      const RunCheckpoint& checkpoint) {
  // The caller's shape may hold little more than a thread count, so the sizes are set from the
  // reference in a copy, which the model keeps.
  ModelSpec fitted = spec;
  fitted.shape.pointCount = reference.rows;
  fitted.shape.dimension = reference.cols;
  switch (spec.method) {
    case ModelMethod::kExact:
      return std::make_unique<ExactModel>(reference, fitted);
    case ModelMethod::kPairs:
      return std::make_unique<PairsModel>(reference, fitted, checkpoint);
    case ModelMethod::kWeighted:
      break;
  }
  return std::make_unique<WeightedModel>(reference, fitted);
}

}  // namespace aor
