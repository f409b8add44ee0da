// Second-moment sketch stage: signed running sums along the orderings, squared per copy,
// averaged per group and reduced by a median of the group means.
#pragma once

#include <cstdint>
#include <functional>

#include "driver/work_arrays.h"
#include "estimation/work_share.h"

namespace aor {

// One sketch copy, the plain form. For every row o of `orderTable` and the point at
// position k: L = sum of A over positions 1..k, R = sum of B over positions k..n-2 (each
// range holds the point's own sign; the point at position 0 has L = 0, the one at n-1 has
// R = 0); adds L * R to the point's entry of `sums`. Never clears `sums`.
// |L|, |R| <= n - 1 and every partial sum stays below 2^53 in magnitude, so the per-thread
// sums merge exactly in any order.
void accumulateSketchProducts(SketchSums& sums, const OrderTable& orderTable,
                              const SignVectors& signs, int32_t threadCount);

// Adds one copy's sums into a group mean: groupMean[p] += (sums[p] * sums[p]) / copies.
// Each square is divided before it is added.
void foldCopyIntoGroup(double* groupMean, const SketchSums& sums, int32_t copiesPerGroup);

// The upper middle value (index groupCount / 2 after an ascending sort) of each point's
// group means, written into `estimates`.
void medianOfGroupMeans(SketchSums& estimates, const GroupMeans& groupMeans);

// The whole second-moment estimate, copy by copy in the plain form: for each group g and
// copy c, clear `sums`, draw new sign vectors (two rand() values), run
// accumulateSketchProducts and fold the copy into row g of `groupMeans`; then the median.
// On return `sums` holds the estimate F2 of every point.
void estimateSecondMomentsPlain(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                                const OrderTable& orderTable, const RunShape& shape);

}  // namespace aor

namespace aor {

// Told how many sketch copies are done out of the total: on the calling thread, once before
// the first copy and again as copies complete. It must not touch the stage's arrays.
using SketchProgress = std::function<void(int64_t copiesDone, int64_t copiesTotal)>;

// One process's part of a sketch run divided among processes. The groups are independent:
// each process folds the copies of its own groups, in copy order, and the group means of
// all groups come together before the median, so that the median sees what one process
// alone would have folded.
struct SketchGroupShare {
  WorkRange groups;  // every group by default
  // Called on the calling thread once the share's groups are folded (the rows of the other
  // groups are 0), before the median; it must leave every group's means in `groupMeans`.
  // Unset: nothing to gather (the share is every group).
  std::function<void(GroupMeans& groupMeans)> gather;
};

// The second-moment estimate as the program runs it; the same results as
// estimateSecondMomentsPlain, bit for bit, including the rand() draws it makes. With a share,
// only its groups' copies run (every copy's rand() values are still drawn, in copy order)
// and `progress` counts the share's copies.
void estimateSecondMoments(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                           const OrderTable& orderTable, const RunShape& shape,
                           const SketchProgress& progress = {}, const SketchGroupShare& share = {});

}  // namespace aor
