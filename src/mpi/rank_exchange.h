// What the ranks of an MPI run send one another: the refusals of per-rank checks, the
// points, and the results of each rank's share of the work. Every function here is a
// collective over MPI_COMM_WORLD: every rank calls it, in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/work_arrays.h"
#include "estimation/methods.h"
#include "estimation/projection_pairs.h"
#include "estimation/work_share.h"

namespace aor::mpi {

struct World {
  int rank = 0;
  int size = 1;
};

World world();

// Each rank's own message, if it has one (a refusal, a warning), gathered on rank 0, which
// prints every one on standard error as "PROGRAM: rank R: MESSAGE" in rank order. Returns
// on every rank how many ranks had one.
int printRankMessages(const World& world, const std::optional<std::string>& message);

// Rank 0's value on every rank.
int32_t broadcastFromRoot(int32_t value);
uint32_t broadcastFromRoot(uint32_t value);

// Rank 0's points on every rank: the shape, then the coordinates. On the other ranks
// `points` is replaced.
void broadcastPoints(const World& world, PointMatrix& points);

// The group means of every rank's groups on rank 0: rank k's rows are those of
// `groupsOf(k)`; the other ranks' own rows are left as they are.
void gatherGroupMeans(const World& world, GroupMeans& groupMeans, int32_t groupCount);

// The sums of every rank added up, exactly, on rank 0.
void reducePairSums(const World& world, PairSums& sums);

// The exact results of every rank's points on rank 0 (moments and scores), rank k's being
// those of evenShare(n, size, k).
void gatherExactResults(const World& world, MethodResult& result);

// Rank k's groups: an even share of the groups.
WorkRange groupsOf(const World& world, int32_t groupCount, int rank);

// Ends every rank of the job after `message` was printed as "PROGRAM: rank R: MESSAGE".
[[noreturn]] void abortJob(const World& world, const std::string& message);

}  // namespace aor::mpi
