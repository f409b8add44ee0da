// The pairs method for new points: each query's positions in the reference set's orderings
// and its shared counts over pairs of projections, from an offline dominance count.
//
// For a query p, projection i and the reference set R (n points): b_i = the reference points
// whose projected value is below p's, and of the n' reference points that do not coincide
// with p (coincident points are left out of p's pairs), a_i = n' - b_i lie after it. Tie
// rule: a non-coincident reference point whose projected value equals p's counts as after p.
// With x_ij = the reference points below p in both i and j, N_ij(p) =
// separatedInBoth(n' + 1, b_i, b_j, x_ij), and p's moments are those of computePairScores
// for a set of n' + 1 points. A reference point p of data whose projected values are all
// distinct has b_i = its fitted position and n' = n - 1 as a query (its own copy coincides
// with it), so its scores are its fitted ones to the bit.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/work_arrays.h"
#include "estimation/projection_pairs.h"
#include "estimation/team_stop.h"
#include "estimation/work_share.h"

namespace aor {

// Per query: the position products Sum_i b_i a_i (integer-valued doubles, exact), the pair
// sums S = Sum_{i<j} N_ij and n', the reference points that do not coincide with it.
struct QueryPairCounts {
  FirstMomentSums positionProducts;
  PairSums sums;
  std::vector<int32_t> otherCounts;
};

// The counts above for every query against `reference` ordered in `orderTable` (row i the
// reference's order along projections row i). The x_ij come from one sweep per pair (i, j):
// row i's points inserted in order into a Fenwick tree over row j, each query answered once
// its b_i points are in. The counts are over row j's m + 1 query buckets (the reference
// points between consecutive query positions) rather than its n positions, kept at three
// levels so that an insertion is three increments; one walk over row i serves eight rows j,
// reading each point's eight buckets from one record. Integer counts only, rows i spread over a
// team of `threadCount` threads: the same result for any team size. `rows` limits the pair sums to
// the pairs (i, j > i) whose i lies in it (the position products are always complete): the sums
// over the rows of any division of 0 .. t - 1 add up to the sums over all pairs.
// `checkpoint` is called on the calling thread before each unit (row i against a block of
// eight rows j) it sweeps; what it throws is rethrown once the team has joined.
QueryPairCounts countQueryPairs(const PointRows& reference, const PointRows& queries,
                                const ProjectionMatrix& projections, const OrderTable& orderTable,
                                int32_t threadCount, WorkRange rows = {},
                                const StageCheckpoint& checkpoint = {});

// The same counts for few queries, one query after another: row i's reference points below
// the query as bits by index (t x n bits), and x_ij the count of the bits rows i and j share,
// rows i spread over the team. `checkpoint` is called on the calling thread before each query.
// Its cost grows with m t^2 n / 64 where the sweep's is about t^2 (n + m) whatever m is: a
// fitted pairs model counts up to kBitCountQueries queries so.
QueryPairCounts countQueryPairsByBits(const PointRows& reference, const PointRows& queries,
                                      const ProjectionMatrix& projections,
                                      const OrderTable& orderTable, int32_t threadCount,
                                      WorkRange rows = {}, const StageCheckpoint& checkpoint = {});
inline constexpr int32_t kBitCountQueries = 32;

// The same counts by the reference form: one thread, one Fenwick tree over row j's n
// positions per pair (i, j).
QueryPairCounts countQueryPairsPlain(const PointRows& reference, const PointRows& queries,
                                     const ProjectionMatrix& projections,
                                     const OrderTable& orderTable, WorkRange rows = {});

// The queries' moments from their counts: computePairScores' operations with the constants
// of a set of n' + 1 points (scoreConstantsFor), NaN when n' < 2. Appends {k, M2 - M1^2}.
void computeQueryPairScores(const QueryPairCounts& counts, int32_t projectionCount,
                            FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                            ScoreList& scores);

// Bytes countQueryPairs allocates beyond its arguments: the reference's projected values and
// positions (t x n doubles and 32-bit indices), the queries' positions (t x m), and per
// thread a Fenwick tree (n), the queries in order (m) and their 128-bit sums (m).
uint64_t pairQueryStageBytes(const RunShape& referenceShape, int32_t queryCount);

}  // namespace aor
