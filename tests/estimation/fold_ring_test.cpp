// The ring where finished sketch batches wait for their fold, under many threads that finish
// tiny batches out of order: every batch must be folded exactly once, in batch order, with
// the contents its own thread wrote, and the run must end.
#include "estimation/fold_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace aor {
namespace {

constexpr std::size_t kValuesPerSlot = 8;

// The value that batch b writes at index i of its slot.
double valueOf(int64_t batch, std::size_t i) {
  return static_cast<double>(batch) * 100.0 + static_cast<double>(i);
}

struct RingCase {
  int32_t threads;
  int32_t slotsPerThread;
  int64_t batches;
};

class FoldRingStress : public ::testing::TestWithParam<RingCase> {
 protected:
  // Ends the process when the workers have not finished within the deadline: a ring whose
  // slot wait is wrong leaves a batch that is never folded and the threads waiting forever.
  static void waitOrEnd(const std::atomic<int32_t>& finishedThreads, int32_t threads,
                        const std::atomic<int64_t>& folded) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (finishedThreads.load() < threads) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the fold ring hung: %lld batches folded\n",
                     static_cast<long long>(folded.load()));
        std::fflush(stderr);
        std::_Exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_P(FoldRingStress, FoldsEveryBatchOnceInOrderWithItsOwnContents) {
  const RingCase c = GetParam();
  std::vector<int64_t> order;  // batches in the order they were folded
  order.reserve(static_cast<std::size_t>(c.batches));
  std::atomic<int64_t> foldedCount{0};
  std::atomic<int64_t> wrongValues{0};
  std::atomic<int32_t> concurrentFolds{0};
  std::atomic<bool> overlappingFolds{false};
  FoldRing ring(c.batches, int64_t{c.threads} * c.slotsPerThread, kValuesPerSlot,
                [&](int64_t batch, const double* values) {
                  if (concurrentFolds.fetch_add(1) != 0) {
                    overlappingFolds = true;
                  }
                  for (std::size_t i = 0; i < kValuesPerSlot; ++i) {
                    if (values[i] != valueOf(batch, i)) {
                      wrongValues.fetch_add(1);
                    }
                  }
                  // A short pause widens the window in which a slot still being folded
                  // could be overwritten.
                  if (batch % 3 == 0) {
                    std::this_thread::yield();
                  }
                  order.push_back(batch);
                  foldedCount.fetch_add(1);
                  concurrentFolds.fetch_sub(1);
                });

  std::atomic<int64_t> nextBatch{0};
  std::atomic<int32_t> finishedThreads{0};
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(c.threads));
  for (int32_t t = 0; t < c.threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 engine(static_cast<uint32_t>(t) * 7919U + 1U);
      for (int64_t b = nextBatch.fetch_add(1); b < c.batches; b = nextBatch.fetch_add(1)) {
        double* slot = ring.claim(b);
        // Random short delays between the writes, so that batches finish out of order and
        // a slot handed out too early is written while its batch still waits.
        for (std::size_t i = 0; i < kValuesPerSlot; ++i) {
          slot[i] = valueOf(b, i);
          const uint32_t pause = engine() % 16U;
          if (pause == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(engine() % 200U));
          } else if (pause < 6) {
            std::this_thread::yield();
          }
        }
        ring.finish(b);
      }
      finishedThreads.fetch_add(1);
    });
  }
  waitOrEnd(finishedThreads, c.threads, foldedCount);
  for (std::thread& w : workers) {
    w.join();
  }
  ring.foldReady();  // batches finished while another thread held the fold

  EXPECT_EQ(ring.foldedBatches(), c.batches);
  EXPECT_EQ(wrongValues.load(), 0) << "a slot was overwritten before its batch was folded";
  EXPECT_FALSE(overlappingFolds.load()) << "two threads folded at the same time";
  ASSERT_EQ(order.size(), static_cast<std::size_t>(c.batches));
  for (std::size_t k = 0; k < order.size(); ++k) {
    ASSERT_EQ(order[k], static_cast<int64_t>(k)) << "fold " << k << " out of order";
  }
}

// The scheduler's two slots per thread, a single slot per thread, and team sizes from 8 to
// 32 threads; a few hundred batches each.
const RingCase kRingCases[] = {
    {8, 2, 400}, {8, 1, 300}, {13, 2, 500}, {16, 2, 600}, {24, 1, 400}, {32, 2, 800},
};

INSTANTIATE_TEST_SUITE_P(Teams, FoldRingStress, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<RingCase>& item) {
                           return std::to_string(item.param.threads) + "Threads" +
                                  std::to_string(item.param.slotsPerThread) + "SlotsEach" +
                                  std::to_string(item.param.batches) + "Batches";
                         });

TEST(FoldRing, NoBatchesAndASingleSlot) {
  int64_t folds = 0;
  FoldRing empty(0, 4, kValuesPerSlot, [&](int64_t, const double*) { ++folds; });
  empty.foldReady();
  EXPECT_EQ(empty.foldedBatches(), 0);

  // One slot: each batch can be claimed only after the previous one is folded.
  std::vector<int64_t> order;
  FoldRing single(3, 1, kValuesPerSlot, [&](int64_t batch, const double* values) {
    EXPECT_EQ(values[0], valueOf(batch, 0));
    order.push_back(batch);
  });
  for (int64_t b = 0; b < 3; ++b) {
    single.claim(b)[0] = valueOf(b, 0);
    single.finish(b);
    EXPECT_EQ(single.foldedBatches(), b + 1);
  }
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(folds, 0);
}

}  // namespace
}  // namespace aor
