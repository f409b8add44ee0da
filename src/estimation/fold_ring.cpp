#include "estimation/fold_ring.h"

#include <thread>
#include <utility>

namespace aor {

FoldRing::FoldRing(int64_t batchCount, int64_t slotCount, std::size_t valuesPerSlot, Fold fold)
    : batchCount_(batchCount),
      slotCount_(slotCount < 1 ? 1 : slotCount),
      valuesPerSlot_(valuesPerSlot),
      fold_(std::move(fold)),
      values_(static_cast<std::size_t>(slotCount_) * valuesPerSlot),
      slotBatch_(static_cast<std::size_t>(slotCount_)) {
  for (std::atomic<int64_t>& b : slotBatch_) {
    b.store(-1, std::memory_order_relaxed);
  }
}

double* FoldRing::claim(int64_t batch) {
  // The slot is free once its previous batch, batch - slotCount, has been folded: then
  // folded_ > batch - slotCount. Waiting for anything less would let this batch overwrite
  // one that still waits for its fold.
  while (folded_.load(std::memory_order_acquire) <= batch - slotCount_) {
    foldReady();
    std::this_thread::yield();
  }
  return values_.data() + slotOf(batch) * valuesPerSlot_;
}

void FoldRing::finish(int64_t batch) {
  slotBatch_[slotOf(batch)].store(batch, std::memory_order_release);
  foldReady();
}

void FoldRing::foldReady() {
  std::unique_lock<std::mutex> lock(foldLock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return;
  }
  for (int64_t b = folded_.load(std::memory_order_relaxed); b < batchCount_; ++b) {
    const std::size_t slot = slotOf(b);
    if (slotBatch_[slot].load(std::memory_order_acquire) != b) {
      return;
    }
    fold_(b, values_.data() + slot * valuesPerSlot_);
    folded_.store(b + 1, std::memory_order_release);
  }
}

}  // namespace aor
