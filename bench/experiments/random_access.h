// The random-access limit of the sketch kernel's partial sums: a stream of read-modify-writes
// of whole 64-byte records at random places of an array, each thread on an array of its own
// (as each thread of the sketch owns its partial sums), the places read in order from a
// random permutation (as the kernel reads them from a row of the order table). Each update
// adds 16 32-bit integers into one record, the work a kernel step does to the partial sums of
// one point, so the kernel cannot take less time per step than this takes per update.
#pragma once

#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Passes of one thread over a run: at least `leastPasses`, and more for small arrays, so
// that every thread makes 2 * 10^7 updates or more.
inline int32_t passesFor(std::size_t count, int32_t leastPasses) {
  return static_cast<int32_t>(
      std::max<std::size_t>(static_cast<std::size_t>(std::max(leastPasses, 1)),
                            std::size_t{20000000} / std::max<std::size_t>(count, 1)));
}

// A random permutation of `count` places, the same for every form and thread (as every
// thread of the sketch reads the same order table).
inline std::vector<uint32_t> randomOrder(std::size_t count) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0U);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  return order;
}

// The 16 values a pass adds at `position`, from the pass's `increment` (+-(thread + 1),
// alternating) and the position, as the kernel's products depend on the row and the running
// sums, so that both forms below can be checked to add the same values into the same
// records. The position's part is at least 1, so no position's updates cancel over the
// passes and an update added to the wrong record always shows.
using Words = int32_t __attribute__((vector_size(16)));
inline Words updateAt(int32_t increment, std::size_t position) {
  return increment + (static_cast<int32_t>(position & 15U) + 1 - Words{});
}

// Writes `words` copies of u (4 fill a record) from `entry` on; with SSE2 by streaming
// stores, which neither read the line first nor keep it in the caches.
inline void streamEntry(Words* entry, Words u, int32_t words) {
#if defined(__SSE2__)
  __m128i value;
  std::memcpy(&value, &u, sizeof value);
  auto* lanes = reinterpret_cast<__m128i*>(entry);
  for (int32_t j = 0; j < words; ++j) {
    _mm_stream_si128(lanes + j, value);
  }
#else
  for (int32_t j = 0; j < words; ++j) {
    entry[j] = u;
  }
#endif
}

// Orders the streaming stores before the loads that follow.
inline void finishStreaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Owns the record arrays of every thread, and tells whether two runs left the same values.
class ThreadRecords {
 public:
  ThreadRecords(std::size_t count, int32_t threads) : count_(count) {
    for (int32_t t = 0; t < threads; ++t) {
      arrays_.push_back(std::make_unique<RecordArray>(count));
    }
  }
  Record* of(int32_t thread) const { return arrays_[static_cast<std::size_t>(thread)]->data(); }
  bool equals(const ThreadRecords& other) const {
    for (std::size_t t = 0; t < arrays_.size(); ++t) {
      if (std::memcmp(arrays_[t]->data(), other.arrays_[t]->data(), count_ * sizeof(Record)) != 0) {
        return false;
      }
    }
    return true;
  }

 private:
  std::size_t count_;
  std::vector<std::unique_ptr<RecordArray>> arrays_;
};

// The direct form: every pass over the permutation `order` adds the update of each position
// straight into the record of its place, on each of `threads` threads at once, prefetching
// `prefetchDistance` updates ahead (0: none). Wall nanoseconds per update of one thread, i.e.
// the wall time divided by the updates of one thread. With kByPosition the updates are those
// of updateAt, to be compared with the blocked form's records; without, every update of a
// pass adds the pass's increment alone, one add fewer per update, which is the random-access
// limit the sketch bench sets beside the kernel.
template <bool kByPosition>
inline double randomUpdateNanoseconds(const std::vector<uint32_t>& order, int32_t threads,
                                      int32_t passes, int32_t prefetchDistance,
                                      ThreadRecords& out) {
  const std::size_t count = order.size();
  const auto distance = static_cast<std::size_t>(std::max(prefetchDistance, 0));
  double seconds = 0.0;
#pragma omp parallel num_threads(threads)
  {
    Record* records = out.of(omp_get_thread_num());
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
        auto* r = reinterpret_cast<Words*>(records + places[i]);
        const Words u = kByPosition ? updateAt(increment, i) : increment - Words{};
        for (int32_t j = 0; j < 4; ++j) {
          r[j] += u;
        }
      }
      increment = -increment;
    }
#pragma omp barrier
#pragma omp master
    seconds = omp_get_wtime() - start;
  }
  return seconds * 1e9 / (static_cast<double>(count) * passes);
}

inline double randomUpdateNanoseconds(std::size_t count, int32_t threads, int32_t leastPasses,
                                      int32_t prefetchDistance) {
  ThreadRecords records(count, threads);
  return randomUpdateNanoseconds<false>(randomOrder(count), threads, passesFor(count, leastPasses),
                                        prefetchDistance, records);
}

// The blocked form of the same updates. The places are split into buckets of
// `bucketPlaces` consecutive records (a bucket's records fit the second-level cache). Once
// per run, the positions of the permutation are sorted by bucket, each bucket's positions
// kept in position order; a position's update then has a fixed slot in a buffer of one
// record per position and pass. Each pass writes the update of each position, in position
// order, to its slot (one sequential stream per bucket); after every `passesPerApply`
// passes the buffered updates are added into the records bucket by bucket, the buffer and
// the bucket-sorted places read in sequence, so that a bucket's records are fetched once
// for all of those passes. Every record receives the same integer values as in the direct
// form, so the records are the same afterwards.
//
// `entryBytes` (64 or 32) is the size of a buffered update: 64 holds the 16 values whole;
// 32 stands for an update packed to half its size (say 8-bit offsets of the running sums
// from a base per block of positions), the record receiving each buffered 16-byte part
// twice. It measures what halving the streamed bytes would give, not the unpacking.
// `applyShare`, if not null, receives the share of the first thread's time spent adding the
// buffer into the records (the rest writing it).
inline double blockedUpdateNanoseconds(const std::vector<uint32_t>& order, int32_t threads,
                                       int32_t passes, std::size_t bucketPlaces,
                                       int32_t passesPerApply, int32_t entryBytes,
                                       ThreadRecords& out, double* applyShare = nullptr) {
  const int32_t entryWords = entryBytes == 32 ? 2 : 4;
  const std::size_t count = order.size();
  const std::size_t buckets = (count + bucketPlaces - 1) / bucketPlaces;
  // Counting sort of the positions by the bucket of their place.
  std::vector<std::size_t> bucketStart(buckets + 1, 0);
  for (uint32_t place : order) {
    ++bucketStart[place / bucketPlaces + 1];
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    bucketStart[b + 1] += bucketStart[b];
  }
  std::vector<uint32_t> slotOf(count);       // buffer slot of each position
  std::vector<uint32_t> placeOfSlot(count);  // record of each slot
  {
    std::vector<std::size_t> next(bucketStart.begin(), bucketStart.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t slot = next[order[i] / bucketPlaces]++;
      slotOf[i] = static_cast<uint32_t>(slot);
      placeOfSlot[slot] = order[i];
    }
  }
  const auto held = static_cast<std::size_t>(std::max(passesPerApply, 1));
  constexpr std::size_t kApplyPrefetch = 16;
  double seconds = 0.0;
#pragma omp parallel num_threads(threads)
  {
    Record* records = out.of(omp_get_thread_num());
    RecordArray buffer((count * held * static_cast<std::size_t>(entryWords) + 3) / 4);
    auto* entries = reinterpret_cast<Words*>(buffer.data());
    const std::size_t slabWords = count * static_cast<std::size_t>(entryWords);
    int32_t increment = omp_get_thread_num() + 1;
    const auto apply = [&](std::size_t slabs) {
      for (std::size_t b = 0; b < buckets; ++b) {
        for (std::size_t slab = 0; slab < slabs; ++slab) {
          const Words* slots = entries + slab * slabWords;
          const std::size_t last = bucketStart[b + 1];
          for (std::size_t slot = bucketStart[b]; slot < last; ++slot) {
            if (slab == 0 && slot + kApplyPrefetch < last) {
              __builtin_prefetch(records + placeOfSlot[slot + kApplyPrefetch], 1, 3);
            }
            auto* r = reinterpret_cast<Words*>(records + placeOfSlot[slot]);
            const Words* u = slots + slot * static_cast<std::size_t>(entryWords);
            for (int32_t j = 0; j < 4; ++j) {
              r[j] += u[j % entryWords];
            }
          }
        }
      }
    };
#pragma omp barrier
    const double start = omp_get_wtime();
    double applySeconds = 0.0;
    const auto timedApply = [&](std::size_t slabs) {
      finishStreaming();
      const double from = omp_get_wtime();
      apply(slabs);
      applySeconds += omp_get_wtime() - from;
    };
    std::size_t filled = 0;
    for (int32_t pass = 0; pass < passes; ++pass) {
      Words* slots = entries + filled * slabWords;
      for (std::size_t i = 0; i < count; ++i) {
        streamEntry(slots + slotOf[i] * static_cast<std::size_t>(entryWords),
                    updateAt(increment, i), entryWords);
      }
      increment = -increment;
      if (++filled == held) {
        timedApply(filled);
        filled = 0;
      }
    }
    if (filled != 0) {
      timedApply(filled);
    }
    const double ownSeconds = omp_get_wtime() - start;
#pragma omp barrier
#pragma omp master
    {
      seconds = omp_get_wtime() - start;
      if (applyShare != nullptr) {
        *applyShare = applySeconds / ownSeconds;
      }
    }
  }
  return seconds * 1e9 / (static_cast<double>(count) * passes);
}

}  // namespace aor::bench
