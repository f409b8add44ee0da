// The random-access limit of the sketch kernel's partial sums: a stream of read-modify-writes
// of whole 64-byte records at random places of an array, each thread on an array of its own
// (as each thread of the sketch owns its partial sums), the places read in order from a
// random permutation (as the kernel reads them from a row of the order table). Each update
// adds 16 32-bit integers into one record, the work a kernel step does to the partial sums of
// one point, so the kernel cannot take less time per step than this takes per update.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numeric>
#include <random>
#include <vector>

namespace aor::bench {

struct alignas(64) Record {
  int32_t values[16];
};

// Records of one thread, 64-byte aligned like the kernel's partial sums (2 MiB pages made no
// measurable difference to either).
class RecordArray {
 public:
  explicit RecordArray(std::size_t count)
      : bytes_(std::max<std::size_t>(count, 1) * sizeof(Record)),
        data_(static_cast<Record*>(::operator new (bytes_, std::align_val_t{alignof(Record)}))) {
    std::fill(data_, data_ + std::max<std::size_t>(count, 1), Record{});
  }
  ~RecordArray() { ::operator delete (data_, std::align_val_t{alignof(Record)}); }
  RecordArray(const RecordArray&) = delete;
  RecordArray& operator=(const RecordArray&) = delete;
  Record* data() const { return data_; }

 private:
  std::size_t bytes_;
  Record* data_;
};

// At least `passes` passes over a random permutation of `count` records on each of `threads`
// threads at once (more for small arrays, so that every thread makes 2 * 10^7 updates or
// more), prefetching `prefetchDistance` updates ahead (0: none). Wall nanoseconds per update
// of one thread, i.e. the wall time divided by the updates of one thread.
inline double randomUpdateNanoseconds(std::size_t count, int32_t threads, int32_t leastPasses,
                                      int32_t prefetchDistance) {
  const auto passes = static_cast<int32_t>(
      std::max<std::size_t>(static_cast<std::size_t>(std::max(leastPasses, 1)),
                            std::size_t{20000000} / std::max<std::size_t>(count, 1)));
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0U);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<RecordArray*> arrays(static_cast<std::size_t>(threads));
  for (RecordArray*& array : arrays) {
    array = new RecordArray(count);
  }
  const auto distance = static_cast<std::size_t>(std::max(prefetchDistance, 0));
  double seconds = 0.0;
#pragma omp parallel num_threads(threads)
  {
    Record* records = arrays[static_cast<std::size_t>(omp_get_thread_num())]->data();
    const uint32_t* places = order.data();
    int32_t increment = omp_get_thread_num() + 1;
#pragma omp barrier
    const double start = omp_get_wtime();
    for (int32_t pass = 0; pass < passes; ++pass) {
      for (std::size_t i = 0; i < count; ++i) {
        if (distance != 0 && i + distance < count) {
          __builtin_prefetch(records + places[i + distance], 1, 3);
        }
        // Four 16-byte loads, adds and stores, as the SSE2 kernel's step (two 32-byte ones
        // with AVX2 touch the same line).
        using Words = int32_t __attribute__((vector_size(16)));
        auto* r = reinterpret_cast<Words*>(records + places[i]);
        for (int32_t j = 0; j < 4; ++j) {
          r[j] += increment;
        }
      }
      increment = -increment;
    }
#pragma omp barrier
#pragma omp master
    seconds = omp_get_wtime() - start;
  }
  for (RecordArray* array : arrays) {
    delete array;
  }
  return seconds * 1e9 / (static_cast<double>(count) * passes);
}

}  // namespace aor::bench
