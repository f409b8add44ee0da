#include "estimation/exact_queries.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation/team_stop.h"

namespace aor {

uint64_t exactQueryStageBytes(const RunShape& referenceShape) {
  return exactStageBytes(referenceShape);
}

void computeExactQueryMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                              ScoreList& scores, const PointRows& reference,
                              const PointRows& queries, int32_t threadCount, WorkRange share,
                              const StageCheckpoint& checkpoint) {
  const int32_t m = queries.rows;
  const auto size = static_cast<std::size_t>(std::max(m, 0));
  const auto n = static_cast<std::size_t>(std::max(reference.rows, 0));
  const auto d = static_cast<std::size_t>(reference.cols);
  const int32_t threads = std::max(threadCount, 1);
  firstMoments.assign(size, 0.0);
  secondMoments.assign(size, 0.0);
  std::vector<double> variances(size, 0.0);
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  const std::size_t unitsPerThread = n * d;
  std::vector<double> unitsAll(static_cast<std::size_t>(threads) * unitsPerThread);
  std::vector<double> anglesAll(static_cast<std::size_t>(threads) * n);
  TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    double* units = unitsAll.data() + thread * unitsPerThread;
    double* angles = anglesAll.data() + thread * n;
    const WorkRange owned = share.within(m);
    const bool master = thread == 0;  // the calling thread
#pragma omp for schedule(dynamic, 1) nowait
    for (int32_t k = owned.first; k < owned.end; ++k) {
      if (stop.stopRequested(master)) {
        continue;  // the loop cannot be left early: the remaining queries are skipped
      }
      const ExactPointMoments moments =
          exactMomentsAround(reference, queries.row(k), -1, units, angles);
      const auto at = static_cast<std::size_t>(k);
      firstMoments[at] = moments.mean;
      secondMoments[at] = moments.secondMoment;
      variances[at] = moments.variance;
    }
    stop.leaveTeam(master);
  }
  stop.rethrowIfStopped();
  for (std::size_t k = 0; k < size; ++k) {
    scores.push_back({static_cast<int32_t>(k), variances[k]});
  }
}

}  // namespace aor
