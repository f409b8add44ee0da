// A stop request that reaches the threads of a stage's team. A caller stops a run by throwing
// from a checkpoint; an exception must never leave an OpenMP region (that ends the process),
// so the team's master, which is the calling thread, calls the checkpoint between its units
// of work, keeps what it throws and raises a flag that every thread reads before its next
// unit. When the master finds no unit left for it, it goes on calling the checkpoint while the
// others finish theirs, so a stop is noticed however the units fell to the threads (on a busy
// machine the others may take every unit). Once the team has joined, the calling thread
// rethrows the kept exception.
//
// Every stage with at least one unit of work therefore calls its checkpoint at least once: a
// master that takes a unit calls it first, one that takes none calls it while it waits.
#pragma once

#include <omp.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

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

  // Called by every thread of the team once it has no unit left (after a work-sharing loop
  // with `nowait`, or when its unit counter runs out), inside the parallel region. The others
  // sign off and return; the master calls the checkpoint at once and then about every
  // kWaitPoll until every other thread of the team has signed off, so that a stop still
  // reaches the team while they finish their units. A team of one returns at once.
  void leaveTeam(bool master) {
    const int others = omp_get_num_threads() - 1;
    if (!master) {
      left_.fetch_add(1, std::memory_order_release);
      return;
    }
    if (others == 0 || !checkpoint_) {
      return;
    }
    while (true) {
      stopRequested(true);
      if (left_.load(std::memory_order_acquire) >= others) {
        return;
      }
      std::this_thread::sleep_for(kWaitPoll);
    }
  }

  // After the team has joined, on the calling thread: rethrows what the checkpoint threw.
  void rethrowIfStopped() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  static constexpr auto kWaitPoll = std::chrono::microseconds(500);

  const StageCheckpoint& checkpoint_;
  std::atomic<bool> stop_{false};
  std::atomic<int> left_{0};    // threads other than the master that have no unit left
  std::exception_ptr failure_;  // written by the master only, read after the join
};

}  // namespace aor
