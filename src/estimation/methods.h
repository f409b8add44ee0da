// The entry points of the three methods, each a complete estimation for a seed, and the
// shares by which a run is divided among processes.
#pragma once

#include <cstdint>
#include <functional>

#include "driver/work_arrays.h"
#include "estimation/projection_pairs.h"
#include "estimation/scores.h"
#include "estimation/sketch.h"
#include "estimation/work_share.h"
#include "random/projections.h"

namespace aor {

// The arrays of one sketch run, created once and reused by every stage.
struct ScoringArrays {
  OrderTable orderTable;
  FirstMomentSums firstMomentSums;
  SketchSums sketchSums;
  GroupMeans groupMeans;
  ScoreList scoreList;

  explicit ScoringArrays(const RunShape& shape);
};

// The timed stages, strictly one after another: clear and fill the order table, clear and
// accumulate the position products, the second-moment estimate (two rand() values per
// sketch copy, in copy order), and the scores, appended to `arrays.scoreList` in point
// order. Afterwards firstMomentSums and sketchSums hold the two moments of every point.
// `progress` and `share` are handed to the second-moment estimate.
void estimateScores(ScoringArrays& arrays, const PointRows& points,
                    const ProjectionMatrix& projections, SignVectors& signs, const RunShape& shape,
                    const ScoreConstants& constants, const SketchProgress& progress = {},
                    const SketchGroupShare& share = {});

// What a run of any method leaves: per point the two moments, and the scores appended in
// point order (a front end ranks them afterwards).
struct MethodResult {
  FirstMomentSums firstMoments;
  SecondMoments secondMoments;
  ScoreList scores;
};

// Called on the calling thread between units of work of a run, so that a caller can stop it
// by throwing; it must not touch the run's arrays.
using RunCheckpoint = std::function<void()>;

// The sketch run for a rand() seed: srand(seed), the projection vectors (two rand() values),
// then estimateScores (two rand() values per sketch copy, in copy order). `progress` and
// `share` (one process's groups of a run divided among processes) are handed to the
// second-moment estimate.
MethodResult estimateBySketch(const PointRows& points, const RunShape& shape, uint32_t seed,
                              const SketchProgress& progress = {},
                              const SketchGroupShare& share = {});

// One process's part of a pairs run divided among processes: the rows i of its pairs
// (i, j > i), and how the integer sums of all processes are added up before the scores.
struct PairShare {
  WorkRange rows;  // every row by default
  // Called with this share's sums; it must leave the sums over all pairs in `sums`. Unset:
  // nothing to add (the share is every row).
  std::function<void(PairSums& sums)> gather;
};

// One process's part of an exact or weighted run divided among processes: its points, and
// how the results of all points come together.
struct ExactShare {
  WorkRange points;  // every point by default
  // Called with this share's results (the other points' values are 0); it must leave every
  // point's values in `result`. Unset: nothing to gather.
  std::function<void(MethodResult& result)> gather;
};

// The pairs run for a rand() seed: the directions of `kind` for the seed (srand, two rand()
// values; with kGaussian the sketch run's projections), the same ordering and first moment,
// then the second moment counted over pairs of projections. Only the orderings along the
// directions enter the estimate, so their lengths do not matter: the orthogonal kind's unit
// vectors stand in for Gaussian ones. `checkpoint` is called on the calling thread between the
// stages and between blocks of rows of the pairs count; what it throws ends the run. With a
// share, only its rows' pairs are counted and its gather adds up the sums.
MethodResult estimateByPairs(const PointRows& points, const RunShape& shape, uint32_t seed,
                             ProjectionKind kind, const RunCheckpoint& checkpoint = {},
                             const PairShare& share = {});

// The exact moments over all pairs of other points; no random numbers. With a share, only
// its points are computed and its gather brings the others' values. `checkpoint` is called on
// the calling thread before each point and within long points; what it throws ends the run.
MethodResult computeExactMoments(const PointRows& points, int32_t threadCount,
                                 const ExactShare& share = {},
                                 const RunCheckpoint& checkpoint = {});

// The distance-weighted angle factor of every point over all pairs of other points
// (computeWeightedAngleMoments): first moment mu, second moment, score the weighted variance;
// no random numbers. The share divides the points as for exact; `checkpoint` is called before
// each point, as for exact.
MethodResult computeWeightedMoments(const PointRows& points, int32_t threadCount,
                                    const ExactShare& share = {},
                                    const RunCheckpoint& checkpoint = {});

// The same factor over the pairs of each point's `neighborCount` nearest other points
// (computeNeighborWeightedAngleMoments); the share and checkpoint as for computeWeightedMoments.
MethodResult computeNeighborWeightedMoments(const PointRows& points, int32_t neighborCount,
                                            int32_t threadCount, const ExactShare& share = {},
                                            const RunCheckpoint& checkpoint = {});

}  // namespace aor
