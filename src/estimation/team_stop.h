// A stop request that reaches the threads of a stage's team. A caller stops a run by throwing
// from a checkpoint; an exception must never leave an OpenMP region (that ends the process),
// so the team's master, which is the calling thread, calls the checkpoint between its units
// of work, keeps what it throws and raises a flag that every thread reads before its next
// unit. Once the team has joined, the calling thread rethrows the kept exception.
#pragma once

#include <atomic>
#include <exception>
#include <functional>

namespace aor {

// Called on the calling thread between units of work of a stage; a caller stops the stage
// by throwing. It must not touch the stage's arrays.
using StageCheckpoint = std::function<void()>;

class TeamStop {
 public:
  // `checkpoint` may be empty (the stage is never stopped); it must outlive this object.
  explicit TeamStop(const StageCheckpoint& checkpoint) : checkpoint_(checkpoint) {}

  // Called by a thread of the team before each of its units of work; `master` tells the
  // calling thread. True once the stage is to stop: its remaining units are skipped and its
  // outputs are not complete. Only the master ever calls the checkpoint, so the checkpoint
  // needs no guard against other threads.
  bool stopRequested(bool master) {
    if (master && checkpoint_ && !stop_.load(std::memory_order_relaxed)) {
      try {
        checkpoint_();
      } catch (...) {
        failure_ = std::current_exception();
        stop_.store(true, std::memory_order_relaxed);
      }
    }
    return stop_.load(std::memory_order_relaxed);
  }

  // The flag alone, without a call of the checkpoint: for checks between smaller steps.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // After the team has joined, on the calling thread: rethrows what the checkpoint threw.
  void rethrowIfStopped() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  const StageCheckpoint& checkpoint_;
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;  // written by the master only, read after the join
};

}  // namespace aor
