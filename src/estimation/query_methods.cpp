#include "estimation/query_methods.h"

#include "estimation/exact_queries.h"

namespace aor {

MethodResult computeExactQueryScores(const PointRows& reference, const PointRows& queries,
                                     int32_t threadCount, const ExactShare& share) {
  MethodResult result;
  result.scores.reserve(static_cast<std::size_t>(queries.rows));
  computeExactQueryMoments(result.firstMoments, result.secondMoments, result.scores, reference,
                           queries, threadCount, share.points);
  if (share.gather) {
    share.gather(result);
  }
  return result;
}

}  // namespace aor
