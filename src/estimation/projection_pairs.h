// The second moment of the angle counted exactly over pairs of projections, with no sketch.
//
// For a point p and projection i, b_i = p's position in row i of the order table (the points
// before it) and a_i = n - 1 - b_i (the points after it). Points with equal projected values
// stand in the row in the order the ordering stage gave them, and "before p" always means
// "earlier in the row": a tied point is on the side of p where the row puts it. A pair {q, r}
// of other points is separated by p in projection i when q and r lie on opposite sides of p.
// For projections i != j, with x = the points before p in both rows, the pairs separated in
// both are
//   N_ij(p) = x (n - 1 - b_i - b_j + x) + (b_i - x)(b_j - x),
// and pi^2 Sum_{i != j} N_ij(p) / (t (t - 1) (n - 1)(n - 2) / 2) estimates the mean squared
// angle without bias (theta^2 = pi^2 Pr[two independent projections both separate q, r]).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/work_arrays.h"
#include "estimation/pairs_walk_job.h"
#include "estimation/scores.h"
#include "estimation/team_stop.h"
#include "estimation/work_share.h"

namespace aor {

// Entry p: S(p) = Sum over i < j of N_ij(p), an exact integer. Every N_ij is below n^2 / 2
// and there are t (t - 1) / 2 pairs, so S stays below t^2 n^2 / 4 < 2^126 for any shape the
// order table can hold.
using PairSums = std::vector<unsigned __int128>;

// N_ij(p) from the two positions and the shared count x.
inline uint64_t separatedInBoth(int64_t pointCount, int64_t before_i, int64_t before_j,
                                int64_t beforeBoth) {
  const int64_t x = beforeBoth;
  return static_cast<uint64_t>(x * (pointCount - 1 - before_i - before_j + x) +
                               (before_i - x) * (before_j - x));
}

// The reference form: one pass over row i per pair (i, j), with a Fenwick tree over the
// positions in row j counting how many earlier points of row i stand before p in row j.
// One thread. Sets sums to S.
void countSeparatedPairsPlain(PairSums& sums, const OrderTable& orderTable);

// The same sums, from a team of `threadCount` threads: every walk over a row i serves a block
// of eight rows j at once, reading each point's eight positions from one record (16-bit while
// n <= 65535, 32-bit beyond); a unit of work is one row i against up to 64 rows j, its sums
// gathered by position in row i and added into the thread's own 128-bit sums once, merged at
// the end. The walks run in the compiled form the process chose (pairs_dispatch.h:
// AOR_PAIRS_KERNEL; a refused choice throws std::invalid_argument before any work). Integer
// sums only, so the result equals the plain form's for any team size, any division of the
// pairs, either walk and any compiled form.
// `rows` limits the pairs to those (i, j > i) whose i lies in it: the sums over the rows of
// any division of 0 .. t - 1 add up to the sums over all pairs.
// The units are numbered, not listed, so the stage holds nothing that grows with t^2.
// `checkpoint` is called on the calling thread before each block of eight rows j it walks;
// what it throws ends the stage (the other threads finish the block in hand and take no
// other) and is rethrown once the team has joined; `sums` are then not complete.
void countSeparatedPairs(PairSums& sums, const OrderTable& orderTable, int32_t threadCount,
                         WorkRange rows = {}, const StageCheckpoint& checkpoint = {});

// Share `part` of `parts` of the rows i of the pairs (i, j > i) of t rows, contiguous and in
// part order, balanced by their pair counts (row i has t - 1 - i pairs): a share ends at the
// first row where the pairs before it reach its part of all pairs. Parts beyond the rows, or
// beyond the pairs, get none.
WorkRange pairRowShare(int32_t rows, int32_t parts, int32_t part);

// How a walk counts the shared points x. Direct: counters over all n positions of each row j
// (a bit per position and 16-way prefix counts above, n / 8 bytes per row and a little more),
// fastest while a block's counters stay in the caches. Partitioned: the positions split into
// about sqrt(n) buckets, counted over the buckets and then inside each, in passes whose
// working sets stay small for any n. Automatic: direct up to 2^20 points, partitioned beyond.
enum class PairWalk { kAutomatic, kDirect, kPartitioned };

PairWalk effectivePairWalk(PairWalk requested, int32_t pointCount);

// countSeparatedPairs with the walk chosen, and the compiled form of the walks
// (pairs_dispatch.h; kAuto: the process's choice), for the tests and the bench. A form that
// cannot run here is refused before any work: std::invalid_argument with the refusal.
void countSeparatedPairsAs(PairSums& sums, const OrderTable& orderTable, int32_t threadCount,
                           PairWalk walk, WorkRange rows = {},
                           const StageCheckpoint& checkpoint = {},
                           PairsKernelPath kernel = PairsKernelPath::kAuto);

// Bytes countSeparatedPairs allocates beyond its arguments: every point's positions in every
// row (t x n rounded up to blocks of eight rows, 16 or 32 bits each), and per thread two
// arrays of n 128-bit sums and the automatic walk's buffers (direct: eight counters of about
// n / 6.4 bytes; partitioned: eight rows of n 32-bit positions and 6 bytes per point more).
uint64_t pairStageBytes(const RunShape& shape);

// Replaces firstMoments[p] (the position-product sums) by M1 exactly as computeScores does,
// sets secondMoments[p] = M2 = (double(S(p)) * (2 pi)^2) / (t (t-1)(n-1)(n-2)) and appends
// {p, M2 - M1 * M1} to `scores` for p in increasing order. double(S) is the one conversion
// from the integer sums: correctly rounded (to nearest), and exact while S < 2^53.
void computePairScores(FirstMomentSums& firstMoments, const PairSums& sums,
                       SecondMoments& secondMoments, ScoreList& scores,
                       const ScoreConstants& constants);

}  // namespace aor
