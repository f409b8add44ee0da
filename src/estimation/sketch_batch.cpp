#include "estimation/sketch_batch.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "estimation/sketch.h"
#include "estimation/sketch_batch_kernel.h"
#include "random/random_generator.h"

namespace aor {

namespace sketch_kernel {

void runBatchPortable(const BatchJob& job) {
  switch (job.width) {
    case kInt16SumsInt32Products:
      runBatch<PortableInt16Lanes>(job);
      break;
    case kInt32SumsInt32Products:
      runBatch<PlainLanes<int32_t, int32_t>>(job);
      break;
    case kInt32SumsInt64Products:
      runBatch<PlainLanes<int32_t, int64_t>>(job);
      break;
  }
}

}  // namespace sketch_kernel

namespace {

using sketch_kernel::BatchJob;
using sketch_kernel::PointSigns;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr std::size_t kCopies = static_cast<std::size_t>(kSketchBatchCopies);

bool processorHasAvx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

sketch_kernel::LaneWidth kernelWidth(SketchLaneWidth width) {
  switch (width) {
    case SketchLaneWidth::kInt16Sums:
      return sketch_kernel::kInt16SumsInt32Products;
    case SketchLaneWidth::kInt32Sums:
      return sketch_kernel::kInt32SumsInt32Products;
    default:
      return sketch_kernel::kInt32SumsInt64Products;
  }
}

std::size_t partialBytes(SketchLaneWidth width) {
  return width == SketchLaneWidth::kInt64Products ? sizeof(int64_t) : sizeof(int32_t);
}

void runJob(const BatchJob& job, SketchKernelPath path) {
  switch (path) {
#if defined(__x86_64__)
    case SketchKernelPath::kAvx2:
      sketch_kernel::runBatchAvx2(job);
      return;
    case SketchKernelPath::kSse2:
      sketch_kernel::runBatchSse2(job);
      return;
#endif
    default:
      sketch_kernel::runBatchPortable(job);
      return;
  }
}

// A 64-byte aligned block, so that the 16 partial sums of a point share cache lines with no
// other point's.
class AlignedBlock {
 public:
  explicit AlignedBlock(std::size_t bytes)
      : data_(::operator new (std::max<std::size_t>(bytes, 64), std::align_val_t{64})) {}
  ~AlignedBlock() { ::operator delete (data_, std::align_val_t{64}); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
  void* data() const { return data_; }

 private:
  void* data_;
};

// The order table as the kernel reads it: 16-bit indices while every index fits (n <= 65536),
// which halves the bytes streamed per row; the table itself beyond that.
class KernelOrder {
 public:
  KernelOrder(const OrderTable& table, int32_t threadCount) : table_(table) {
    if (table.cols > 65536) {
      return;
    }
    narrow_.resize(table.values.size());
    const auto count = static_cast<int64_t>(table.values.size());
#pragma omp parallel for schedule(static) num_threads(threadCount)
    for (int64_t i = 0; i < count; ++i) {
      narrow_[static_cast<std::size_t>(i)] =
          static_cast<uint16_t>(table.values[static_cast<std::size_t>(i)]);
    }
  }
  const uint16_t* narrow() const {
    return narrow_.empty() ? nullptr : narrow_.data();
  }
  const int32_t* wide() const {
    return table_.values.data();
  }

 private:
  const OrderTable& table_;
  std::vector<uint16_t> narrow_;
};

// What one thread needs to run a batch, obtained once and reused for all its batches.
struct BatchScratch {
  BatchScratch(int32_t pointCount, SketchLaneWidth width)
      : signs(static_cast<std::size_t>(pointCount)),
        partials(static_cast<std::size_t>(pointCount) * kCopies * partialBytes(width)) {}

  std::vector<PointSigns> signs;
  AlignedBlock partials;
};

struct BatchSetting {
  const KernelOrder* order;
  int32_t rowCount;
  int32_t pointCount;
  SketchLaneWidth width;
  int32_t flushInterval;
  SketchKernelPath path;
};

// Runs the kernel on the signs in scratch.signs; sums[p * kCopies + c] receives copy c's sum
// of point p.
void runBatchOnSigns(const BatchSetting& setting, BatchScratch& scratch, double* sums) {
  BatchJob job{};
  job.narrowOrder = setting.order->narrow();
  job.wideOrder = setting.order->wide();
  job.rowCount = setting.rowCount;
  job.pointCount = setting.pointCount;
  job.width = kernelWidth(setting.width);
  job.flushInterval = setting.flushInterval;
  job.signs = scratch.signs.data();
  job.partials = scratch.partials.data();
  job.sums = sums;
  runJob(job, setting.path);
}

BatchSetting settingFor(const KernelOrder& order, const OrderTable& table,
                        SketchKernelChoice choice) {
  const SketchLaneWidth width = effectiveSketchLaneWidth(choice.width, table.cols);
  return {&order,
          table.rows,
          table.cols,
          width,
          sketchFlushInterval(width, table.cols, table.rows),
          resolvedSketchKernelPath(choice.path)};
}

}  // namespace

// SSE2 is part of every x86-64 processor.
#if defined(__x86_64__)
constexpr bool kCompiledForX86 = true;
#else
constexpr bool kCompiledForX86 = false;
#endif

bool sketchKernelPathAvailable(SketchKernelPath path) {
  switch (path) {
    case SketchKernelPath::kAuto:
    case SketchKernelPath::kPortable:
      return true;
    case SketchKernelPath::kSse2:
      return kCompiledForX86;
    case SketchKernelPath::kAvx2:
      return processorHasAvx2();
  }
  return false;
}

SketchKernelPath resolvedSketchKernelPath(SketchKernelPath path) {
  if (path != SketchKernelPath::kAuto && sketchKernelPathAvailable(path)) {
    return path;
  }
  if (processorHasAvx2()) {
    return SketchKernelPath::kAvx2;
  }
  return sketchKernelPathAvailable(SketchKernelPath::kSse2) ? SketchKernelPath::kSse2
                                                            : SketchKernelPath::kPortable;
}

int64_t largestSketchProduct(int32_t pointCount) {
  const int64_t span = std::max<int64_t>(int64_t{pointCount} - 1, 0);
  return (span / 2) * ((span + 1) / 2);
}

SketchLaneWidth narrowestSketchLaneWidth(int32_t pointCount) {
  // |L|, |R| <= n - 1: 16-bit lanes hold them while n - 1 <= 32767.
  if (int64_t{pointCount} - 1 <= std::numeric_limits<int16_t>::max()) {
    return SketchLaneWidth::kInt16Sums;
  }
  if (largestSketchProduct(pointCount) <= kInt32Max) {
    return SketchLaneWidth::kInt32Sums;
  }
  return SketchLaneWidth::kInt64Products;
}

SketchLaneWidth effectiveSketchLaneWidth(SketchLaneWidth requested, int32_t pointCount) {
  const SketchLaneWidth narrowest = narrowestSketchLaneWidth(pointCount);
  return static_cast<int32_t>(requested) > static_cast<int32_t>(narrowest) ? requested : narrowest;
}

int32_t sketchFlushInterval(SketchLaneWidth width, int32_t pointCount, int32_t rowCount) {
  const int32_t allRows = std::max(rowCount, 1);
  const int64_t largest = largestSketchProduct(pointCount);
  if (width == SketchLaneWidth::kInt64Products || largest == 0) {
    return allRows;
  }
  // interval * largest <= 2^31 - 1: no 32-bit partial sum can overflow between moves.
  return static_cast<int32_t>(
      std::min<int64_t>(allRows, std::max<int64_t>(kInt32Max / largest, 1)));
}

void packHashedSigns(const SignCoefficients& coefficients, int32_t copy, PointSigns* signs,
                     int32_t pointCount) {
  // cubicHash in unsigned arithmetic. Coefficients (0 .. 2^31), fold results (0 .. 2^31 - 1)
  // and arguments (1 .. n) all fit 32 bits, so each Horner step is one 32 x 32 -> 64-bit
  // product plus a coefficient, below 2^63: for these non-negative values the arithmetic
  // shift of the fold is the logical one, and the results are those of cubicHash.
  const auto word = [](int64_t c) { return static_cast<uint32_t>(c); };
  const uint32_t a3 = word(coefficients[1]), a2 = word(coefficients[0]);
  const uint32_t a1 = word(coefficients[2]), a0 = word(coefficients[3]);
  const uint32_t b3 = word(coefficients[5]), b2 = word(coefficients[4]);
  const uint32_t b1 = word(coefficients[6]), b0 = word(coefficients[7]);
  const auto fold = [](uint64_t z) {
    return static_cast<uint32_t>((z + (z >> 31)) & static_cast<uint64_t>(kMersennePrime));
  };
  const auto hash = [&fold](uint32_t x, uint32_t c3, uint32_t c2, uint32_t c1, uint32_t c0) {
    const uint64_t wide = x;
    const uint32_t h2 = fold(c3 * wide + c2);
    const uint32_t h1 = fold(h2 * wide + c1);
    return fold(h1 * wide + c0);
  };
  const auto bit = static_cast<uint16_t>(1U << static_cast<uint32_t>(copy));
  for (int32_t p = 0; p < pointCount; ++p) {
    // Point p is hashed at p + 1; an even hash gives the sign -1, an odd one +1.
    const auto x = static_cast<uint32_t>(p) + 1U;
    const uint32_t hashA = hash(x, a3, a2, a1, a0);
    const uint32_t hashB = hash(x, b3, b2, b1, b0);
    PointSigns& s = signs[p];
    s.a = static_cast<uint16_t>(s.a | ((hashA & 1U) == 0 ? bit : 0U));
    s.negatedB = static_cast<uint16_t>(s.negatedB | ((hashB & 1U) != 0 ? bit : 0U));
  }
}

void packSigns(const SignVectors& copySigns, int32_t copy, PointSigns* signs) {
  const auto bit = static_cast<uint16_t>(1U << static_cast<uint32_t>(copy));
  for (std::size_t p = 0; p < copySigns.a.size(); ++p) {
    PointSigns& s = signs[p];
    s.a = static_cast<uint16_t>(s.a | (copySigns.a[p] < 0 ? bit : 0U));
    s.negatedB = static_cast<uint16_t>(s.negatedB | (copySigns.b[p] > 0 ? bit : 0U));
  }
}

std::vector<SketchSums> accumulateSketchBatch(const OrderTable& orderTable,
                                              const std::vector<SignVectors>& copies,
                                              SketchKernelChoice choice) {
  const KernelOrder order(orderTable, 1);
  const BatchSetting setting = settingFor(order, orderTable, choice);
  const auto n = static_cast<std::size_t>(orderTable.cols);
  BatchScratch scratch(orderTable.cols, setting.width);
  std::vector<double> batchSums(n * kCopies);
  std::vector<SketchSums> sums;
  for (std::size_t first = 0; first < copies.size(); first += kCopies) {
    const std::size_t count = std::min(kCopies, copies.size() - first);
    std::fill(scratch.signs.begin(), scratch.signs.end(), PointSigns{0, 0});
    for (std::size_t c = 0; c < count; ++c) {
      packSigns(copies[first + c], static_cast<int32_t>(c), scratch.signs.data());
    }
    runBatchOnSigns(setting, scratch, batchSums.data());
    for (std::size_t c = 0; c < count; ++c) {
      SketchSums& copySums = sums.emplace_back(n);
      for (std::size_t p = 0; p < n; ++p) {
        copySums[p] = batchSums[p * kCopies + c];
      }
    }
  }
  return sums;
}

void estimateSecondMomentsBatched(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                                  const OrderTable& orderTable, const RunShape& shape,
                                  SketchKernelChoice choice, const SketchProgress& progress) {
  std::fill(groupMeans.values.begin(), groupMeans.values.end(), 0.0);
  const int64_t copyCount = int64_t{shape.groupCount} * shape.copiesPerGroup;
  // The runtime library's rand() sequence is consumed here only, in copy order.
  std::vector<uint32_t> seeds(static_cast<std::size_t>(std::max<int64_t>(copyCount, 0)));
  for (uint32_t& seed : seeds) {
    seed = seedFromRand();
  }
  if (progress) {
    progress(0, copyCount);
  }

  const KernelOrder order(orderTable, shape.threadCount);
  const BatchSetting setting = settingFor(order, orderTable, choice);
  const auto n = static_cast<std::size_t>(orderTable.cols);
  const auto batchCount = static_cast<int64_t>((seeds.size() + kCopies - 1) / kCopies);
  const double divisor = static_cast<double>(shape.copiesPerGroup);
  const int32_t threads = std::max(shape.threadCount, 1);

  // Finished batches wait in a ring of slots until they are folded, strictly in batch
  // order. Batch b uses slot b % slotCount once batch b - slotCount has been folded; two slots
  // per thread let a thread start its next batch while an earlier one still waits for a
  // slower predecessor.
  const auto slotCount = int64_t{2} * threads;
  std::vector<std::vector<double>> slots(static_cast<std::size_t>(slotCount),
                                         std::vector<double>(n * kCopies));
  std::vector<std::atomic<int64_t>> slotBatch(static_cast<std::size_t>(slotCount));
  for (std::atomic<int64_t>& b : slotBatch) {
    b.store(-1, std::memory_order_relaxed);
  }
  std::atomic<int64_t> nextBatch{0};
  std::atomic<int64_t> foldedBatches{0};
  std::mutex foldLock;
  int64_t reported = 0;  // copies last reported to `progress`; the calling thread's only

  // Adds batch b's squared sums into the group means: point by point its copies in copy
  // order, so each group mean receives its copies in copy order, as in the plain form.
  const auto fold = [&](int64_t b, const double* batchSums) {
    const auto first = static_cast<std::size_t>(b) * kCopies;
    const std::size_t count = std::min(kCopies, seeds.size() - first);
    double* mean[kSketchBatchCopies];
    for (std::size_t c = 0; c < count; ++c) {
      const auto copy = static_cast<int64_t>(first + c);
      mean[c] = groupMeans.row(static_cast<int32_t>(copy / shape.copiesPerGroup));
    }
    for (std::size_t p = 0; p < n; ++p) {
      // The squares divided first for all copies at once (each lane on its own), then added
      // one copy after the other.
      const double* s = batchSums + p * kCopies;
      double term[kSketchBatchCopies];
      for (std::size_t c = 0; c < kCopies; ++c) {
        term[c] = (s[c] * s[c]) / divisor;
      }
      for (std::size_t c = 0; c < count; ++c) {
        mean[c][p] += term[c];
      }
    }
  };
  // Folds every finished batch that is next in order; one thread at a time.
  const auto foldReady = [&]() {
    std::unique_lock<std::mutex> lock(foldLock, std::try_to_lock);
    if (!lock.owns_lock()) {
      return;
    }
    for (int64_t b = foldedBatches.load(std::memory_order_relaxed); b < batchCount; ++b) {
      const auto slot = static_cast<std::size_t>(b % slotCount);
      if (slotBatch[slot].load(std::memory_order_acquire) != b) {
        return;
      }
      fold(b, slots[slot].data());
      foldedBatches.store(b + 1, std::memory_order_release);
    }
  };

#pragma omp parallel num_threads(threads)
  {
    const bool caller = omp_get_thread_num() == 0;  // the calling thread is the team's master
    BatchScratch scratch(static_cast<int32_t>(n), setting.width);
    for (int64_t b = nextBatch.fetch_add(1); b < batchCount; b = nextBatch.fetch_add(1)) {
      const auto slot = static_cast<std::size_t>(b % slotCount);
      while (foldedBatches.load(std::memory_order_acquire) <= b - slotCount) {
        foldReady();
        std::this_thread::yield();
      }
      const auto first = static_cast<std::size_t>(b) * kCopies;
      const std::size_t count = std::min(kCopies, seeds.size() - first);
      std::fill(scratch.signs.begin(), scratch.signs.end(), PointSigns{0, 0});
      for (std::size_t c = 0; c < count; ++c) {
        packHashedSigns(drawSignCoefficients(seeds[first + c]), static_cast<int32_t>(c),
                        scratch.signs.data(), static_cast<int32_t>(n));
      }
      runBatchOnSigns(setting, scratch, slots[slot].data());
      slotBatch[slot].store(b, std::memory_order_release);
      foldReady();
      if (progress && caller) {
        const int64_t done = std::min(
            foldedBatches.load(std::memory_order_acquire) * int64_t{kSketchBatchCopies}, copyCount);
        if (done > reported) {
          progress(done, copyCount);
          reported = done;
        }
      }
    }
  }
  // Every batch is finished; fold those still waiting for their turn.
  foldReady();
  if (progress && reported < copyCount) {
    progress(copyCount, copyCount);
  }

  medianOfGroupMeans(sums, groupMeans);
  if (!seeds.empty()) {
    hashSignVectors(drawSignCoefficients(seeds.back()), signs);
  }
}

}  // namespace aor
