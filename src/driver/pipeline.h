// The scoring pipeline: the stages in their fixed order, and the specified program's run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "driver/work_arrays.h"
#include "estimation/scores.h"
#include "estimation/sketch.h"

namespace aor {

// The arrays that belong to one run, created once and reused by every stage.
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
// `progress` is handed to the second-moment estimate.
void estimateScores(ScoringArrays& arrays, const PointRows& points,
                    const ProjectionMatrix& projections, SignVectors& signs, const RunShape& shape,
                    const ScoreConstants& constants, const SketchProgress& progress = {});

// What a run of any method leaves: per point the two moments, and the scores appended in
// point order (not yet ranked).
struct MomentsAndScores {
  FirstMomentSums firstMoments;
  SketchSums secondMoments;
  ScoreList scores;
};

// Called on the calling thread between units of work of a run, so that a caller can stop it
// by throwing; it must not touch the run's arrays.
using RunCheckpoint = std::function<void()>;

// The sketch run for a rand() seed: srand(seed), the projection vectors (two rand() values),
// then estimateScores (two rand() values per sketch copy, in copy order). `progress` is
// handed to the second-moment estimate.
MomentsAndScores estimateBySketch(const PointRows& points, const RunShape& shape, uint32_t seed,
                                  const SketchProgress& progress = {});

// The pairs run for a rand() seed: the sketch run's projections for the seed (srand, two
// rand() values), the same ordering and first moment, then the second moment counted over
// pairs of projections. `checkpoint` is called between the stages, which each run to their
// end.
MomentsAndScores estimateByPairs(const PointRows& points, const RunShape& shape, uint32_t seed,
                                 const RunCheckpoint& checkpoint = {});

// The exact moments over all pairs of other points; no random numbers.
MomentsAndScores computeExactMoments(const PointRows& points, int32_t threadCount);

// The specified program's run on loaded points: the worker-team test lines, the projection
// vectors (two rand() values), the timed stages, the timing line and the report file.
// Returns a message when the report could not be written.
std::optional<std::string> runScoring(const PointMatrix& points, ProjectionMatrix& projections,
                                      SignVectors& signs);

}  // namespace aor
