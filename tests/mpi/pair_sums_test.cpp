// The reduction of the pairs method's 128-bit sums over the ranks of a job, on sums made by
// hand whose 64-bit words carry into one another when added. The sums of a small data set
// never reach 2^64, so the program's identity tests cannot tell an exact reduction from one
// that adds the two words apart. Run under mpirun with two ranks or more; only rank 0 holds
// the result, and only its report is printed.
#include <mpi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "mpi/rank_exchange.h"

namespace aor::mpi {
namespace {

using Sum = unsigned __int128;

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kTopBit = uint64_t{1} << 63;

Sum fromWords(uint64_t high, uint64_t low) {
  return (Sum{high} << 64) | Sum{low};
}

struct SumCase {
  const char* name;
  // Rank r's sum: these words, with r added to the low one (before any carry).
  uint64_t high;
  uint64_t low;
};

// Every element of one reduction, so that the cases also stand for a vector of sums.
const SumCase kCases[] = {
    {"low words that carry once", 0, kTopBit},
    {"low words that carry into a high word", 7, kTopBit + 3},
    {"all-ones low words", 1, kAllOnes - 1},
    {"no carry", 2, 40},
    {"high words only", kTopBit >> 8, 0},
};

Sum rankSum(const SumCase& c, int rank) {
  return fromWords(c.high, 0) + Sum{c.low} + static_cast<Sum>(rank);
}

TEST(MpiPairSums, RankZeroHoldsTheExactSumsOfAllRanks) {
  const World self = world();
  ASSERT_GE(self.size, 2) << "run under mpirun -np 2 or more";
  PairSums sums;
  for (const SumCase& c : kCases) {
    sums.push_back(rankSum(c, self.rank));
  }
  reducePairSums(self, sums);
  if (self.rank != 0) {
    return;
  }
  ASSERT_EQ(sums.size(), std::size(kCases));
  for (std::size_t k = 0; k < sums.size(); ++k) {
    Sum expected = 0;
    for (int r = 0; r < self.size; ++r) {
      expected += rankSum(kCases[k], r);
    }
    EXPECT_EQ(static_cast<uint64_t>(sums[k] >> 64), static_cast<uint64_t>(expected >> 64))
        << kCases[k].name << ": high word";
    EXPECT_EQ(static_cast<uint64_t>(sums[k]), static_cast<uint64_t>(expected))
        << kCases[k].name << ": low word";
  }
}

}  // namespace
}  // namespace aor::mpi

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  const int status = RUN_ALL_TESTS();
  MPI_Finalize();
  return status;
}
