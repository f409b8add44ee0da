// Speed of the pairs method's counting: the plain form (one walk per pair of rows, one
// thread) against the fast form's two walks (direct and partitioned) in every compiled form
// of the walks that runs here (pairs_dispatch.h), on random orderings. Prints the time per
// step (a pair of rows and a point) of each, the ratio fast / plain, and, over sizes, the
// ratio against the smallest size. Not a test: timings vary with the host.
// AOR_PAIRS_KERNEL=NAME measures that form only (the programs' forcing, with its refusal).
//
// pairs-bench [sizes [THREADS]]
//   n = 10^4, 10^5 and 10^6 with t = 201, 65 and 25 rows (about 2 * 10^8 to 3 * 10^8 pairs
//   of rows and points each), on THREADS threads (default 1); the plain form on 20, 8 and 3
//   rows.
// pairs-bench POINTS [PROJECTIONS [THREADS [PLAIN_ROWS]]]
//   one shape; defaults 250 projections, 4 threads, the plain form on the first PLAIN_ROWS
//   rows only (default 40), enough for a stable time per pair and point.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "estimation/pairs_dispatch.h"
#include "estimation/projection_pairs.h"
#include "order_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double pairCount(int32_t rows) {
  return 0.5 * rows * (rows - 1.0);
}

struct FormTiming {
  const char* name;
  double direct;       // ns per pair of rows and point and thread
  double partitioned;  // the same
};

struct Timing {
  double plain;  // ns per pair of rows and point, one thread
  std::vector<FormTiming> forms;
  aor::PairWalk automatic;
};

// The forms measured: the one AOR_PAIRS_KERNEL forces, or every one that runs here.
std::vector<const aor::PairsKernelEntry*> measuredForms() {
  std::vector<const aor::PairsKernelEntry*> forms;
  const aor::PairsKernelSelection& selection = aor::processPairsKernel();
  if (selection.forced) {
    forms.push_back(selection.entry);
    return forms;
  }
  for (const aor::PairsKernelEntry& entry : aor::pairsKernelTable()) {
    if (entry.available()) {
      forms.push_back(&entry);
    }
  }
  return forms;
}

Timing timeShape(int32_t points, int32_t projections, int32_t threads, int32_t plainRows) {
  const aor::OrderTable table = aor::randomOrderTable(projections, points, 12345);
  const aor::OrderTable plainTable =
      aor::randomOrderTable(std::min(plainRows, projections), points, 1);
  aor::PairSums sums;
  auto start = Clock::now();
  aor::countSeparatedPairsPlain(sums, plainTable);
  Timing timing{};
  timing.plain = seconds(start) * 1e9 / (pairCount(plainTable.rows) * points);
  const double perPairAndPoint = 1e9 * threads / (pairCount(projections) * points);
  aor::PairSums first;
  for (const aor::PairsKernelEntry* form : measuredForms()) {
    FormTiming formTiming{form->name, 0.0, 0.0};
    aor::PairSums direct;
    start = Clock::now();
    aor::countSeparatedPairsAs(direct, table, threads, aor::PairWalk::kDirect, {}, {}, form->path);
    formTiming.direct = seconds(start) * perPairAndPoint;
    aor::PairSums partitioned;
    start = Clock::now();
    aor::countSeparatedPairsAs(partitioned, table, threads, aor::PairWalk::kPartitioned, {}, {},
                               form->path);
    formTiming.partitioned = seconds(start) * perPairAndPoint;
    if (first.empty()) {
      first = direct;
    }
    if (direct != first || partitioned != first) {
      std::fprintf(stderr, "pairs-bench: the forms or walks disagree at n = %d (%s)\n", points,
                   form->name);
      std::exit(1);
    }
    timing.forms.push_back(formTiming);
  }
  timing.automatic = aor::effectivePairWalk(aor::PairWalk::kAutomatic, points);
  return timing;
}

const char* mark(const Timing& timing, aor::PairWalk walk) {
  return timing.automatic == walk ? "*" : " ";
}

double automaticTime(const Timing& timing, const FormTiming& form) {
  return timing.automatic == aor::PairWalk::kDirect ? form.direct : form.partitioned;
}

int runSizes(int32_t threads) {
  struct Size {
    int32_t points;
    int32_t projections;
    int32_t plainRows;
  };
  constexpr Size kSizes[] = {{10000, 201, 20}, {100000, 65, 8}, {1000000, 25, 3}};
  std::printf("%s\n", aor::describePairsKernel().c_str());
  std::printf(
      "ns per step, a pair of rows and a point (fast forms: and thread, %d threads); * = the"
      " automatic walk\n",
      threads);
  std::printf("%9s %5s %8s %9s %9s %12s %11s %18s\n", "n", "t", "plain", "form", "direct",
              "partitioned", "fast/plain", "automatic/at 10^4");
  double first = 0.0;
  for (const Size& size : kSizes) {
    const Timing timing = timeShape(size.points, size.projections, threads, size.plainRows);
    for (const FormTiming& form : timing.forms) {
      const double automatic = automaticTime(timing, form);
      if (first == 0.0) {
        first = automatic;
      }
      std::printf("%9d %5d %8.2f %9s %8.2f%s %11.2f%s %11.3f %18.2f\n", size.points,
                  size.projections, timing.plain, form.name, form.direct,
                  mark(timing, aor::PairWalk::kDirect), form.partitioned,
                  mark(timing, aor::PairWalk::kPartitioned), automatic / timing.plain,
                  automatic / first);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto refusal = aor::pairsKernelRefusal()) {
    std::fprintf(stderr, "pairs-bench: %s\n", refusal->c_str());
    return 1;
  }
  if (argc == 1 || std::strcmp(argv[1], "sizes") == 0) {
    const int32_t threads = argc > 2 ? std::atoi(argv[2]) : 1;
    if (threads < 1) {
      std::fprintf(stderr, "usage: pairs-bench [sizes [THREADS]]\n");
      return 2;
    }
    return runSizes(threads);
  }
  const int32_t points = std::atoi(argv[1]);
  const int32_t projections = argc > 2 ? std::atoi(argv[2]) : 250;
  const int32_t threads = argc > 3 ? std::atoi(argv[3]) : 4;
  const int32_t plainRows = argc > 4 ? std::atoi(argv[4]) : 40;
  if (points < 3 || projections < 2 || threads < 1 || plainRows < 2) {
    std::fprintf(stderr, "usage: pairs-bench POINTS [PROJECTIONS [THREADS [PLAIN_ROWS]]]\n");
    return 2;
  }
  const Timing timing = timeShape(points, projections, threads, plainRows);
  std::printf("%s\n", aor::describePairsKernel().c_str());
  std::printf("n = %d, t = %d, %d threads; ns per step, a pair of rows and a point\n", points,
              projections, threads);
  std::printf("plain: %.2f (one thread, %d rows)\n", timing.plain,
              std::min(plainRows, projections));
  for (const FormTiming& form : timing.forms) {
    std::printf("%-9s direct %6.2f%s partitioned %6.2f%s per thread; fast / plain %.3f\n",
                form.name, form.direct, mark(timing, aor::PairWalk::kDirect), form.partitioned,
                mark(timing, aor::PairWalk::kPartitioned),
                automaticTime(timing, form) / timing.plain);
  }
  return 0;
}
