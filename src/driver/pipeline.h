// The scoring pipeline: the stages in their fixed order, and the specified program's run.
#pragma once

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

// The specified program's run on loaded points: the worker-team test lines, the projection
// vectors (two rand() values), the timed stages, the timing line and the report file.
// Returns a message when the report could not be written.
std::optional<std::string> runScoring(const PointMatrix& points, ProjectionMatrix& projections,
                                      SignVectors& signs);

}  // namespace aor
