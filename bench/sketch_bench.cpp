// Times the ordering stage and the sketch stage in their plain forms and in the fast ones, on
// full-size data (10000 points of 100 coordinates, 1000 projections), and prints the time per
// sketch copy and the ratios. Not a test: the figures depend on the machine and its load.
//
//   sketch-bench [PLAIN_COPIES [BATCHED_COPIES [THREADS [PATH]]]]
//       defaults 8, 512, 4, every available path (avx2, sse2, portable); 0 plain copies
//       skips the plain form
// The first line names the kernel form the stages use; AOR_SKETCH_KERNEL=NAME forces one
// form for them and limits the per-path modes to it, as it does for the programs.
//   sketch-bench kernel [ROWS [REPEATS [POINTS]]]
//       one thread, one batch: ns per copy and row-point of each kernel path
//   sketch-bench scaling [THREADS [ROWS [REPEATS [POINTS...]]]]
//       the batched estimate on the selected path at 10^4, 3*10^4, 10^5, 3*10^5 and 10^6
//       points (or POINTS), ROWS (default 1000) random orderings, THREADS (default 4)
//       threads: wall ns per copy, row and point from the difference of runs with 2k and k
//       batches per thread (k for about 2 * 10^8 steps of each thread), the same per thread
//       and per step of 16 copies, the random-access limit of a step
//       (experiments/random_access.h) and the kernel's share of it, each the median of
//       REPEATS (default 3); the ratio to the first point count; and the blocks that went to
//       the wide lanes
//   sketch-bench repeat [COPIES [REPEATS]]
//       the batched estimate on the selected path, REPEATS times: ms per copy
//   sketch-bench stages DIR
//       the program's stages on DIR/Test.txt (e.g. from make-sample): wall time of each
//   sketch-bench side-by-side DIR
//       load and all stages on DIR/Test.txt three times, fast, straightforward, fast, with
//       the same rand() seed: wall time of each, the ratios, and whether the scores of the
//       three runs are equal to the bit (the straightforward run takes minutes)
//
// The points are Gaussian (the stages depend on the data only through the orderings). The
// whole program is timed by bench/time_program.sh.
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "driver/loader.h"
#include "driver/run_parameters.h"
#include "driver/work_arrays.h"
#include "estimation/methods.h"
#include "estimation/position_products.h"
#include "estimation/projection_ordering.h"
#include "estimation/scores.h"
#include "estimation/sketch.h"
#include "estimation/sketch_batch.h"
#include "estimation/sketch_dispatch.h"
#include "experiments/random_access.h"
#include "order_fixtures.h"
#include "random/projections.h"

namespace {

using namespace aor;

// The prefetch distance of the random-access limit: the kernel's.
constexpr int32_t kPrefetchDistanceBench = 24;

const char* pathName(SketchKernelPath path) {
  return sketchKernelName(path);
}

// The forms the per-path modes time: every available entry of the dispatch table, or only
// the one AOR_SKETCH_KERNEL forces.
std::vector<SketchKernelPath> timedPaths() {
  std::vector<SketchKernelPath> paths;
  const SketchKernelSelection& selection = processSketchKernel();
  for (const SketchKernelEntry& entry : sketchKernelTable()) {
    if (selection.forced ? &entry == selection.entry : entry.available()) {
      paths.push_back(entry.path);
    }
  }
  return paths;
}

PointMatrix randomPoints(int32_t count, int32_t dimension) {
  PointMatrix points(count, dimension);
  std::mt19937 engine(2024);
  std::normal_distribution<double> normal;
  for (double& x : points.values) {
    x = normal(engine);
  }
  return points;
}

// Seconds per copy of one estimate with `copies` copies (one group).
double secondsPerCopy(const OrderTable& table, int32_t copies, int32_t threads, bool batched,
                      SketchKernelPath path) {
  RunShape shape;
  shape.pointCount = table.cols;
  shape.projectionCount = table.rows;
  shape.copiesPerGroup = copies;
  shape.groupCount = 1;
  shape.threadCount = threads;
  SketchSums sums(static_cast<std::size_t>(table.cols));
  GroupMeans means(1, table.cols);
  SignVectors signs(table.cols);
  std::srand(1);
  const double start = omp_get_wtime();
  if (batched) {
    estimateSecondMomentsBatched(sums, means, signs, table, shape,
                                 {path, SketchLaneWidth::kNarrowest});
  } else {
    estimateSecondMomentsPlain(sums, means, signs, table, shape);
  }
  return (omp_get_wtime() - start) / copies;
}

// One thread, one batch of 16 copies: the best of `repeats` runs with two batches minus the
// best with one, so that the set-up of a call (the 16-bit copy of the order table) drops out.
// Per copy and row-point.
double kernelNanoseconds(const OrderTable& table, SketchKernelPath path, int32_t repeats) {
  std::vector<SignVectors> copies;
  std::mt19937 engine(5);
  for (int32_t c = 0; c < 2 * kSketchBatchCopies; ++c) {
    SignVectors s(table.cols);
    for (std::size_t p = 0; p < s.a.size(); ++p) {
      s.a[p] = (engine() & 1U) != 0 ? 1 : -1;
      s.b[p] = (engine() & 1U) != 0 ? 1 : -1;
    }
    copies.push_back(s);
  }
  const std::vector<SignVectors> one(copies.begin(), copies.begin() + kSketchBatchCopies);
  double bestOne = 1e30;
  double bestTwo = 1e30;
  for (int32_t r = 0; r < repeats; ++r) {
    double start = omp_get_wtime();
    std::vector<SketchSums> sums = accumulateSketchBatch(table, one, {path, {}});
    bestOne = std::min(bestOne, omp_get_wtime() - start);
    start = omp_get_wtime();
    sums = accumulateSketchBatch(table, copies, {path, {}});
    bestTwo = std::min(bestTwo, omp_get_wtime() - start);
  }
  return (bestTwo - bestOne) * 1e9 / (double{kSketchBatchCopies} * table.rows * table.cols);
}

// The order table of `rows` projections of `pointCount` Gaussian points (fixed seeds).
OrderTable orderedRandomTable(int32_t rows, int32_t pointCount) {
  const PointMatrix points = randomPoints(pointCount, kDimension);
  ProjectionMatrix projections(rows, kDimension);
  fillProjectionsFromSeed(projections, 7);
  OrderTable table(rows, pointCount);
  orderProjections(table, points, projections, kThreadCount);
  return table;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall seconds of one estimate of `copies` copies on the selected path.
double estimateSeconds(const OrderTable& table, int32_t copies, int32_t threads) {
  return secondsPerCopy(table, copies, threads, true, SketchKernelPath::kAuto) * copies;
}

void printScaling(int32_t threads, int32_t rows, int32_t repeats,
                  const std::vector<int32_t>& pointCounts) {
  std::printf(
      "%d threads, %d rows; ns per copy, row and point (wall, per thread), per step of 16 "
      "copies (per thread), the random-access limit of a step and the share of it\n",
      threads, rows);
  std::printf("%9s %10s %10s %10s %10s %7s %8s %10s\n", "points", "wall", "thread", "step", "limit",
              "share", "ratio", "wide");
  double first = 0.0;
  for (int32_t n : pointCounts) {
    // Random permutations: the sketch sees the data only through the orderings.
    const OrderTable table = randomOrderTable(rows, n, 1, threads);
    // Rounds of one batch per thread, enough for about 2 * 10^8 steps of each thread.
    const int64_t steps = int64_t{rows} * n;
    const auto rounds = static_cast<int32_t>(std::max<int64_t>(1, 200000000 / steps));
    const int32_t fewer = kSketchBatchCopies * threads * rounds;
    std::vector<double> perUnit;
    const int64_t wideBefore = sketchWideBlocks();
    for (int32_t r = 0; r < repeats; ++r) {
      const double one = estimateSeconds(table, fewer, threads);
      const double two = estimateSeconds(table, 2 * fewer, threads);
      perUnit.push_back((two - one) * 1e9 / (static_cast<double>(fewer) * rows * n));
    }
    const int64_t wide = sketchWideBlocks() - wideBefore;
    const double wall = median(perUnit);
    const double step = wall * threads * kSketchBatchCopies;
    std::vector<double> limits;
    limits.reserve(static_cast<std::size_t>(std::max(repeats, 0)));
    for (int32_t r = 0; r < repeats; ++r) {
      limits.push_back(aor::bench::randomUpdateNanoseconds(static_cast<std::size_t>(n), threads, 3,
                                                           kPrefetchDistanceBench));
    }
    const double limit = median(limits);
    if (first == 0.0) {
      first = wall;
    }
    std::printf("%9d %10.4f %10.4f %10.3f %10.3f %6.0f%% %7.2fx %10lld\n", n, wall, wall * threads,
                step, limit, 100.0 * limit / step, wall / first, static_cast<long long>(wide));
    std::fflush(stdout);
  }
}

// The points of DIR/Test.txt; ends the process if they cannot be loaded.
PointMatrix loadSample(const std::string& directory) {
  PointMatrix points(kPointCount, kDimension);
  std::ifstream input(directory + "/Test.txt");
  if (!input || loadPoints(input, points).error) {
    std::fprintf(stderr, "cannot load %s/Test.txt\n", directory.c_str());
    std::exit(1);
  }
  return points;
}

// Seconds for loading DIR/Test.txt and running every stage, in the fast or the
// straightforward forms, from rand() seed 1; `scores` receives the score list.
double timeLoadAndStages(const std::string& directory, bool fast, ScoreList& scores) {
  const double start = omp_get_wtime();
  const PointMatrix points = loadSample(directory);
  std::srand(1);
  ProjectionMatrix projections(kProjectionCount, kDimension);
  fillProjections(projections);
  ScoringArrays arrays(kSpecifiedShape);
  SignVectors signs(kPointCount);
  if (fast) {
    estimateScores(arrays, points, projections, signs, kSpecifiedShape, kSpecifiedScoreConstants);
  } else {
    orderProjectionsPlain(arrays.orderTable, points, projections, kThreadCount);
    accumulatePositionProducts(arrays.firstMomentSums, arrays.orderTable, kThreadCount);
    estimateSecondMomentsPlain(arrays.sketchSums, arrays.groupMeans, signs, arrays.orderTable,
                               kSpecifiedShape);
    computeScores(arrays.firstMomentSums, arrays.sketchSums, arrays.scoreList,
                  kSpecifiedScoreConstants);
  }
  scores = arrays.scoreList;
  return omp_get_wtime() - start;
}

bool sameBits(const ScoreList& a, const ScoreList& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index ||
        std::bit_cast<uint64_t>(a[i].value) != std::bit_cast<uint64_t>(b[i].value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto refusal = sketchKernelRefusal()) {
    std::fprintf(stderr, "sketch-bench: %s\n", refusal->c_str());
    return 1;
  }
  std::printf("%s\n", describeSketchKernel().c_str());
  if (argc > 2 && std::string(argv[1]) == "side-by-side") {
    ScoreList fastScores;
    ScoreList plainScores;
    ScoreList againScores;
    const double fast = timeLoadAndStages(argv[2], true, fastScores);
    std::printf("fast              %8.2f s\n", fast);
    std::fflush(stdout);
    const double plain = timeLoadAndStages(argv[2], false, plainScores);
    std::printf("straightforward   %8.2f s  (%.1fx the first fast run)\n", plain, plain / fast);
    std::fflush(stdout);
    const double again = timeLoadAndStages(argv[2], true, againScores);
    std::printf("fast again        %8.2f s  (%.1fx)\n", again, plain / again);
    const bool equal = sameBits(fastScores, plainScores) && sameBits(againScores, plainScores);
    std::printf("scores of the three runs equal to the bit: %s\n", equal ? "yes" : "NO");
    return equal ? 0 : 1;
  }
  if (argc > 2 && std::string(argv[1]) == "stages") {
    // The program's stages on DIR/Test.txt, with a fixed rand() seed: wall time of each.
    double start = omp_get_wtime();
    const PointMatrix points = loadSample(argv[2]);
    std::printf("load             %7.3f s\n", omp_get_wtime() - start);
    std::srand(1);
    ProjectionMatrix projections(kProjectionCount, kDimension);
    fillProjections(projections);
    ScoringArrays arrays(kSpecifiedShape);
    SignVectors signs(kPointCount);
    start = omp_get_wtime();
    orderProjections(arrays.orderTable, points, projections, kThreadCount);
    std::printf("ordering         %7.3f s\n", omp_get_wtime() - start);
    start = omp_get_wtime();
    accumulatePositionProducts(arrays.firstMomentSums, arrays.orderTable, kThreadCount);
    std::printf("position sums    %7.3f s\n", omp_get_wtime() - start);
    start = omp_get_wtime();
    estimateSecondMoments(arrays.sketchSums, arrays.groupMeans, signs, arrays.orderTable,
                          kSpecifiedShape);
    std::printf("sketch           %7.3f s\n", omp_get_wtime() - start);
    start = omp_get_wtime();
    computeScores(arrays.firstMomentSums, arrays.sketchSums, arrays.scoreList,
                  kSpecifiedScoreConstants);
    std::printf("scores           %7.3f s\n", omp_get_wtime() - start);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "scaling") {
    const int32_t threads = argc > 2 ? std::atoi(argv[2]) : kThreadCount;
    const int32_t rows = argc > 3 ? std::atoi(argv[3]) : kProjectionCount;
    const int32_t repeats = argc > 4 ? std::atoi(argv[4]) : 3;
    std::vector<int32_t> pointCounts;
    for (int i = 5; i < argc; ++i) {
      pointCounts.push_back(std::atoi(argv[i]));
    }
    if (pointCounts.empty()) {
      pointCounts = {10000, 30000, 100000, 300000, 1000000};
    }
    printScaling(threads, rows, repeats, pointCounts);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "repeat") {
    const int32_t copies = argc > 2 ? std::atoi(argv[2]) : 256;
    const int32_t repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    const OrderTable table = orderedRandomTable(kProjectionCount, kPointCount);
    for (int32_t r = 0; r < repeats; ++r) {
      const double fast =
          secondsPerCopy(table, copies, kThreadCount, true, SketchKernelPath::kAuto);
      std::printf("%.4f ms per copy\n", fast * 1e3);
    }
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "kernel") {
    const int32_t rows = argc > 2 ? std::atoi(argv[2]) : 200;
    const int32_t repeats = argc > 3 ? std::atoi(argv[3]) : 10;
    const int32_t pointCount = argc > 4 ? std::atoi(argv[4]) : kPointCount;
    const OrderTable table = orderedRandomTable(rows, pointCount);
    for (SketchKernelPath path : timedPaths()) {
      std::printf("kernel %-8s %.4f ns per copy and row-point (one thread, best of %d)\n",
                  pathName(path), kernelNanoseconds(table, path, repeats), repeats);
    }
    return 0;
  }
  const int32_t plainCopies = argc > 1 ? std::atoi(argv[1]) : 8;
  const int32_t batchedCopies = argc > 2 ? std::atoi(argv[2]) : 512;
  const int32_t threads = argc > 3 ? std::atoi(argv[3]) : kThreadCount;

  const PointMatrix points = randomPoints(kPointCount, kDimension);
  ProjectionMatrix projections(kProjectionCount, kDimension);
  fillProjectionsFromSeed(projections, 7);
  OrderTable table(kProjectionCount, kPointCount);
  double start = omp_get_wtime();
  orderProjectionsPlain(table, points, projections, threads);
  const double plainOrdering = omp_get_wtime() - start;
  start = omp_get_wtime();
  orderProjections(table, points, projections, threads);
  const double ordering = omp_get_wtime() - start;
  std::printf("ordering stage: plain %.3f s, fast %.3f s (%.1fx), %d threads\n", plainOrdering,
              ordering, plainOrdering / ordering, threads);

  double plain = 0.0;
  if (plainCopies > 0) {
    plain = secondsPerCopy(table, plainCopies, threads, false, SketchKernelPath::kAuto);
    std::printf("plain sketch:   %8.3f ms per copy (%d copies, %d threads)\n", plain * 1e3,
                plainCopies, threads);
  }
  const std::string only = argc > 4 ? argv[4] : "";
  for (const SketchKernelEntry& entry : sketchKernelTable()) {
    const SketchKernelPath path = entry.path;
    if (!only.empty() && only != pathName(path)) {
      continue;
    }
    const std::vector<SketchKernelPath> paths = timedPaths();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
      std::printf("batched %-8s %s\n", pathName(path),
                  entry.available() ? "not forced" : "not available");
      continue;
    }
    const int32_t copies = path == SketchKernelPath::kPortable ? batchedCopies / 8 : batchedCopies;
    const double fast = secondsPerCopy(table, copies, threads, true, path);
    std::printf(
        "batched %-8s %8.4f ms per copy (%d copies), %6.1fx the plain form; "
        "16000 copies: %.2f s\n",
        pathName(path), fast * 1e3, copies, plain / fast, fast * 16000);
  }
  return 0;
}
