// The exact criterion: every point's mean and variance of the angle over all pairs of other
// points, computed directly.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"
#include "estimation/team_stop.h"
#include "estimation/work_share.h"

namespace aor {

// For every point p, over the unordered pairs {q, r} of other points: the angle at p between
// q - p and r - p, as 2 atan2(|u - v|, |u + v|) of the unit vectors u, v. Each difference is
// formed from the coordinates and scaled by its largest magnitude before its length is taken,
// so no square over- or underflows; a difference that overflows (coordinates of opposite
// signs beyond DBL_MAX / 2) is formed from the halved coordinates instead. A point q that
// coincides with p (q - p = 0) has no direction, and every pair holding it is left out of
// p's moments; when fewer than two other points differ from p, p's three values are NaN
// (ranked after every number). That is the only case of a NaN.
//
// Writes firstMoments[p] = the mean angle, secondMoments[p] = the mean squared angle (formed
// as variance + mean^2) and appends {p, variance} to `scores` for p in increasing order.
//
// Order of operations, fixed so that the result is the same for any team size: every point
// is computed by one thread alone. For each q (in index order) the angles with all r > q are
// formed; that block's mean and sum of squared deviations come from two passes over it, each
// a sequential sum, and the blocks are merged in q order by the pairwise update
// (mean += delta * m_b / m, M2 += M2_b + delta^2 * m_a * m_b / m), which never subtracts two
// large sums. Each length is a sum over the coordinates in four interleaved partial sums
// (coordinate c into sum c mod 4, combined as (s0 + s1) + (s2 + s3)).
//
// `share` limits the points computed to those in it; the others' three values are 0 (their
// scores are still appended). A point's values do not depend on which others are computed.
//
// `checkpoint` is called on the calling thread before each point it computes and every 2^16
// angles within one; what it throws ends the stage (the other threads finish the block of
// angles in hand and skip the rest) and is rethrown once the team has joined, with nothing
// appended to `scores`.
void computeExactAngleMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                              ScoreList& scores, const PointRows& points, int32_t threadCount,
                              WorkRange share = {}, const StageCheckpoint& checkpoint = {});

// The same stage for any origins: query k's moments over the unordered pairs of reference
// points that differ from it (and, with `ownIndex`, but reference point k: the queries are
// then the reference set itself, which is how computeExactAngleMoments runs). A query equal
// to reference point p gets p's values to the bit. The team, share, checkpoint and outputs as
// for computeExactAngleMoments, over the queries.
void computeExactMomentsOf(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                           ScoreList& scores, const PointRows& reference, const PointRows& queries,
                           bool ownIndex, int32_t threadCount, WorkRange share = {},
                           const StageCheckpoint& checkpoint = {});

// One origin's moments over the unordered pairs of points of `points` (but point `skip`, -1
// for none) that differ from it, by the same operations and in the same order as
// computeExactAngleMoments forms a point's: so for the origin points.row(p) and skip p (or
// skip -1, the point then coinciding with itself) the three values are that point's to the
// bit. All three are NaN when fewer than two points differ from the origin. `units` holds
// points.rows x points.cols doubles and `angles` points.rows, both the caller's scratch.
struct ExactPointMoments {
  double mean;
  double secondMoment;
  double variance;
};
ExactPointMoments exactMomentsAround(const PointRows& points, const double* origin, int32_t skip,
                                     double* units, double* angles);

// Bytes computeExactAngleMoments allocates beyond its arguments and outputs: per thread the
// unit vectors of all other points (n x d doubles) and one block of angles (n doubles).
uint64_t exactStageBytes(const RunShape& shape);

}  // namespace aor
