// Speed of the pairs method's counting: the plain form (one walk per pair of rows, one
// thread) against the blocked fast form, on random orderings. Prints the time per pair of
// rows and point of each, and the ratio fast / plain. Not a test: timings vary with the host.
//
// pairs-bench [POINTS [PROJECTIONS [THREADS [PLAIN_ROWS]]]]
//   defaults 10000 points, 250 projections, 4 threads; the plain form runs on the first
//   PLAIN_ROWS rows only (default 40), enough for a stable time per pair and point.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>

#include "estimation/projection_pairs.h"

namespace {

using Clock = std::chrono::steady_clock;

aor::OrderTable randomOrderings(int32_t rows, int32_t points, uint32_t seed) {
  aor::OrderTable table(rows, points);
  std::mt19937 engine(seed);
  for (int32_t i = 0; i < rows; ++i) {
    std::iota(table.row(i), table.row(i) + points, 0);
    std::shuffle(table.row(i), table.row(i) + points, engine);
  }
  return table;
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t points = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t projections = argc > 2 ? std::atoi(argv[2]) : 250;
  const int32_t threads = argc > 3 ? std::atoi(argv[3]) : 4;
  const int32_t plainRows = argc > 4 ? std::atoi(argv[4]) : 40;
  if (points < 3 || projections < 2 || threads < 1 || plainRows < 2) {
    std::fprintf(stderr, "usage: pairs-bench [POINTS [PROJECTIONS [THREADS [PLAIN_ROWS]]]]\n");
    return 2;
  }
  const aor::OrderTable table = randomOrderings(projections, points, 12345);
  const aor::OrderTable plainTable = randomOrderings(std::min(plainRows, projections), points, 1);

  const auto pairCount = [](int32_t rows) { return 0.5 * rows * (rows - 1.0); };
  aor::PairSums sums;
  auto start = Clock::now();
  aor::countSeparatedPairsPlain(sums, plainTable);
  const double plain = seconds(start) / (pairCount(plainTable.rows) * points);

  start = Clock::now();
  aor::countSeparatedPairs(sums, table, threads);
  const double fastWall = seconds(start);
  const double fast = fastWall * threads / (pairCount(projections) * points);

  std::printf("n = %d, t = %d, %d threads\n", points, projections, threads);
  std::printf("plain: %.2f ns per pair of rows and point (one thread, %d rows)\n", plain * 1e9,
              plainTable.rows);
  std::printf("fast:  %.2f ns per pair of rows and point and thread (%.3f s wall)\n", fast * 1e9,
              fastWall);
  std::printf("ratio fast / plain (per thread): %.3f\n", fast / plain);
  return 0;
}
