// The sketch's progress over all ranks, shown on rank 0. Every rank counts its own copies;
// the other ranks send their counts to rank 0 with non-blocking sends, and rank 0 adds them
// to its own whenever its display is updated. Only the calling thread of a rank touches MPI
// (the sketch calls its progress there).
#pragma once

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "general/progress.h"
#include "mpi/rank_exchange.h"

namespace aor::mpi {

class RankProgress {
 public:
  // `shareTotals[k]`: the copies of rank k. `display` is rank 0's (null elsewhere). When not
  // `enabled` (on every rank alike) nothing is sent or shown.
  RankProgress(const World& world, std::vector<int64_t> shareTotals,
               general::ProgressDisplay* display, bool enabled);
  ~RankProgress();
  RankProgress(const RankProgress&) = delete;
  RankProgress& operator=(const RankProgress&) = delete;

  // This rank's copies done; the sketch's progress callback.
  void update(int64_t done);

  // Once this rank's copies are all done: every count sent has arrived on rank 0, so no
  // message is left over. Every rank calls it before the gather of the group means.
  void finish();

 private:
  void drain(bool untilComplete);
  void showTotal();

  World world_;
  std::vector<int64_t> shareTotals_;
  std::vector<int64_t> done_;  // rank 0: the count each rank sent last
  general::ProgressDisplay* display_;
  bool enabled_;
  MPI_Comm channel_ = MPI_COMM_NULL;  // a communicator of its own, apart from the gathers
  int64_t sending_ = 0;               // the buffer of the send in flight
  MPI_Request request_ = MPI_REQUEST_NULL;
  std::chrono::steady_clock::time_point lastSent_{};
};

}  // namespace aor::mpi
