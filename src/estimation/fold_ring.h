// A ring of slots where finished batches wait until they are folded, strictly in batch order.
//
// Batches 0 .. batchCount - 1 are computed by any threads in any order, each into a slot of
// the ring: batch b uses slot b % slotCount, and only once batch b - slotCount has been folded
// (so a slot is never written while the batch it holds still waits for its fold). Whenever a
// batch is finished, the batches that are next in order are folded by one thread at a time;
// the fold of batch b always sees batch b's contents and follows the fold of batch b - 1.
// Every slot is allocated by the constructor, on the calling thread: claiming, finishing and
// folding allocate nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace aor {

class FoldRing {
 public:
  // Called for each batch in order with the batch's slot; must not throw.
  using Fold = std::function<void(int64_t batch, const double* values)>;

  FoldRing(int64_t batchCount, int64_t slotCount, std::size_t valuesPerSlot, Fold fold);
  FoldRing(const FoldRing&) = delete;
  FoldRing& operator=(const FoldRing&) = delete;

  // The slot of `batch`, once batch - slotCount has been folded; folds what it can while it
  // waits. Each batch is claimed once, by the thread that computes it.
  double* claim(int64_t batch);
  // Marks `batch` finished (its slot is filled) and folds what is next in order.
  void finish(int64_t batch);
  // Folds every finished batch whose turn has come. Returns at once if another thread is
  // folding; that thread folds what is ready.
  void foldReady();
  // Batches folded so far; once every batch is finished and foldReady has been called by a
  // thread that is not racing with another, this is batchCount.
  int64_t foldedBatches() const { return folded_.load(std::memory_order_acquire); }
  int64_t batchCount() const { return batchCount_; }
  int64_t slotCount() const { return slotCount_; }

 private:
  std::size_t slotOf(int64_t batch) const { return static_cast<std::size_t>(batch % slotCount_); }

  const int64_t batchCount_;
  const int64_t slotCount_;
  const std::size_t valuesPerSlot_;
  Fold fold_;
  std::vector<double> values_;  // slotCount x valuesPerSlot
  // The batch each slot holds once finished; -1 before its first batch.
  std::vector<std::atomic<int64_t>> slotBatch_;
  std::atomic<int64_t> folded_{0};
  std::mutex foldLock_;
};

}  // namespace aor
