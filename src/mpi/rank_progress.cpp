/*
 * Adds up the copies finished on all ranks. Counts are running totals, so one that is skipped is
 * made up for by the next, and each rank needs just one send buffer. Rank 0 collects what has
 * arrived during its own updates, then waits in finish for the rest. That wait ends only if every
 * other rank's last update reports its full share.
 */
#include "mpi/rank_progress.h"

#include <numeric>
#include <utility>

namespace aor::mpi {

namespace {

constexpr int kCountTag = 1;
// A rank sends at most this often (its last count always), so that rank 0 drains a handful
// of messages per second from each rank.
constexpr auto kSendInterval = std::chrono::milliseconds(200);

}  // namespace

RankProgress::RankProgress(const World& world, std::vector<int64_t> shareTotals,
                           general::ProgressDisplay* display, bool enabled)
    : world_(world),
      shareTotals_(std::move(shareTotals)),
      done_(shareTotals_.size(), 0),
      display_(display),
      enabled_(enabled) {
  // Duplicating a communicator is collective, as is freeing it, so ranks that disagreed on
  // `enabled` would hang here.
  if (enabled_) {
    MPI_Comm_dup(MPI_COMM_WORLD, &channel_);
  }
}

RankProgress::~RankProgress() {
  if (channel_ != MPI_COMM_NULL) {
    MPI_Comm_free(&channel_);
  }
}

// Counts of 40 and 25 with shares of 50 each show as 65 of 100.
void RankProgress::showTotal() {
  if (display_ != nullptr) {
    const int64_t total = std::accumulate(shareTotals_.begin(), shareTotals_.end(), int64_t{0});
    display_->update(std::accumulate(done_.begin(), done_.end(), int64_t{0}), total);
  }
}

void RankProgress::drain(bool untilComplete) {
  for (;;) {
    int arrived = 0;
    MPI_Status status;
    if (untilComplete) {
      bool complete = true;
      // Starts at 1 because rank 0's own count never arrives as a message.
      for (std::size_t k = 1; k < done_.size(); ++k) {
        complete = complete && done_[k] >= shareTotals_[k];
      }
      if (complete) {
        return;
      }
      // May block: an incomplete share means that another count is still to come.
      MPI_Probe(MPI_ANY_SOURCE, kCountTag, channel_, &status);
      arrived = 1;
    } else {
      MPI_Iprobe(MPI_ANY_SOURCE, kCountTag, channel_, &arrived, &status);
    }
    if (arrived == 0) {
      return;
    }
    int64_t count = 0;
    MPI_Recv(&count, 1, MPI_INT64_T, status.MPI_SOURCE, kCountTag, channel_, MPI_STATUS_IGNORE);
    // Replaces rather than adds, and MPI keeps messages from one sender in order, so the newest
    // count stands.
    done_[static_cast<std::size_t>(status.MPI_SOURCE)] = count;
    if (untilComplete) {
      showTotal();
    }
  }
}

void RankProgress::update(int64_t done) {
  if (!enabled_) {
    return;
  }
  if (world_.rank == 0) {
    done_[0] = done;
    drain(false);
    showTotal();
    return;
  }
  const bool last = done >= shareTotals_[static_cast<std::size_t>(world_.rank)];
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - lastSent_ < kSendInterval) {
    return;
  }
  int sent = 1;
  // The last count must go out, so it waits for the send before it; an earlier count may be
  // dropped instead. Before the first send the request is null, and both calls return at once as
  // completed.
  if (last) {
    MPI_Wait(&request_, MPI_STATUS_IGNORE);
  } else {
    MPI_Test(&request_, &sent, MPI_STATUS_IGNORE);
  }
  if (sent == 0) {
    return;  // the previous count is still on its way; a later one follows
  }
  // Written only now that the previous send is complete, since MPI may read the buffer until then.
  sending_ = done;
  lastSent_ = now;
  MPI_Isend(&sending_, 1, MPI_INT64_T, 0, kCountTag, channel_, &request_);
}

void RankProgress::finish() {
  if (!enabled_) {
    return;
  }
  if (world_.rank == 0) {
    drain(true);
  } else {
    MPI_Wait(&request_, MPI_STATUS_IGNORE);
  }
}

}  // namespace aor::mpi
