// Stopping a run inside its long stages: the exact and weighted loops, the pairs counting and
// the new points' exact loop and pairs sweep call their checkpoint on the calling thread as
// they go (also while the calling thread waits for the rest of its team), end soon after it
// throws and pass on what it threw; a checkpoint that never throws changes nothing. And SIGINT
// ends the programs' long exact and pairs runs at once, keeping an earlier output.
//
// "Soon" is measured in processor time, the stage's own work, so that a machine busy with
// other jobs does not stretch it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "estimation/exact_angles.h"
#include "estimation/pairs_queries.h"
#include "estimation/projection_pairs.h"
#include "estimation/query_methods.h"
#include "estimation/team_stop.h"
#include "estimation/weighted_angles.h"
#include "estimation_fixtures.h"
#include "order_fixtures.h"
#include "test_support.h"

namespace aor {
namespace {

using Clock = std::chrono::steady_clock;

// The processor time of this process (every thread) so far, in seconds.
double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The processor time that process `pid`, still running, has used so far, in seconds.
double childSecondsSoFar(pid_t pid) {
  const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int k = 1; k <= 13 && fields >> field; ++k) {
    if (k >= 12) {
      ticks += std::stoull(field);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double secondsOf(const rusage& usage) {
  const auto of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

struct Stopped : std::runtime_error {
  Stopped() : std::runtime_error("stopped") {}
};

// A checkpoint that counts its calls and throws Stopped on call `throwAt` (0: never).
struct CountingCheckpoint {
  int64_t calls = 0;
  int64_t throwAt = 0;
  std::thread::id caller = std::this_thread::get_id();
  bool onlyOnTheCaller = true;

  StageCheckpoint function() {
    return [this] {
      ++calls;
      onlyOnTheCaller = onlyOnTheCaller && std::this_thread::get_id() == caller;
      if (calls == throwAt) {
        throw Stopped();
      }
    };
  }
};

enum class Stage {
  kExact,
  kWeighted,
  kPairsDirect,
  kPairsPartitioned,
  kExactQueries,
  kPairsQueries
};

const char* nameOf(Stage stage) {
  switch (stage) {
    case Stage::kExact:
      return "exact";
    case Stage::kWeighted:
      return "weighted";
    case Stage::kPairsDirect:
      return "pairs_direct";
    case Stage::kPairsPartitioned:
      return "pairs_partitioned";
    case Stage::kExactQueries:
      return "exact_queries";
    case Stage::kPairsQueries:
      return "pairs_queries";
  }
  return "?";
}

// One run of the stage; the fixtures are built beforehand.
struct StageRun {
  PointMatrix points;  // the reference set of the query runs
  PointMatrix queries;
  OrderTable orderTable;
  int32_t projections = 0;  // of the pairs query run

  void run(Stage stage, int32_t threads, const StageCheckpoint& checkpoint) const {
    if (stage == Stage::kExactQueries) {
      computeExactQueryScores(points, queries, threads, {}, checkpoint);
      return;
    }
    if (stage == Stage::kPairsQueries) {
      const RunShape shape{.pointCount = points.rows,
                           .dimension = points.cols,
                           .projectionCount = projections,
                           .threadCount = threads};
      estimateQueriesByPairs(points, queries, shape, 5, ProjectionKind::kGaussian, checkpoint);
      return;
    }
    if (stage == Stage::kExact) {
      FirstMomentSums first;
      SecondMoments second;
      ScoreList scores;
      computeExactAngleMoments(first, second, scores, points, threads, {}, checkpoint);
      return;
    }
    if (stage == Stage::kWeighted) {
      FirstMomentSums first;
      SecondMoments second;
      ScoreList scores;
      computeWeightedAngleMoments(first, second, scores, points, threads, {}, checkpoint);
      return;
    }
    PairSums sums;
    countSeparatedPairsAs(sums, orderTable, threads,
                          stage == Stage::kPairsDirect ? PairWalk::kDirect : PairWalk::kPartitioned,
                          {}, checkpoint);
  }
};

// Runs of far more than ten seconds on four threads: 2000 points of 8 coordinates for the
// exact method (4 * 10^9 angles), 4000 points of 100 coordinates for the weighted factor
// (4000 products of 4000 x 100 by 100 x 100 matrices), and 4000 orderings of 3000 points for
// the pairs counting (8 * 10^6 pairs of rows of 3000 points each, more in the partitioned
// walk); 2000 new points against 2000 of 8 coordinates for the exact queries (4 * 10^9
// angles) and against 2000 of 3 coordinates with 1000 projections for the pairs queries
// (6 * 10^4 units of eight pairs of rows, each over 4000 points: about a minute of one
// thread; the checkpoint's first call comes after the ordering, its next ones in the sweep).
StageRun longRun(Stage stage) {
  StageRun run;
  if (stage == Stage::kExactQueries || stage == Stage::kPairsQueries) {
    const int32_t dimension = stage == Stage::kExactQueries ? 8 : 3;
    run.points = testing::randomPoints(2000, dimension, 3);
    run.queries = testing::randomPoints(2000, dimension, 4);
    run.projections = 1000;
  } else if (stage == Stage::kExact) {
    run.points = testing::randomPoints(2000, 8, 3);
  } else if (stage == Stage::kWeighted) {
    run.points = testing::randomPoints(4000, 100, 3);
  } else {
    run.orderTable = randomOrderTable(4000, 3000, 3);
  }
  return run;
}

struct StopCase {
  Stage stage;
  int32_t threads;
};

class StageStop : public ::testing::TestWithParam<StopCase> {};

// Stopped on the checkpoint's third call: the stage ends long before its work would, with
// the checkpoint's own exception, and the checkpoint is not called again.
TEST_P(StageStop, AThrowingCheckpointEndsTheStageAtOnce) {
  const StopCase c = GetParam();
  const StageRun fixture = longRun(c.stage);
  CountingCheckpoint checkpoint;
  checkpoint.throwAt = 3;
  const double start = processSeconds();
  EXPECT_THROW(fixture.run(c.stage, c.threads, checkpoint.function()), Stopped);
  const double seconds = processSeconds() - start;
  // Each run takes far more than ten seconds of every thread unstopped (many times that under
  // the sanitizers, which also slow the stage's preparation before its first check).
  EXPECT_LT(seconds, c.threads * (AOR_SANITIZED ? 20.0 : 2.0));
  EXPECT_EQ(checkpoint.calls, 3);
  EXPECT_TRUE(checkpoint.onlyOnTheCaller);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StageStop,
    ::testing::Values(StopCase{Stage::kExact, 1}, StopCase{Stage::kExact, 4},
                      StopCase{Stage::kWeighted, 4}, StopCase{Stage::kPairsDirect, 1},
                      StopCase{Stage::kPairsDirect, 4}, StopCase{Stage::kPairsPartitioned, 4},
                      StopCase{Stage::kExactQueries, 1}, StopCase{Stage::kExactQueries, 4},
                      StopCase{Stage::kPairsQueries, 1}, StopCase{Stage::kPairsQueries, 4}),
    [](const ::testing::TestParamInfo<StopCase>& item) {
      return std::string(nameOf(item.param.stage)) + "_" + std::to_string(item.param.threads) +
             "_threads";
    });

// The calling thread that finds no unit left keeps calling the checkpoint while the others
// finish theirs, and a stop it raises reaches them: here the others each hold one unit until
// they see the stop, which only the waiting master can raise. (Were the checkpoint called only
// before the master's own units, they would wait for their 30 seconds and fail.)
TEST(TeamStop, AMasterWithoutUnitsStillStopsTheOthers) {
  for (const int threads : {2, 4}) {
    CountingCheckpoint checkpoint;
    checkpoint.throwAt = 3;
    const StageCheckpoint function = checkpoint.function();
    TeamStop stop(function);
    std::atomic<int> sawTheStop{0};
    int team = 0;
#pragma omp parallel num_threads(threads)
    {
      const bool master = omp_get_thread_num() == 0;
      if (master) {
        team = omp_get_num_threads();
      } else {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!stop.stopped() && Clock::now() < until) {
          std::this_thread::yield();
        }
        sawTheStop += stop.stopped() ? 1 : 0;
      }
      stop.leaveTeam(master);
    }
    EXPECT_THROW(stop.rethrowIfStopped(), Stopped);
    EXPECT_EQ(sawTheStop.load(), team - 1);
    EXPECT_EQ(checkpoint.calls, 3);
    EXPECT_TRUE(checkpoint.onlyOnTheCaller);
  }
}

// A checkpoint that never throws: called on the calling thread alone, at least once per point
// (exact) or per block of eight rows j (pairs) on one thread, and the results are those of a
// run without one.
TEST(StageStop, ACheckpointThatNeverThrowsChangesNothing) {
  const PointMatrix points = testing::randomPoints(60, 5, 4);
  for (const int32_t threads : {1, 3}) {
    CountingCheckpoint checkpoint;
    FirstMomentSums first;
    FirstMomentSums firstChecked;
    SecondMoments second;
    SecondMoments secondChecked;
    ScoreList scores;
    ScoreList scoresChecked;
    computeExactAngleMoments(first, second, scores, points, threads);
    computeExactAngleMoments(firstChecked, secondChecked, scoresChecked, points, threads, {},
                             checkpoint.function());
    EXPECT_EQ(firstChecked, first);
    EXPECT_EQ(secondChecked, second);
    ASSERT_EQ(scoresChecked.size(), scores.size());
    for (std::size_t p = 0; p < scores.size(); ++p) {
      EXPECT_EQ(scoresChecked[p].value, scores[p].value);
    }
    EXPECT_TRUE(checkpoint.onlyOnTheCaller);
    // On one thread every point is the calling thread's; in a larger team the others may
    // take every point before the calling thread asks for one.
    if (threads == 1) {
      EXPECT_GE(checkpoint.calls, points.rows);
    }
  }
  const OrderTable table = randomOrderTable(70, 40, 6);
  PairSums plain;
  countSeparatedPairsPlain(plain, table);
  for (const PairWalk walk : {PairWalk::kDirect, PairWalk::kPartitioned}) {
    for (const int32_t threads : {1, 3}) {
      CountingCheckpoint checkpoint;
      PairSums sums;
      countSeparatedPairsAs(sums, table, threads, walk, {}, checkpoint.function());
      EXPECT_TRUE(sums == plain);
      EXPECT_TRUE(checkpoint.onlyOnTheCaller);
      // 69 rows i, each walking the blocks of eight rows j after it.
      if (threads == 1) {
        EXPECT_GE(checkpoint.calls, 69);
      }
    }
  }
}

void expectSameResult(const MethodResult& checked, const MethodResult& plain) {
  EXPECT_EQ(checked.firstMoments, plain.firstMoments);
  EXPECT_EQ(checked.secondMoments, plain.secondMoments);
  ASSERT_EQ(checked.scores.size(), plain.scores.size());
  for (std::size_t k = 0; k < plain.scores.size(); ++k) {
    EXPECT_EQ(checked.scores[k].index, plain.scores[k].index);
    EXPECT_EQ(std::bit_cast<uint64_t>(checked.scores[k].value),
              std::bit_cast<uint64_t>(plain.scores[k].value));
  }
}

// The same for the new points' runs: called on the calling thread alone, at least once per
// query (exact; pairs with few queries, counted by bits) or per unit of the sweep (pairs with
// more) on one thread, and every bit of the result as without a checkpoint.
TEST(StageStop, ACheckpointThatNeverThrowsChangesNoBitOfNewPointsScores) {
  const PointMatrix reference = testing::randomPoints(50, 4, 7);
  // 20 projections: rows i = 0 .. 19 against the blocks of eight rows j above them.
  const RunShape shapeOf{.pointCount = 50, .dimension = 4, .projectionCount = 20};
  for (const int32_t m : {23, 40}) {
    const PointMatrix queries = testing::randomPoints(m, 4, 8);
    for (const int32_t threads : {1, 3}) {
      CountingCheckpoint exact;
      expectSameResult(computeExactQueryScores(reference, queries, threads, {}, exact.function()),
                       computeExactQueryScores(reference, queries, threads));
      EXPECT_TRUE(exact.onlyOnTheCaller);
      RunShape shape = shapeOf;
      shape.threadCount = threads;
      for (const ProjectionKind kind : {ProjectionKind::kOrthogonal, ProjectionKind::kGaussian}) {
        CountingCheckpoint pairs;
        expectSameResult(
            estimateQueriesByPairs(reference, queries, shape, 11, kind, pairs.function()),
            estimateQueriesByPairs(reference, queries, shape, 11, kind));
        EXPECT_TRUE(pairs.onlyOnTheCaller);
        if (threads == 1) {
          // Once per query by bits; else once per unit of the sweep (7, 8 and 5 rows i meet 3,
          // 2 and 1 blocks of rows j). Twice between the stages.
          EXPECT_EQ(pairs.calls, (m <= kBitCountQueries ? m : 7 * 3 + 8 * 2 + 5 * 1) + 2) << m;
        }
      }
      if (threads == 1) {
        EXPECT_GE(exact.calls, queries.rows);
      }
    }
  }
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Writes `points` as comma-separated lines.
void writeCsv(const std::string& path, const PointMatrix& points) {
  std::string text;
  char number[32];
  for (int32_t p = 0; p < points.rows; ++p) {
    for (int32_t c = 0; c < points.cols; ++c) {
      std::snprintf(number, sizeof number, c + 1 < points.cols ? "%.17g," : "%.17g\n",
                    points.at(p, c));
      text += number;
    }
  }
  testing::writeFile(path, text);
}

struct SignalCase {
  const char* description;
  std::vector<std::string> methodArgs;
  int32_t points;
};

// 2000 points of 3 coordinates: exact takes about 10^10 coordinate steps, pairs with 4000
// projections 8 * 10^6 pairs of rows; either a run of many seconds on two threads.
const SignalCase kSignalCases[] = {
    {"exact", {"--method", "exact"}, 2000},
    {"pairs", {"--method", "pairs", "--seed", "1", "--projections", "4000"}, 2000},
    // The same points scored as new points against themselves: 4 * 10^9 angles, and 6 * 10^4
    // units of the query sweep over 4000 points each.
    {"exact_new_points", {"--method", "exact", "--reference", "points.csv"}, 2000},
    {"pairs_new_points",
     {"--method", "pairs", "--seed", "1", "--projections", "1000", "--reference", "points.csv"},
     2000},
};

class SignalStop : public ::testing::TestWithParam<SignalCase> {};

// SIGINT in the middle of the long stage: the run ends by the signal within two seconds of
// processor time, the earlier output is intact and the new file it was filling is gone.
TEST_P(SignalStop, SigintEndsALongRunAtOnceAndKeepsTheEarlierOutput) {
  const SignalCase& c = GetParam();
  testing::TempDir dir;
  writeCsv(dir.file("points.csv"), testing::randomPoints(c.points, 3, 12));
  const std::string oldContent = "earlier output\n";
  testing::writeFile(dir.file("out.csv"), oldContent);
  const std::set<std::string> before = namesIn(dir.path());
  std::vector<std::string> args = {AOR_GENERAL_PATH, "--quiet", "--threads", "2"};
  args.insert(args.end(), c.methodArgs.begin(), c.methodArgs.end());
  args.insert(args.end(), {"-o", "out.csv", "points.csv"});
  const std::vector<char*> argv = testing::argumentVector(args);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The new file appears when the output is opened, right before the estimation; a second
  // later the run is deep in its long stage.
  bool running = false;
  for (int wait = 0; wait < 2000 && !running; ++wait) {
    for (const std::string& name : namesIn(dir.path())) {
      running = running || name.rfind(".out.csv.", 0) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(running) << "the run never opened its output";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpuBefore = childSecondsSoFar(child);
  ASSERT_EQ(kill(child, SIGINT), 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  // The processor time both threads spent after the signal (the clock's tick is its grain).
  const double seconds = secondsOf(usage) - cpuBefore;
  EXPECT_LT(seconds, AOR_SANITIZED ? 20.0 : 2.0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(testing::readFile(dir.file("out.csv")), oldContent);
  EXPECT_EQ(namesIn(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Methods, SignalStop, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& item) {
                           return std::string(item.param.description);
                         });

}  // namespace
}  // namespace aor
