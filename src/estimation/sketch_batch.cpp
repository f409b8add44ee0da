#include "estimation/sketch_batch.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>

#include "estimation/fold_ring.h"
#include "estimation/sketch.h"
#include "random/random_generator.h"

namespace aor {

namespace {

using sketch_kernel::BatchJob;
using sketch_kernel::PointSigns;

constexpr std::size_t kCopies = static_cast<std::size_t>(kSketchBatchCopies);

// Every buffer of a batched run, by its number of entries. The run allocates from this and
// sketchStageBytes counts from it, so the two cannot disagree.
struct BatchLayout {
  std::size_t narrowOrderEntries = 0;  // the 16-bit copy of the order table, or none
  std::size_t copies = 0;              // the sign coefficients of each copy
  int32_t threads = 1;
  std::size_t signsPerThread = 0;         // packed signs, one per point
  std::size_t partialBytesPerThread = 0;  // partial sums of every point and copy
  int64_t slotCount = 0;                  // fold ring: two slots per thread
  std::size_t valuesPerSlot = 0;          // one double per point and copy

  uint64_t bytes() const {
    return saturatedBytes(ByteCount{narrowOrderEntries} * sizeof(uint16_t) +
                          ByteCount{copies} * sizeof(SignCoefficients) +
                          ByteCount(threads) * (ByteCount{signsPerThread} * sizeof(PointSigns) +
                                                ByteCount{partialBytesPerThread}) +
                          ByteCount(slotCount) * valuesPerSlot * sizeof(double));
  }
};

// The 16-bit copy is made while every index fits (n <= 65536).
std::size_t narrowOrderEntries(int32_t rows, int32_t cols) {
  return cols <= 65536 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) : 0;
}

BatchLayout layoutFor(int32_t rows, int32_t pointCount, int64_t copyCount, int32_t threadCount,
                      SketchLaneWidth width) {
  const auto n = static_cast<std::size_t>(std::max(pointCount, 0));
  BatchLayout layout;
  layout.narrowOrderEntries = narrowOrderEntries(rows, pointCount);
  layout.copies = static_cast<std::size_t>(std::max<int64_t>(copyCount, 0));
  layout.threads = std::max(threadCount, 1);
  layout.signsPerThread = n;
  layout.partialBytesPerThread = n * kCopies * sketchPartialSumBytes(width);
  // Two slots per thread let a thread start its next batch while an earlier one still waits
  // for a slower predecessor.
  layout.slotCount = int64_t{2} * layout.threads;
  layout.valuesPerSlot = n * kCopies;
  return layout;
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
  unsigned char* data() const { return static_cast<unsigned char*>(data_); }

 private:
  void* data_;
};

// The order table as the kernel reads it: 16-bit indices while every index fits (n <= 65536),
// which halves the bytes streamed per row; the table itself beyond that.
class KernelOrder {
 public:
  KernelOrder(const OrderTable& table, int32_t threadCount)
      : table_(table), narrow_(narrowOrderEntries(table.rows, table.cols)) {
    const auto count = static_cast<int64_t>(narrow_.size());
#pragma omp parallel for schedule(static) num_threads(std::max(threadCount, 1))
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

// What every thread of the team needs to run batches, for all threads at once: thread i uses
// the i-th share of each block.
class TeamScratch {
 public:
  explicit TeamScratch(const BatchLayout& layout)
      : layout_(layout),
        signs_(static_cast<std::size_t>(layout.threads) * layout.signsPerThread),
        partials_(static_cast<std::size_t>(layout.threads) * layout.partialBytesPerThread) {}

  PointSigns* signs(int32_t thread) {
    return signs_.data() + static_cast<std::size_t>(thread) * layout_.signsPerThread;
  }
  // 64-byte aligned: partialBytesPerThread is a multiple of 16 copies x 4 bytes.
  void* partials(int32_t thread) {
    return partials_.data() + static_cast<std::size_t>(thread) * layout_.partialBytesPerThread;
  }

 private:
  BatchLayout layout_;
  std::vector<PointSigns> signs_;
  AlignedBlock partials_;
};

struct BatchSetting {
  const KernelOrder* order;
  int32_t rowCount;
  int32_t pointCount;
  SketchLaneWidth width;
  int32_t flushInterval;
  SketchCheckedLimits checkedLimits;
  const SketchKernelEntry* kernel;
};

std::atomic<int64_t>& wideBlockCounter() {
  static std::atomic<int64_t> counter{0};
  return counter;
}

const SketchCheckedLimits& checkedLimitsOf(const SketchKernelChoice& choice) {
  if (!validSketchCheckedLimits(choice.checkedLimits)) {
    throw std::invalid_argument("sketch kernel: checked lane limits out of range");
  }
  return choice.checkedLimits;
}

// Runs the kernel on `signs`; sums[p * kCopies + c] receives copy c's sum of point p.
void runBatchOnSigns(const BatchSetting& setting, const PointSigns* signs, void* partials,
                     double* sums) {
  BatchJob job{};
  job.narrowOrder = setting.order->narrow();
  job.wideOrder = setting.order->wide();
  job.rowCount = setting.rowCount;
  job.pointCount = setting.pointCount;
  job.width = setting.width;
  job.flushInterval = setting.flushInterval;
  job.blockPositions = setting.checkedLimits.blockPositions;
  job.narrowLimit = setting.checkedLimits.narrowLimit;
  job.partialLimit = setting.checkedLimits.partialLimit;
  int64_t wideBlocks = 0;
  job.wideBlocks = &wideBlocks;
  job.signs = signs;
  job.partials = partials;
  job.sums = sums;
  runSketchKernel(*setting.kernel, job);
  if (wideBlocks != 0) {
    wideBlockCounter().fetch_add(wideBlocks, std::memory_order_relaxed);
  }
}

BatchSetting settingFor(const KernelOrder& order, const OrderTable& table,
                        SketchKernelChoice choice) {
  const SketchLaneWidth width = effectiveSketchLaneWidth(choice.width, table.cols);
  return {&order,
          table.rows,
          table.cols,
          width,
          sketchFlushInterval(width, table.cols, table.rows),
          checkedLimitsOf(choice),
          &resolvedSketchKernel(choice.path)};
}

// The lanes of a batch that holds fewer than kCopies copies walk copy 0's signs: their sums
// are discarded, and the checked width then finds them as small as copy 0's (signs all +1
// would walk to the ends of the range and send every later block to the wide lanes).
void repeatFirstCopy(PointSigns* signs, std::size_t n, std::size_t count) {
  if (count == 0 || count >= kCopies) {
    return;
  }
  const auto unused = static_cast<uint16_t>(0xFFFFU << count);
  for (std::size_t p = 0; p < n; ++p) {
    PointSigns& s = signs[p];
    s.a = static_cast<uint16_t>(s.a | ((s.a & 1U) != 0 ? unused : 0U));
    s.negatedB = static_cast<uint16_t>(s.negatedB | ((s.negatedB & 1U) != 0 ? unused : 0U));
  }
}

}  // namespace

int64_t sketchWideBlocks() {
  return wideBlockCounter().load(std::memory_order_relaxed);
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
  TeamScratch scratch(layoutFor(orderTable.rows, orderTable.cols,
                                static_cast<int64_t>(copies.size()), 1, setting.width));
  std::vector<double> batchSums(n * kCopies);
  std::vector<SketchSums> sums;
  for (std::size_t first = 0; first < copies.size(); first += kCopies) {
    const std::size_t count = std::min(kCopies, copies.size() - first);
    PointSigns* signs = scratch.signs(0);
    std::fill(signs, signs + n, PointSigns{0, 0});
    for (std::size_t c = 0; c < count; ++c) {
      packSigns(copies[first + c], static_cast<int32_t>(c), signs);
    }
    repeatFirstCopy(signs, n, count);
    runBatchOnSigns(setting, signs, scratch.partials(0), batchSums.data());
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
                                  SketchKernelChoice choice, const SketchProgress& progress,
                                  const SketchGroupShare& share) {
  const SketchKernelEntry& kernel = resolvedSketchKernel(choice.path);  // refuses up front
  const SketchCheckedLimits& checkedLimits = checkedLimitsOf(choice);
  std::fill(groupMeans.values.begin(), groupMeans.values.end(), 0.0);
  const int64_t copyCount = int64_t{shape.groupCount} * shape.copiesPerGroup;
  const SketchLaneWidth width = effectiveSketchLaneWidth(choice.width, orderTable.cols);
  const BatchLayout layout =
      layoutFor(orderTable.rows, orderTable.cols, copyCount, shape.threadCount, width);
  // The runtime library's rand() sequence is consumed here only, in copy order. The
  // coefficients are drawn here too, since a generator is allocated and nothing in the team
  // may allocate.
  std::vector<SignCoefficients> coefficients(layout.copies);
  for (SignCoefficients& c : coefficients) {
    c = drawSignCoefficients(seedFromRand());
  }
  // The share's copies, shareBegin .. shareEnd - 1: its groups' copies, in copy order.
  const WorkRange groups = share.groups.within(shape.groupCount);
  const auto shareBegin = static_cast<std::size_t>(int64_t{groups.first} * shape.copiesPerGroup);
  const auto shareEnd = static_cast<std::size_t>(int64_t{groups.end} * shape.copiesPerGroup);
  const auto shareCopies = static_cast<int64_t>(shareEnd - shareBegin);
  if (progress) {
    progress(0, shareCopies);
  }

  const KernelOrder order(orderTable, shape.threadCount);
  const BatchSetting setting{&order,
                             orderTable.rows,
                             orderTable.cols,
                             width,
                             sketchFlushInterval(width, orderTable.cols, orderTable.rows),
                             checkedLimits,
                             &kernel};
  const auto n = static_cast<std::size_t>(orderTable.cols);
  const auto batchCount = static_cast<int64_t>((shareEnd - shareBegin + kCopies - 1) / kCopies);
  const double divisor = static_cast<double>(shape.copiesPerGroup);

  // Adds batch b's squared sums into the group means: point by point its copies in copy
  // order, so each group mean receives its copies in copy order, as in the plain form.
  const auto fold = [&](int64_t b, const double* batchSums) {
    const auto first = shareBegin + static_cast<std::size_t>(b) * kCopies;
    const std::size_t count = std::min(kCopies, shareEnd - first);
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
  FoldRing ring(batchCount, layout.slotCount, layout.valuesPerSlot, fold);
  TeamScratch scratch(layout);
  std::atomic<int64_t> nextBatch{0};
  int64_t reported = 0;  // copies last reported to `progress`; the calling thread's only
  // An exception from `progress` must not leave the region (that would end the process); it
  // is kept and rethrown after the team has finished, and progress is not called again.
  std::exception_ptr progressFailure;
  // Set with progressFailure: no thread takes a new batch after it, so the team ends once
  // the batches in hand are done. A batch once taken is always run and finished, so every
  // slot a later batch waits for is freed and no thread waits forever on the ring.
  std::atomic<bool> stop{false};

  // Nothing in the region allocates: a thread that died in it would leave the others waiting
  // on the ring.
#pragma omp parallel num_threads(layout.threads)
  {
    const int32_t thread = omp_get_thread_num();
    const bool caller = thread == 0;  // the calling thread is the team's master
    PointSigns* threadSigns = scratch.signs(thread);
    void* partials = scratch.partials(thread);
    while (!stop.load(std::memory_order_relaxed)) {
      const int64_t b = nextBatch.fetch_add(1);
      if (b >= batchCount) {
        break;
      }
      double* slot = ring.claim(b);
      const auto first = shareBegin + static_cast<std::size_t>(b) * kCopies;
      const std::size_t count = std::min(kCopies, shareEnd - first);
      std::fill(threadSigns, threadSigns + n, PointSigns{0, 0});
      for (std::size_t c = 0; c < count; ++c) {
        packHashedSigns(coefficients[first + c], static_cast<int32_t>(c), threadSigns,
                        static_cast<int32_t>(n));
      }
      repeatFirstCopy(threadSigns, n, count);
      runBatchOnSigns(setting, threadSigns, partials, slot);
      ring.finish(b);
      if (progress && caller && !progressFailure) {
        const int64_t done =
            std::min(ring.foldedBatches() * int64_t{kSketchBatchCopies}, shareCopies);
        if (done > reported) {
          try {
            progress(done, shareCopies);
          } catch (...) {
            progressFailure = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
          }
          reported = done;
        }
      }
    }
  }
  if (progressFailure) {
    std::rethrow_exception(progressFailure);
  }
  // Every batch is finished; fold those still waiting for their turn.
  ring.foldReady();
  if (progress && reported < shareCopies) {
    progress(shareCopies, shareCopies);
  }
  if (share.gather) {
    share.gather(groupMeans);
  }

  medianOfGroupMeans(sums, groupMeans);
  if (!coefficients.empty()) {
    hashSignVectors(coefficients.back(), signs);
  }
}

uint64_t sketchStageBytes(const RunShape& shape) {
  const int64_t copyCount = int64_t{shape.groupCount} * shape.copiesPerGroup;
  const SketchLaneWidth width = narrowestSketchLaneWidth(shape.pointCount);
  return layoutFor(shape.projectionCount, shape.pointCount, copyCount, shape.threadCount, width)
      .bytes();
}

}  // namespace aor
