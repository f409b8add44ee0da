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
  layout.partialBytesPerThread = n * kSketchBatchCopies * sketchPartialSumBytes(width);
  // Two slots per thread let a thread start its next batch while an earlier one still waits
  // for a slower predecessor.
  layout.slotCount = int64_t{2} * layout.threads;
  layout.valuesPerSlot = n * kSketchBatchCopies;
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
  const OrderTable& table() const {
    return table_;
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

// What is the same for every batch of a call: the kernel form, the concrete width with its
// flush interval and checked limits, the buffers' layout and the order table as the kernel
// reads it.
struct BatchPlan {
  const SketchKernelEntry* kernel;
  SketchLaneWidth width;
  int32_t flushInterval;
  SketchCheckedLimits checkedLimits;
  BatchLayout layout;
  KernelOrder order;
};

// The one way a plan is made, for `copyCount` copies on `threadCount` threads. Refuses the
// choice (std::invalid_argument) before anything is allocated or drawn.
BatchPlan planBatches(const OrderTable& table, int64_t copyCount, int32_t threadCount,
                      const SketchKernelChoice& choice) {
  const SketchKernelEntry& kernel = resolvedSketchKernel(choice.path);
  const SketchCheckedLimits& checkedLimits = checkedLimitsOf(choice);
  const SketchLaneWidth width = effectiveSketchLaneWidth(choice.width, table.cols);
  return {&kernel,
          width,
          sketchFlushInterval(width, table.cols, table.rows),
          checkedLimits,
          layoutFor(table.rows, table.cols, copyCount, threadCount, width),
          KernelOrder(table, threadCount)};
}

// The lanes of a batch that holds fewer than kSketchBatchCopies copies walk copy 0's signs:
// their sums are discarded, and the checked width then finds them as small as copy 0's
// (signs all +1 would walk to the ends of the range and send every later block to the wide
// lanes).
void repeatFirstCopy(PointSigns* signs, std::size_t n, std::size_t count) {
  if (count == 0 || count >= kSketchBatchCopies) {
    return;
  }
  const auto unused = static_cast<uint16_t>(0xFFFFU << count);
  for (std::size_t p = 0; p < n; ++p) {
    PointSigns& s = signs[p];
    s.a = static_cast<uint16_t>(s.a | ((s.a & 1U) != 0 ? unused : 0U));
    s.negatedB = static_cast<uint16_t>(s.negatedB | ((s.negatedB & 1U) != 0 ? unused : 0U));
  }
}

// One batch of `count` copies (1 .. kSketchBatchCopies): packCopy(c, signs) sets bit c of
// every point's signs to copy c's; sums[p * kSketchBatchCopies + c] receives copy c's sum of
// point p. `signs` and `partials` are one thread's scratch.
template <class PackCopy>
void runBatch(const BatchPlan& plan, std::size_t count, const PackCopy& packCopy, PointSigns* signs,
              void* partials, double* sums) {
  const auto n = static_cast<std::size_t>(plan.order.table().cols);
  std::fill(signs, signs + n, PointSigns{0, 0});
  for (std::size_t c = 0; c < count; ++c) {
    packCopy(c, signs);
  }
  repeatFirstCopy(signs, n, count);
  BatchJob job{};
  job.narrowOrder = plan.order.narrow();
  job.wideOrder = plan.order.wide();
  job.rowCount = plan.order.table().rows;
  job.pointCount = plan.order.table().cols;
  job.width = plan.width;
  job.flushInterval = plan.flushInterval;
  job.blockPositions = plan.checkedLimits.blockPositions;
  job.narrowLimit = plan.checkedLimits.narrowLimit;
  job.partialLimit = plan.checkedLimits.partialLimit;
  int64_t wideBlocks = 0;
  job.wideBlocks = &wideBlocks;
  job.signs = signs;
  job.partials = partials;
  job.sums = sums;
  runSketchKernel(*plan.kernel, job);
  if (wideBlocks != 0) {
    wideBlockCounter().fetch_add(wideBlocks, std::memory_order_relaxed);
  }
}

// The copies first .. end - 1 of a run in batches of kSketchBatchCopies, the last one
// possibly shorter.
struct BatchRange {
  std::size_t first;
  std::size_t end;

  int64_t batchCount() const {
    return static_cast<int64_t>((end - first + kSketchBatchCopies - 1) / kSketchBatchCopies);
  }
  std::size_t firstCopy(int64_t batch) const {
    return first + static_cast<std::size_t>(batch) * kSketchBatchCopies;
  }
  std::size_t copiesIn(int64_t batch) const {
    return std::min<std::size_t>(kSketchBatchCopies, end - firstCopy(batch));
  }
};

// Adds a batch's squared sums into the group means: point by point its copies in copy order,
// so each group mean receives its copies in copy order, as in the plain form.
void foldBatch(GroupMeans& groupMeans, int32_t copiesPerGroup, std::size_t firstCopy,
               std::size_t count, const double* batchSums) {
  const double divisor = static_cast<double>(copiesPerGroup);
  double* mean[kSketchBatchCopies];
  for (std::size_t c = 0; c < count; ++c) {
    const auto copy = static_cast<int64_t>(firstCopy + c);
    mean[c] = groupMeans.row(static_cast<int32_t>(copy / copiesPerGroup));
  }
  const auto n = static_cast<std::size_t>(groupMeans.cols);
  for (std::size_t p = 0; p < n; ++p) {
    // The squares divided first for all copies at once (each lane on its own), then added
    // one copy after the other.
    const double* s = batchSums + p * kSketchBatchCopies;
    double term[kSketchBatchCopies];
    for (std::size_t c = 0; c < kSketchBatchCopies; ++c) {
      term[c] = (s[c] * s[c]) / divisor;
    }
    for (std::size_t c = 0; c < count; ++c) {
      mean[c][p] += term[c];
    }
  }
}

// The progress reports of one run: 0 copies before the first batch, then the folded copies
// as they grow, from the calling thread only, and the total at the end. An exception from
// the hook must not leave the team (that would end the process): the latch keeps it, tells
// the team to stop taking batches, and rethrows it once the team has finished; the hook is
// not called again.
class ProgressLatch {
 public:
  ProgressLatch(const SketchProgress& progress, int64_t total)
      : progress_(progress), total_(total) {}

  void start() {
    if (progress_) {
      progress_(0, total_);
    }
  }
  // On the calling thread, in the team, with the batches folded so far.
  void report(int64_t foldedBatches) noexcept {
    if (!progress_ || failure_) {
      return;
    }
    const int64_t done = std::min(foldedBatches * int64_t{kSketchBatchCopies}, total_);
    if (done > reported_) {
      try {
        progress_(done, total_);
      } catch (...) {
        failure_ = std::current_exception();
        stop_.store(true, std::memory_order_relaxed);
      }
      reported_ = done;
    }
  }
  // Whether the team should take no new batch (any thread). A batch once taken is always
  // run and finished, so every slot a later batch waits for is freed and no thread waits
  // forever on the ring.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  // After the team.
  void rethrowFailure() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }
  // After the last fold.
  void reportTotal() {
    if (progress_ && reported_ < total_) {
      progress_(total_, total_);
    }
  }

 private:
  const SketchProgress& progress_;
  const int64_t total_;
  int64_t reported_ = 0;  // the calling thread's only
  std::exception_ptr failure_;
  std::atomic<bool> stop_{false};
};

// The team of plan.layout.threads threads takes whole batches in turn, each into its ring
// slot, with the signs hashed from the copies' coefficients; the calling thread, the team's
// master, reports progress between its batches. Nothing in the region allocates: a thread
// that died in it would leave the others waiting on the ring.
void runTeam(const BatchPlan& plan, const BatchRange& copies,
             const std::vector<SignCoefficients>& coefficients, FoldRing& ring,
             TeamScratch& scratch, ProgressLatch& latch) {
  const int64_t batchCount = copies.batchCount();
  const int32_t pointCount = plan.order.table().cols;
  std::atomic<int64_t> nextBatch{0};
#pragma omp parallel num_threads(plan.layout.threads)
  {
    const int32_t thread = omp_get_thread_num();
    const bool caller = thread == 0;
    PointSigns* threadSigns = scratch.signs(thread);
    void* partials = scratch.partials(thread);
    while (!latch.stopped()) {
      const int64_t b = nextBatch.fetch_add(1);
      if (b >= batchCount) {
        break;
      }
      double* slot = ring.claim(b);
      const std::size_t first = copies.firstCopy(b);
      const auto pack = [&](std::size_t c, PointSigns* signs) {
        packHashedSigns(coefficients[first + c], static_cast<int32_t>(c), signs, pointCount);
      };
      runBatch(plan, copies.copiesIn(b), pack, threadSigns, partials, slot);
      ring.finish(b);
      if (caller) {
        latch.report(ring.foldedBatches());
      }
    }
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
  const BatchPlan plan = planBatches(orderTable, static_cast<int64_t>(copies.size()), 1, choice);
  const auto n = static_cast<std::size_t>(orderTable.cols);
  TeamScratch scratch(plan.layout);
  std::vector<double> batchSums(n * kSketchBatchCopies);
  const BatchRange range{0, copies.size()};
  std::vector<SketchSums> sums;
  for (int64_t b = 0; b < range.batchCount(); ++b) {
    const std::size_t first = range.firstCopy(b);
    const std::size_t count = range.copiesIn(b);
    const auto pack = [&](std::size_t c, PointSigns* signs) {
      packSigns(copies[first + c], static_cast<int32_t>(c), signs);
    };
    runBatch(plan, count, pack, scratch.signs(0), scratch.partials(0), batchSums.data());
    for (std::size_t c = 0; c < count; ++c) {
      SketchSums& copySums = sums.emplace_back(n);
      for (std::size_t p = 0; p < n; ++p) {
        copySums[p] = batchSums[p * kSketchBatchCopies + c];
      }
    }
  }
  return sums;
}

void estimateSecondMomentsBatched(SketchSums& sums, GroupMeans& groupMeans, SignVectors& signs,
                                  const OrderTable& orderTable, const RunShape& shape,
                                  SketchKernelChoice choice, const SketchProgress& progress,
                                  const SketchGroupShare& share) {
  const int64_t copyCount = int64_t{shape.groupCount} * shape.copiesPerGroup;
  const BatchPlan plan = planBatches(orderTable, copyCount, shape.threadCount, choice);
  std::fill(groupMeans.values.begin(), groupMeans.values.end(), 0.0);
  // The runtime library's rand() sequence is consumed here only, in copy order. The
  // coefficients are drawn here too, since a generator is allocated and nothing in the team
  // may allocate.
  std::vector<SignCoefficients> coefficients(plan.layout.copies);
  for (SignCoefficients& c : coefficients) {
    c = drawSignCoefficients(seedFromRand());
  }
  // The share's copies: its groups' copies, in copy order.
  const WorkRange groups = share.groups.within(shape.groupCount);
  const BatchRange copies{static_cast<std::size_t>(int64_t{groups.first} * shape.copiesPerGroup),
                          static_cast<std::size_t>(int64_t{groups.end} * shape.copiesPerGroup)};
  ProgressLatch latch(progress, static_cast<int64_t>(copies.end - copies.first));
  latch.start();

  FoldRing ring(copies.batchCount(), plan.layout.slotCount, plan.layout.valuesPerSlot,
                [&](int64_t b, const double* batchSums) {
                  foldBatch(groupMeans, shape.copiesPerGroup, copies.firstCopy(b),
                            copies.copiesIn(b), batchSums);
                });
  TeamScratch scratch(plan.layout);
  runTeam(plan, copies, coefficients, ring, scratch, latch);
  latch.rethrowFailure();
  // Every batch is finished; fold those still waiting for their turn.
  ring.foldReady();
  latch.reportTotal();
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
