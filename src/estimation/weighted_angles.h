// The distance-weighted angle factor: every point's weighted variance of
// f = <a, b> / (|a|^2 |b|^2) over pairs of other points, with weight w = 1 / (|a| |b|).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/work_arrays.h"
#include "estimation/team_stop.h"
#include "estimation/work_share.h"

namespace aor {

class NeighborIndex;

// The level 1, 2 and 3 cache sizes in bytes to which Eigen's product blocking is fixed: the
// blocks set the order of the sums, and Eigen would otherwise size them from the processor.
inline constexpr std::array<std::ptrdiff_t, 3> kProductBlockingCacheBytes{32768, 262144, 2097152};

// One point's result: first = mu = sum w f / sum w, second = sum w f^2 / sum w, and
// score = the weighted variance sum w (f - mu)^2 / sum w. All three are NaN when fewer than
// two of the other points differ from the point.
struct WeightedMoments {
  double first = 0.0;
  double second = 0.0;
  double score = 0.0;
};

// The plain form, the reference of the tests: for p, over the unordered pairs {q, r} of the
// points listed in `others` (p itself and points coinciding with p are left out), with
// a = q - p and b = r - p, two passes over all pairs in long double: the weighted mean, then
// the weighted sum of squared deviations. Cost O(k^2 d) for k listed points.
WeightedMoments weightedMomentsPlain(const PointRows& points, int32_t p,
                                     std::span<const int32_t> others);
// Over every other point.
WeightedMoments weightedMomentsPlain(const PointRows& points, int32_t p);

// The fast form of the same values for every point, O(n d min(n, d)) per point. With
// u_q = a_q / |a_q|^2 and s_q = |u_q| = 1 / |a_q|, f = <u_q, u_r> and w = s_q s_r, so every sum
// over pairs follows from weighted second moments of the u_q (a matrix product) instead of a
// loop over pairs. How it keeps its digits:
//  - scale: each difference is scaled by the power of two of its largest coordinate before its
//    length is taken, and the point's whole problem by the power of two of its nearest
//    neighbour, so no square over- or underflows and the results for the data times 2^k are
//    exactly those for the data times 2^(-2k) (first), 2^(-4k) (second and score); data whose
//    coordinates reach 2^1022 form their differences halved;
//  - shift: f is taken about c = |ubar|^2, ubar the s-weighted mean of the u_q, through
//    g_qr = f_qr - c = <d_q, d_r> + alpha_q + alpha_r (d_q = u_q - ubar, alpha_q = <ubar, d_q>),
//    so a point far from the others, where mu^2 is much larger than the variance, does not
//    lose its variance to the difference of two large sums;
//  - heavy points: the pairs among the h points of largest weight (h = max(64, 2 (d + 2)), all
//    points when there are no more) are summed directly from their Gram matrix, their pairs
//    with the rest by quadratic forms, and only the pairs among the rest through the matrix of
//    second moments minus its diagonal, so a near duplicate of p, whose weight dwarfs all
//    others, does not cancel the other terms. With n <= h this is the Gram matrix alone.
// Writes firstMoments[p], secondMoments[p] and appends {p, score} to `scores` for p in
// increasing order. Every point is computed by one thread alone, its matrix products on that
// thread, so the result is the same for any team size. `share` limits the points computed;
// the others' values are 0 (their scores are still appended). `checkpoint` is called on the
// calling thread before each point it computes; what it throws ends the stage and is rethrown
// once the team has joined, with nothing appended to `scores`.
void computeWeightedAngleMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                                 ScoreList& scores, const PointRows& points, int32_t threadCount,
                                 WorkRange share = {}, const StageCheckpoint& checkpoint = {});

// The neighbour form: every point's factor over the pairs of its k = `neighborCount` nearest
// other points that do not coincide with it (makeExactNeighborIndex: Euclidean, ties by index,
// exact; the tree or the brute force as its probe chooses), the listed points handed to the
// fast form in index order; fewer when fewer distinct points exist. One step
// differs: when all k points are heavy (k <= h), the factor is still taken about the mean of
// their u, not about 0. This keeps the digits of a point whose neighbours lie far off at one
// distance from it: their f then differ only in the second order of their angles, so that f's
// own rounding about 0 would leave 8 digits of the score, and about the mean 13 or more are
// kept (where the distances differ, the data's rounding bounds both alike); with k > h
// the steps are those of computeWeightedAngleMoments, and k = n - 1 gives its values to the
// bit on data without coincident points. Copies of p are passed over, so a point whose k
// nearest others are all its copies still has k directions. The search and the points run as
// in computeWeightedAngleMoments: each point on one thread, the same for any team size, the
// share, the checkpoint and the outputs alike. neighborCount >= 1.
void computeNeighborWeightedAngleMoments(FirstMomentSums& firstMoments,
                                         SecondMoments& secondMoments, ScoreList& scores,
                                         const PointRows& points, int32_t neighborCount,
                                         int32_t threadCount, WorkRange share = {},
                                         const StageCheckpoint& checkpoint = {});

// The same factors for new points: for every query k, over the pairs of reference points that
// differ from it (all of them, or with `index` its k = `neighborCount` nearest distinct ones,
// the neighbour form's rule), the query as p. A query's problem is a fitted point's problem
// with the reference as the others: so with `ownIndex` (the queries are then the reference set
// itself, and each query's own index is left out) the results are computeWeightedAngleMoments'
// and computeNeighborWeightedAngleMoments' to the bit, which are these runs. Without it, a
// query equal to reference point p gets p's fitted values. Differences are formed halved when
// a coordinate of either set reaches 2^1022. The team, share, checkpoint and outputs as there,
// over the queries. `index` must be built on `reference`.
void computeWeightedQueryMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                                 ScoreList& scores, const PointRows& reference,
                                 const PointRows& queries, bool ownIndex, int32_t threadCount,
                                 WorkRange share = {}, const StageCheckpoint& checkpoint = {});
void computeNeighborWeightedQueryMoments(FirstMomentSums& firstMoments,
                                         SecondMoments& secondMoments, ScoreList& scores,
                                         const PointRows& reference, const NeighborIndex& index,
                                         const PointRows& queries, bool ownIndex,
                                         int32_t neighborCount, int32_t threadCount,
                                         WorkRange share = {},
                                         const StageCheckpoint& checkpoint = {});

// Bytes computeWeightedAngleMoments allocates beyond its arguments and outputs: per thread
// the directions and weights of all other points and the matrices of one point. With
// shape.neighborCount = k > 0, those of computeNeighborWeightedAngleMoments: the search, and per
// thread its scratch and the buffers of k points.
uint64_t weightedStageBytes(const RunShape& shape);

// Bytes the scoring of new points allocates for a reference of this shape: those of
// computeWeightedQueryMoments (all pairs of the n reference points), or with neighbours the
// index and, per thread, its scratch and the buffers of k points.
uint64_t weightedQueryStageBytes(const RunShape& referenceShape);

}  // namespace aor
