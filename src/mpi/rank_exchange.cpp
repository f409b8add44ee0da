/*
 * Moves messages, input points and results between the ranks with blocking calls on
 * MPI_COMM_WORLD, rank 0 being the root of each collective. Points go out by broadcast; results
 * come back either as disjoint rows gathered into place or as sums added together. The division of
 * work is never sent: each rank derives the same ranges from evenShare, so the counts passed in
 * must agree on all ranks. A rank that skips or reorders a collective call leaves the others
 * waiting or mismatched.
 */
#include "mpi/rank_exchange.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "general/options.h"

namespace aor::mpi {

namespace {

// A contiguous type of `count` elements of `base`, freed when it goes out of scope. Lets
// counts beyond int be sent as a whole number of rows.
class ContiguousType {
 public:
  ContiguousType(int count, MPI_Datatype base) {
    MPI_Type_contiguous(count, base, &type_);
    MPI_Type_commit(&type_);
  }
  ~ContiguousType() { MPI_Type_free(&type_); }
  // A copy would free the same MPI handle a second time.
  ContiguousType(const ContiguousType&) = delete;
  ContiguousType& operator=(const ContiguousType&) = delete;
  MPI_Datatype get() const { return type_; }

 private:
  MPI_Datatype type_ = MPI_DATATYPE_NULL;
};

// Rows first .. end - 1 of every rank gathered in place on rank 0; `row` is the type of
// one row and `base` the start of row 0.
void gatherRowsInPlace(const World& world, void* base, std::size_t rowBytes, MPI_Datatype row,
                       const std::vector<WorkRange>& shares) {
  // Counts and offsets are in rows, not bytes, because MPI scales both by the extent of `row`.
  std::vector<int> counts(shares.size());
  std::vector<int> offsets(shares.size());
  for (std::size_t k = 0; k < shares.size(); ++k) {
    counts[k] = shares[k].size();
    offsets[k] = shares[k].first;
  }
  const WorkRange mine = shares[static_cast<std::size_t>(world.rank)];
  if (world.rank == 0) {
    // In place means rank 0 sends nothing to itself: its own rows must already stand at their
    // final position in `base`.
    MPI_Gatherv(MPI_IN_PLACE, 0, row, base, counts.data(), offsets.data(), row, 0, MPI_COMM_WORLD);
  } else {
    // Each rank's array is laid out like the full one, so its rows start at their global index.
    // With first = 3 and rows of 10 doubles, that is 240 bytes in. The product is taken in size_t,
    // as it can exceed int.
    const auto* own =
        static_cast<unsigned char*>(base) + static_cast<std::size_t>(mine.first) * rowBytes;
    MPI_Gatherv(own, mine.size(), row, nullptr, nullptr, nullptr, row, 0, MPI_COMM_WORLD);
  }
}

// Adds 128-bit unsigned integers element by element; exact, so the order in which MPI
// combines the ranks cannot change the result.
void addPairSums(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* from = static_cast<const unsigned char*>(in);
  auto* to = static_cast<unsigned char*>(inout);
  for (int k = 0; k < *count; ++k) {
    unsigned __int128 a = 0;
    unsigned __int128 b = 0;
    const auto at = static_cast<std::size_t>(k) * sizeof a;
    // Copied through locals because MPI hands over untyped buffers with no promise of 16-byte
    // alignment.
    std::memcpy(&a, from + at, sizeof a);
    std::memcpy(&b, to + at, sizeof b);
    b += a;
    std::memcpy(to + at, &b, sizeof b);
  }
}

}  // namespace

World world() {
  World w;
  MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &w.size);
  return w;
}

int printRankMessages(const World& world, const std::optional<std::string>& message) {
  const std::string mine = message.value_or("");
  // An empty message has length 0 and so counts as no message.
  int length = static_cast<int>(mine.size());
  std::vector<int> lengths(static_cast<std::size_t>(world.size));
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(lengths.size());
  int total = 0;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    // Lengths 0, 5, 3 give offsets 0, 0, 5 and a total of 8. Only rank 0 received the lengths;
    // elsewhere they stay zero, and MPI ignores the receive arguments there.
    offsets[k] = total;
    total += lengths[k];
  }
  std::string all(static_cast<std::size_t>(world.rank == 0 ? total : 0), '\0');
  MPI_Gatherv(mine.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR,
              0, MPI_COMM_WORLD);
  int messages = 0;
  if (world.rank == 0) {
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      if (lengths[k] > 0) {
        ++messages;
        // The pieces in `all` have no terminator between them, so the precision bounds each print.
        std::fprintf(stderr, "%s: rank %zu: %.*s\n", general::programName(), k, lengths[k],
                     all.data() + offsets[k]);
      }
    }
  }
  // Broadcast so that every rank can take the same decision from the count.
  MPI_Bcast(&messages, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return messages;
}

// The argument matters on rank 0 only; the other ranks' copy is overwritten.
int32_t broadcastFromRoot(int32_t value) {
  MPI_Bcast(&value, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  return value;
}

uint32_t broadcastFromRoot(uint32_t value) {
  MPI_Bcast(&value, 1, MPI_UINT32_T, 0, MPI_COMM_WORLD);
  return value;
}

void broadcastPoints(const World& world, PointMatrix& points) {
  const int32_t rows = broadcastFromRoot(points.rows);
  const int32_t cols = broadcastFromRoot(points.cols);
  if (world.rank != 0) {
    // Storage of the right shape must exist before the coordinates arrive.
    points = PointMatrix(rows, cols);
  }
  // In whole points, as many at a time as an int count of doubles allows.
  const int32_t perMessage = std::max(1, std::numeric_limits<int>::max() / std::max(cols, 1));
  for (int32_t first = 0; first < rows; first += perMessage) {
    const int32_t count = std::min(perMessage, rows - first);
    MPI_Bcast(points.row(first), count * cols, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
}

WorkRange groupsOf(const World& world, int32_t groupCount, int rank) {
  return evenShare(groupCount, world.size, rank);
}

void gatherGroupMeans(const World& world, GroupMeans& groupMeans, int32_t groupCount) {
  std::vector<WorkRange> shares;
  shares.reserve(static_cast<std::size_t>(world.size));
  for (int k = 0; k < world.size; ++k) {
    shares.push_back(groupsOf(world, groupCount, k));
  }
  const ContiguousType row(groupMeans.cols, MPI_DOUBLE);
  gatherRowsInPlace(world, groupMeans.values.data(),
                    static_cast<std::size_t>(groupMeans.cols) * sizeof(double), row.get(), shares);
}

void reducePairSums(const World& world, PairSums& sums) {
  const ContiguousType sum(static_cast<int>(sizeof(unsigned __int128)), MPI_BYTE);
  MPI_Op add = MPI_OP_NULL;
  // MPI's built-in sums do not apply to this byte type, hence an operation of our own. The 1
  // declares it commutative, which leaves MPI free to combine ranks in any order.
  MPI_Op_create(addPairSums, 1, &add);
  const int count = static_cast<int>(sums.size());
  if (world.rank == 0) {
    MPI_Reduce(MPI_IN_PLACE, sums.data(), count, sum.get(), add, 0, MPI_COMM_WORLD);
  } else {
    MPI_Reduce(sums.data(), nullptr, count, sum.get(), add, 0, MPI_COMM_WORLD);
  }
  MPI_Op_free(&add);
}

void gatherExactResults(const World& world, MethodResult& result) {
  // Per point its three values, side by side, so that one gather brings them all.
  const std::size_t n = result.firstMoments.size();
  std::vector<double> values(3 * n);
  for (std::size_t p = 0; p < n; ++p) {
    // Point 2 occupies values 6, 7 and 8. Entries outside the rank's own share are packed too but
    // not sent.
    values[3 * p] = result.firstMoments[p];
    values[3 * p + 1] = result.secondMoments[p];
    values[3 * p + 2] = result.scores[p].value;
  }
  std::vector<WorkRange> shares;
  shares.reserve(static_cast<std::size_t>(world.size));
  for (int k = 0; k < world.size; ++k) {
    shares.push_back(evenShare(static_cast<int32_t>(n), world.size, k));
  }
  const ContiguousType point(3, MPI_DOUBLE);
  gatherRowsInPlace(world, values.data(), 3 * sizeof(double), point.get(), shares);
  for (std::size_t p = 0; p < n; ++p) {
    // On rank 0 this brings in the other ranks' points; elsewhere each value returns unchanged. Of
    // a score only `value` travels.
    result.firstMoments[p] = values[3 * p];
    result.secondMoments[p] = values[3 * p + 1];
    result.scores[p].value = values[3 * p + 2];
  }
}

// Not a collective: one rank calling it is enough to end the job.
void abortJob(const World& world, const std::string& message) {
  std::fprintf(stderr, "%s: rank %d: %s\n", general::programName(), world.rank, message.c_str());
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::abort();  // MPI_Abort does not return
}

}  // namespace aor::mpi
