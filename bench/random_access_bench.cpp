// The random-access limit of the sketch's partial sums on its own (see random_access.h):
// wall nanoseconds per 64-byte read-modify-write of one thread, with every thread updating
// an array of its own, for arrays the size of the partial sums of POINTS points. Not a test:
// the figures depend on the machine and its load.
//
//   random-access-bench [THREADS [PASSES [POINTS...]]]
//       defaults 4 threads, 3 passes, 10^4 3*10^4 10^5 3*10^5 10^6 points
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "random_access.h"

int main(int argc, char** argv) {
  const int32_t threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const int32_t passes = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::size_t> counts;
  for (int i = 3; i < argc; ++i) {
    counts.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
  }
  if (counts.empty()) {
    counts = {10000, 30000, 100000, 300000, 1000000};
  }
  std::printf("%9s %12s %28s %28s\n", "points", "MiB/thread", "ns per update, no prefetch",
              "prefetch 24 ahead");
  for (std::size_t count : counts) {
    const double plain = aor::bench::randomUpdateNanoseconds(count, threads, passes, 0);
    const double prefetched = aor::bench::randomUpdateNanoseconds(count, threads, passes, 24);
    std::printf("%9zu %12.1f %28.3f %28.3f\n", count, static_cast<double>(count) * 64.0 / (1 << 20),
                plain, prefetched);
  }
  return 0;
}
