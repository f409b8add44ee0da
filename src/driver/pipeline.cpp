#include "driver/pipeline.h"

#include <omp.h>

#include <cstdio>
#include <ctime>

#include "driver/report.h"
#include "estimation/methods.h"
#include "estimation/scores.h"
#include "random/projections.h"

namespace aor {

namespace {

void printTeamSize() {
  std::printf("---For Testing %d\n", omp_get_num_threads());
}

// The worker-team test lines: the team size outside a region, inside the default team, and
// inside a team requested for its region alone, each followed by the size outside again.
void printTeamTestLines() {
  omp_set_num_threads(kThreadCount);
  printTeamSize();
#pragma omp parallel
  {
    if (omp_get_thread_num() == 0) {
      printTeamSize();
    }
  }
  printTeamSize();
#pragma omp parallel num_threads(kThreadCount)
  {
    if (omp_get_thread_num() == 0) {
      printTeamSize();
    }
  }
  printTeamSize();
}

}  // namespace

std::optional<std::string> runScoring(const PointMatrix& points, ProjectionMatrix& projections,
                                      SignVectors& signs) {
  ScoringArrays arrays(kSpecifiedShape);

  printTeamTestLines();
  fillProjections(projections);

  const auto clockStart = static_cast<double>(std::clock());
  estimateScores(arrays, points, projections, signs, kSpecifiedShape, kSpecifiedScoreConstants);
  const auto clockStop = static_cast<double>(std::clock());
  std::printf("Parallel Time is %f \n", clockStop - clockStart);
  std::fflush(stdout);

  return writeRanking(arrays.scoreList);
}

}  // namespace aor
