// A fitted model: what a method keeps of its reference points, built once, so that any number
// of query matrices can be scored against them without fitting again. The fitted run of a
// method is its model scored on the reference set itself, each point's own index left out.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/work_arrays.h"
#include "estimation/methods.h"
#include "random/projections.h"

namespace aor {

// The methods that fit a model (the sketch scores only its own set).
enum class ModelMethod { kExact, kPairs, kWeighted };

// What a model is fitted with. `shape` gives the team (threadCount), the pairs method's
// projectionCount and the weighted factor's neighborCount (0: all pairs); its pointCount and
// dimension are the reference's.
struct ModelSpec {
  ModelMethod method = ModelMethod::kExact;
  RunShape shape;
  uint32_t seed = 0;  // pairs: the rand() seed of its directions
  ProjectionKind projectionKind = ProjectionKind::kOrthogonal;  // pairs
};

// Which reference point a query leaves out besides those that coincide with it: none (new
// points), or its own index (the queries are the reference set itself: the fitted run).
enum class Exclusion { kNone, kOwnIndex };

// How a scoring is divided and stopped: the checkpoint as for the method's run; exact and
// weighted divide the queries by `queryShare`, pairs the rows of its pairs of projections by
// `pairShare`. Each method uses only its own.
struct ScoringHooks {
  RunCheckpoint checkpoint;
  ExactShare queryShare;
  PairShare pairShare;
  int32_t threadCount = 0;  // the team of this scoring; 0: the model's (spec.shape.threadCount)
};

class FittedModel {
 public:
  virtual ~FittedModel() = default;

  // Every query's score and two moments against the reference, in query order. With
  // kOwnIndex the queries must be the reference points themselves (the same rows).
  virtual MethodResult score(const PointRows& queries, Exclusion exclusion,
                             const ScoringHooks& hooks = {}) const = 0;

  // Bytes the model holds beyond the reference points (which it reads where they lie): pairs'
  // directions and order table exactly, a neighbour index by its bound (neighborSearchBytes).
  virtual uint64_t bytes() const = 0;

  const PointRows& reference() const { return reference_; }
  const ModelSpec& spec() const { return spec_; }

 protected:
  FittedModel(const PointRows& reference, const ModelSpec& spec)
      : reference_(reference), spec_(spec) {}

 private:
  PointRows reference_;
  ModelSpec spec_;
};

// The model of `spec.method` on the reference points, which must outlive it:
//  - exact keeps the points alone; a query's moments are computeExactMomentsOf's;
//  - pairs draws its directions (srand(seed), fillProjectionsOfKind) and orders the reference
//    along them; new points are counted by countQueryPairs, and the reference set itself by
//    the fitted pairs count (position products, countSeparatedPairs), which gives the same bits
//    where no two projected values are equal and the fitted tie rule where some are;
//  - weighted keeps the points and, with neighbours, an exact NeighborIndex on them.
// `checkpoint` is called on the calling thread after the pairs ordering.
std::unique_ptr<FittedModel> fitModel(const PointRows& reference, const ModelSpec& spec,
                                      const RunCheckpoint& checkpoint = {});

}  // namespace aor
