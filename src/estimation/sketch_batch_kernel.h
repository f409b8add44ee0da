// The batch kernel of the second-moment sketch, written once over a "lanes" policy that
// holds the running sums of all copies of a batch. Internal to the kernel translation units:
// every unit that includes it compiles its own private copy (anonymous namespace) for its
// own instruction set, so no inline function of one instruction set can be picked by the
// linker for another. It includes no library headers beyond <cstddef> and <cstdint> for the
// same reason.
//
// What a batch computes. For copy c of the batch, row o of the order table and the point at
// position k (n points per row):
//   L(k) = sum of A_c over positions 1 .. k        (L(0) = 0)
//   R(k) = sum of B_c over positions k .. n - 2    (R(n - 1) = 0)
// and the copy's sum of point o[k] gains L(k) * R(k). The kernel walks each row once for all
// copies of the batch: L advances by A of the point at position k, and R is carried forward
// as T - (sum of B over positions 0 .. k - 1) with T = sum of B over positions 0 .. n - 2,
// so both sums move in the same pass and nothing is cleared per row. Positions 0 and n - 1
// contribute L * R = 0 and are skipped.
//
// Ranges. |L(k)| <= k and |R(k)| <= n - 1 - k, so every running sum lies in [-(n-1), n-1]
// and every product in [-P, P] with P = floor((n-1)/2) * ceil((n-1)/2). The lane types are
// chosen from n (narrowestSketchLaneWidth): 16-bit sums while n - 1 <= 32767, 32-bit products while
// P <= 2^31 - 1 (n <= 92682), 64-bit products beyond. 32-bit partial sums are moved into the
// 64-bit totals every `flushInterval` rows, with flushInterval * P <= 2^31 - 1, so no
// partial sum can overflow. All arithmetic is exact integer arithmetic: the totals equal the
// sums of the plain per-copy form whatever the instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "estimation/sketch_batch_job.h"

namespace aor::sketch_kernel {

// How many positions ahead of the walk the partial sums of a point are prefetched.
inline constexpr int32_t kPrefetchDistance = 16;

namespace {

// Plain lanes: one array element per copy. The reference form of the lanes interface:
//   Vec zero(); Vec signs(uint16_t mask); Vec add(Vec, Vec); Vec sub(Vec, Vec);
//   void addProducts(Part* q, Vec l, Vec r)   // q[c] += l_c * r_c, c = 0 .. kBatchCopies-1
template <class Sum, class PartT>
struct PlainLanes {
  using Part = PartT;
  struct Vec {
    Sum v[kBatchCopies];
  };
  [[gnu::always_inline]] static inline Vec zero() {
    Vec z{};
    return z;
  }
  [[gnu::always_inline]] static inline Vec signs(uint16_t mask) {
    Vec s;
    for (int32_t c = 0; c < kBatchCopies; ++c) {
      s.v[c] = ((mask >> c) & 1U) != 0 ? Sum{-1} : Sum{1};
    }
    return s;
  }
  // Sums wrap modulo the lane width exactly like the vector instructions do; the values
  // that matter (L, R, T) are in range, so the wrap never changes them.
  [[gnu::always_inline]] static inline Vec add(Vec x, Vec y) {
    for (int32_t c = 0; c < kBatchCopies; ++c) {
      x.v[c] = static_cast<Sum>(x.v[c] + y.v[c]);
    }
    return x;
  }
  [[gnu::always_inline]] static inline Vec sub(Vec x, Vec y) {
    for (int32_t c = 0; c < kBatchCopies; ++c) {
      x.v[c] = static_cast<Sum>(x.v[c] - y.v[c]);
    }
    return x;
  }
  [[gnu::always_inline]] static inline void addProducts(Part* q, Vec l, Vec r) {
    for (int32_t c = 0; c < kBatchCopies; ++c) {
      q[c] += static_cast<Part>(static_cast<Part>(l.v[c]) * static_cast<Part>(r.v[c]));
    }
  }
};

template <class Lanes, class Index>
[[gnu::always_inline]] inline void walkRow(const Index* o, int32_t n, const PointSigns* signs,
                                           typename Lanes::Part* partials,
                                           typename Lanes::Vec totalB) {
  using Vec = typename Lanes::Vec;
  if (n < 3) {
    return;  // only end positions, which contribute 0
  }
  const auto at = [](const Index* row, int32_t k) { return static_cast<std::size_t>(row[k]); };
  Vec left = Lanes::zero();
  // T = sum of B over positions 0 .. n - 2 = (sum over all points) - B of the last point.
  Vec right = Lanes::sub(totalB, Lanes::signs(signs[at(o, n - 1)].b));
  Vec previousB = Lanes::signs(signs[at(o, 0)].b);
  const int32_t end = n - 1;
  const int32_t prefetchEnd = end - kPrefetchDistance;
  int32_t k = 1;
  for (; k < prefetchEnd; ++k) {
    __builtin_prefetch(partials + at(o, k + kPrefetchDistance) * kBatchCopies, 1, 3);
    const std::size_t p = at(o, k);
    const PointSigns s = signs[p];
    left = Lanes::add(left, Lanes::signs(s.a));
    right = Lanes::sub(right, previousB);
    previousB = Lanes::signs(s.b);
    Lanes::addProducts(partials + p * kBatchCopies, left, right);
  }
  for (; k < end; ++k) {
    const std::size_t p = at(o, k);
    const PointSigns s = signs[p];
    left = Lanes::add(left, Lanes::signs(s.a));
    right = Lanes::sub(right, previousB);
    previousB = Lanes::signs(s.b);
    Lanes::addProducts(partials + p * kBatchCopies, left, right);
  }
}

template <class Part>
[[gnu::always_inline]] inline void moveIntoTotals(Part* partials, int64_t* totals,
                                                  std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    totals[i] += static_cast<int64_t>(partials[i]);
    partials[i] = 0;
  }
}

template <class Lanes, class Index>
[[gnu::always_inline]] inline void runBatchWith(const BatchJob& job, const Index* order) {
  using Part = typename Lanes::Part;
  const int32_t n = job.pointCount;
  const std::size_t count = static_cast<std::size_t>(n) * kBatchCopies;
  auto* partials = static_cast<Part*>(job.partials);
  for (std::size_t i = 0; i < count; ++i) {
    partials[i] = 0;
    job.totals[i] = 0;
  }
  typename Lanes::Vec totalB = Lanes::zero();
  for (int32_t p = 0; p < n; ++p) {
    totalB = Lanes::add(totalB, Lanes::signs(job.signs[p].b));
  }
  const std::size_t stride = static_cast<std::size_t>(n);
  int32_t sinceFlush = 0;
  for (int32_t r = 0; r < job.rowCount; ++r) {
    walkRow<Lanes, Index>(order + static_cast<std::size_t>(r) * stride, n, job.signs, partials,
                          totalB);
    if (++sinceFlush == job.flushInterval) {
      moveIntoTotals(partials, job.totals, count);
      sinceFlush = 0;
    }
  }
  if (sinceFlush != 0) {
    moveIntoTotals(partials, job.totals, count);
  }
}

template <class Lanes>
[[gnu::always_inline]] inline void runBatch(const BatchJob& job) {
  if (job.narrowOrder != nullptr) {
    runBatchWith<Lanes>(job, job.narrowOrder);
  } else {
    runBatchWith<Lanes>(job, job.wideOrder);
  }
}

}  // namespace

}  // namespace aor::sketch_kernel
