// The random-access limit of the sketch's partial sums on its own (see random_access.h):
// wall nanoseconds per 64-byte read-modify-write of one thread, with every thread updating
// an array of its own, for arrays the size of the partial sums of POINTS points. Not a test:
// the figures depend on the machine and its load.
//
//   random-access-bench [THREADS [PASSES [POINTS...]]]
//       defaults 4 threads, 3 passes, 10^4 3*10^4 10^5 3*10^5 10^6 points
//   random-access-bench blocked [THREADS [PASSES [BUCKET [HELD [ENTRY [POINTS...]]]]]]
//       the direct form (prefetching 24 ahead) against the blocked one, buckets of BUCKET
//       records (default 4096, 256 KiB), HELD passes buffered per application (default 1)
//       and buffered updates of ENTRY bytes (64, the default, or 32: see random_access.h),
//       defaults 4 threads, 3 passes, 10^5 3*10^5 10^6 points; the records of both forms
//       are compared afterwards; GB/s counts the bytes each form must move to and from
//       main memory when the records do not fit the caches, "applying" the share of the
//       blocked form's time spent adding the buffer into the records
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "random_access.h"

namespace {

std::vector<std::size_t> pointCounts(int argc, char** argv, int first,
                                     const std::vector<std::size_t>& defaults) {
  std::vector<std::size_t> counts;
  for (int i = first; i < argc; ++i) {
    counts.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
  }
  return counts.empty() ? defaults : counts;
}

int blocked(int argc, char** argv) {
  const int32_t threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const int32_t leastPasses = argc > 3 ? std::atoi(argv[3]) : 3;
  const auto bucket = static_cast<std::size_t>(argc > 4 ? std::atoll(argv[4]) : 4096);
  const int32_t held = argc > 5 ? std::atoi(argv[5]) : 1;
  const int32_t entryBytes = argc > 6 && std::atoi(argv[6]) == 32 ? 32 : 64;
  const std::vector<std::size_t> counts = pointCounts(argc, argv, 7, {100000, 300000, 1000000});
  std::printf("%9s %12s %10s %6s %6s %12s %12s %12s %12s %10s %8s %s\n", "points", "MiB/thread",
              "bucket", "held", "entry", "direct ns", "direct GB/s", "blocked ns", "blocked GB/s",
              "applying", "ratio", "records");
  bool allEqual = true;
  for (std::size_t count : counts) {
    const std::vector<uint32_t> order = aor::bench::randomOrder(count);
    // A multiple of `held`, so that both forms end on a whole application.
    int32_t passes = aor::bench::passesFor(count, leastPasses);
    passes += (held - passes % held) % held;
    aor::bench::ThreadRecords direct(count, threads);
    aor::bench::ThreadRecords blockedRecords(count, threads);
    const double directNs =
        aor::bench::randomUpdateNanoseconds<true>(order, threads, passes, 24, direct);
    double applyShare = 0.0;
    const double blockedNs = aor::bench::blockedUpdateNanoseconds(
        order, threads, passes, bucket, held, entryBytes, blockedRecords, &applyShare);
    const bool equal = direct.equals(blockedRecords);
    allEqual = allEqual && equal;
    // Bytes to and from memory per update of one thread, all threads together: the direct
    // form reads and writes back one record; the blocked one writes and reads one buffered
    // record, and reads and writes back every record once per application.
    const double directBytes = 128.0 * threads;
    const double blockedBytes = (2.0 * entryBytes + 128.0 / held) * threads;
    std::printf("%9zu %12.1f %10zu %6d %6d %12.3f %12.1f %12.3f %12.1f %8.0f %% %8.2f %s\n", count,
                static_cast<double>(count) * 64.0 / (1 << 20), bucket, held, entryBytes, directNs,
                directBytes / directNs, blockedNs, blockedBytes / blockedNs, 100.0 * applyShare,
                directNs / blockedNs, equal ? "equal" : "DIFFER");
  }
  return allEqual ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "blocked") {
    return blocked(argc, argv);
  }
  const int32_t threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const int32_t passes = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::vector<std::size_t> counts =
      pointCounts(argc, argv, 3, {10000, 30000, 100000, 300000, 1000000});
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
