// The batch kernel of the second-moment sketch, written once over a "lanes" policy that
// holds the running sums of all copies of a batch. Internal to the kernel translation units:
// every unit that includes it compiles its own private copy (an anonymous namespace inside
// the unit's own namespace, named by AOR_SKETCH_KERNEL_UNIT) for its own instruction set, so
// no inline function of one instruction set can be picked by the linker for another, and a
// profile names the unit of every copy. It includes no library headers beyond <cstddef> and
// <cstdint> for the same reason.
//
// What a batch computes. For copy c of the batch, row o of the order table and the point at
// position k (n points per row):
//   L(k) = sum of A_c over positions 1 .. k        (L(0) = 0)
//   R(k) = sum of B_c over positions k .. n - 2    (R(n - 1) = 0)
// and the copy's sum of point o[k] gains L(k) * R(k). The kernel walks each row once for all
// copies of the batch. L advances by A of the point at position k. R is carried forward:
// with T = sum of B over positions 0 .. n - 2 = (sum of B over all points) - B(o[n-1]),
//   R(k) = T - (sum of B over positions 0 .. k - 1),
// so the carried value R'(k) = R(k + 1) starts at R'(0) = T - B(o[0]) and advances by -B of
// the point at position k, after that point's product has used R'(k - 1) = R(k). Both sums
// move in the same pass and nothing is cleared per row. Positions 0 and n - 1 contribute
// L * R = 0 and are skipped.
//
// Ranges. |L(k)| <= k and |R(k)| <= n - 1 - k, so every running sum lies in [-(n-1), n-1]
// and every product in [-P, P] with P = floor((n-1)/2) * ceil((n-1)/2). The unchecked lane
// types hold every such value: 16-bit sums while n - 1 <= 32767, 32-bit products while
// P <= 2^31 - 1 (n <= 92682), 64-bit products beyond. The per-copy totals of the signs over
// all points can exceed the lane range (|total| <= n); they are summed with wrap-around, and
// since T and R'(0) are in range, the wrap cancels exactly. 32-bit partial sums are moved
// into the double sums every `flushInterval` rows, with flushInterval * P <= 2^31 - 1, so no
// partial sum can overflow. Beyond 32768 points the checked width (runCheckedPass below)
// keeps 16-bit sums wherever the values actually reached fit, which for ±1 walks is almost
// everywhere, takes wide lanes only for the blocks of positions where they might not, and
// moves the partial sums when the products actually added might otherwise overflow them.
// Everything is exact integer arithmetic: the sums equal those of the plain per-copy form
// whatever the instruction set.
//
// The lanes interface (PlainLanes is the reference form); every lanes type handles all
// kSketchBatchCopies copies of the batch in one pass:
//   Part                      partial-sum type, kSketchBatchCopies of them per point
//   Totals totals(signs, n)   per-copy sums of A and -B over all points (wrapping)
//   State start(totals, first, last)   L = 0 and R'(0), from the points at positions 0, n-1
//   State step(State, s, Part* q)      one position: L += A; q[c] += L * R'; R' += -B
// The 16-bit sums of every form are Int16PairLanes over the form's vector operations; the
// checked width runs them alone, as it also reads the exact sums out of the lanes and loads
// them back (widen, narrow).
#pragma once

#include <cstddef>
#include <cstdint>

#include "estimation/sketch_batch_job.h"

#if !defined(AOR_SKETCH_KERNEL_UNIT)
#error "define AOR_SKETCH_KERNEL_UNIT to the including unit's namespace before the include"
#endif

namespace aor::sketch_kernel::AOR_SKETCH_KERNEL_UNIT {

// How many positions ahead of the walk the partial sums of a point are prefetched. The 640 KB
// of partial sums of 10000 points do not fit a 512 KiB second-level cache, so most come from
// the shared cache; 24 positions cover that fetch with four threads walking (measured among
// 8 to 48).
inline constexpr int32_t kPrefetchDistance = 24;

namespace {

// The exact running sums of every copy, where the checked width leaves the 16-bit lanes.
struct WideSums {
  int32_t left[kSketchBatchCopies];
  int32_t right[kSketchBatchCopies];  // R'
};

// Plain lanes: one array element per copy and running sum.
template <class Sum, class PartT>
struct PlainLanes {
  using Part = PartT;
  struct Totals {
    Sum a[kSketchBatchCopies];
    Sum negatedB[kSketchBatchCopies];
  };
  struct State {
    Sum left[kSketchBatchCopies];
    Sum right[kSketchBatchCopies];  // R'
  };

  [[gnu::always_inline]] static inline Sum sign(uint16_t mask, int32_t c) {
    return ((static_cast<uint32_t>(mask) >> static_cast<uint32_t>(c)) & 1U) != 0 ? Sum{-1} : Sum{1};
  }
  // Sums wrap modulo the lane width like the vector instructions (conversions to a narrower
  // signed type are modular); the values that matter stay in range.
  [[gnu::always_inline]] static inline Sum add(Sum x, Sum y) { return static_cast<Sum>(x + y); }

  [[gnu::always_inline]] static inline Totals totals(const PointSigns* signs, int32_t n) {
    Totals t{};
    for (int32_t p = 0; p < n; ++p) {
      for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
        t.a[c] = add(t.a[c], sign(signs[p].a, c));
        t.negatedB[c] = add(t.negatedB[c], sign(signs[p].negatedB, c));
      }
    }
    return t;
  }
  [[gnu::always_inline]] static inline State start(const Totals& t, PointSigns first,
                                                   PointSigns last) {
    State s{};
    for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
      // R'(0) = T - B(first) = -(total of -B) + (-B)(last) + (-B)(first).
      s.right[c] = add(add(static_cast<Sum>(-t.negatedB[c]), sign(last.negatedB, c)),
                       sign(first.negatedB, c));
    }
    return s;
  }
  [[gnu::always_inline]] static inline State step(State s, PointSigns signs, Part* q) {
    for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
      s.left[c] = add(s.left[c], sign(signs.a, c));
      q[c] += static_cast<Part>(static_cast<Part>(s.left[c]) * static_cast<Part>(s.right[c]));
      s.right[c] = add(s.right[c], sign(signs.negatedB, c));
    }
    return s;
  }
};

// 16-bit sums kept in pairs, written once over the vector operations `Ops` of a form. The
// 32-bit lane i of vector j holds L (low half) and R' (high half) of copy
// j * Ops::kPairsPerVector + i, so that in memory order the pairs of copies 0, 1, 2, ...
// follow one another. One 16-bit add advances both sums of a pair, and the product of L(k)
// with the previous R' is formed in 32-bit lanes from the signed halves, in copy order.
//
// Ops provides, lane by lane:
//   Vector, kPairsPerVector      a vector of kPairsPerVector 32-bit lanes
//   load(const uint16_t* h)      the 16-bit lanes h[0], h[1], ... (any alignment)
//   broadcast(uint32_t w)        w in every 32-bit lane
//   add16(x, y), sub16(x, y)     16-bit lanes, wrapping
//   bitAnd(x, y), bitOr(x, y)
//   equal16(x, y)                16-bit lanes: all ones where x equals y, 0 elsewhere
//   lowTimesHigh(x, y)           32-bit lanes: the signed low half of x times the signed
//                                high half of y
//   addInto(int32_t* q, j, v)    q[j * kPairsPerVector + i] += 32-bit lane i (q 64-byte
//                                aligned)
template <class Ops>
struct Int16PairLanes {
  using Part = int32_t;
  using Vector = typename Ops::Vector;
  static constexpr auto kVectors =
      static_cast<std::size_t>(kSketchBatchCopies / Ops::kPairsPerVector);
  static constexpr std::size_t kHalvesPerVector = sizeof(Vector) / sizeof(uint16_t);
  static_assert(kVectors * Ops::kPairsPerVector == kSketchBatchCopies);
  static_assert(kHalvesPerVector == 2 * Ops::kPairsPerVector);
  struct Pairs {
    Vector v[kVectors];
  };
  using Totals = Pairs;
  using State = Pairs;
  static_assert(sizeof(State) == sizeof(int16_t) * 2 * kSketchBatchCopies);

  // The 16-bit lanes of the constant vectors, fixed at compile time.
  struct VectorHalves {
    uint16_t h[kHalvesPerVector];
  };
  struct CopyBits {
    VectorHalves v[kVectors];
  };
  // Both halves of pair i of vector j: the bit of copy j * kPairsPerVector + i.
  static constexpr CopyBits copyBits() {
    CopyBits bits{};
    for (std::size_t j = 0; j < kVectors; ++j) {
      for (std::size_t i = 0; i < kHalvesPerVector; ++i) {
        bits.v[j].h[i] = static_cast<uint16_t>(1U << (j * Ops::kPairsPerVector + i / 2));
      }
    }
    return bits;
  }
  static constexpr VectorHalves everyPair(uint16_t low, uint16_t high) {
    VectorHalves halves{};
    for (std::size_t i = 0; i < kHalvesPerVector; i += 2) {
      halves.h[i] = low;
      halves.h[i + 1] = high;
    }
    return halves;
  }
  static constexpr CopyBits kCopyBits = copyBits();
  static constexpr VectorHalves kOnes = everyPair(1, 1);
  static constexpr VectorHalves kHighHalves = everyPair(0, 0xFFFF);

  // The pairs (A, -B) of one point's signs: the 16-bit lanes of the broadcast word alternate
  // between the A mask and the -B mask, and both halves of a pair test its copy's bit,
  // giving -1 where it is set and +1 elsewhere.
  [[gnu::always_inline]] static inline Pairs expand(PointSigns s) {
    uint32_t word = 0;
    __builtin_memcpy(&word, &s, sizeof word);
    const Vector m = Ops::broadcast(word);
    const Vector one = Ops::load(kOnes.h);
    Pairs x;
    for (std::size_t j = 0; j < kVectors; ++j) {
      const Vector bits = Ops::load(kCopyBits.v[j].h);
      x.v[j] = Ops::bitOr(Ops::equal16(Ops::bitAnd(m, bits), bits), one);
    }
    return x;
  }
  [[gnu::always_inline]] static inline Totals totals(const PointSigns* signs, int32_t n) {
    Totals t{};
    for (int32_t p = 0; p < n; ++p) {
      const Pairs x = expand(signs[p]);
      for (std::size_t j = 0; j < kVectors; ++j) {
        t.v[j] = Ops::add16(t.v[j], x.v[j]);
      }
    }
    return t;
  }
  [[gnu::always_inline]] static inline State start(const Totals& t, PointSigns first,
                                                   PointSigns last) {
    // R'(0) = (-B)(last) + (-B)(first) - (total of -B) in the high halves, L = 0 in the low.
    const Pairs f = expand(first);
    const Pairs l = expand(last);
    const Vector highHalves = Ops::load(kHighHalves.h);
    State s;
    for (std::size_t j = 0; j < kVectors; ++j) {
      s.v[j] = Ops::bitAnd(Ops::sub16(Ops::add16(l.v[j], f.v[j]), t.v[j]), highHalves);
    }
    return s;
  }
  [[gnu::always_inline]] static inline State step(State s, PointSigns signs, int32_t* q) {
    const Pairs x = expand(signs);
    stepVectors(s, x, q);
    return s;
  }
  // Vectors kJ, kJ + 1, ... of a step. Each index is a constant from the start, so that all
  // vectors' partial sums are addressed from one base: written as a loop over j, the step
  // took two instructions more in the AVX2 form (a pointer of its own per vector, GCC 12).
  template <std::size_t kJ = 0>
  [[gnu::always_inline]] static inline void stepVectors(State& s, const Pairs& x, int32_t* q) {
    if constexpr (kJ < kVectors) {
      const Vector next = Ops::add16(s.v[kJ], x.v[kJ]);  // (L(k), R'(k))
      // L(k) * R'(k-1) = L(k) * R(k)
      Ops::addInto(q, kJ, Ops::lowTimesHigh(next, s.v[kJ]));
      s.v[kJ] = next;
      stepVectors<kJ + 1>(s, x, q);
    }
  }

  // The exact sums held in the lanes (the checked width, between blocks).
  [[gnu::always_inline]] static inline WideSums widen(const State& state) {
    int16_t halves[2 * kSketchBatchCopies];
    static_assert(sizeof halves == sizeof(State));
    __builtin_memcpy(halves, &state, sizeof halves);
    WideSums wide;
    for (std::size_t c = 0; c < kSketchBatchCopies; ++c) {
      wide.left[c] = halves[2 * c];
      wide.right[c] = halves[2 * c + 1];
    }
    return wide;
  }
  // Only for sums of at most 32767 in magnitude.
  [[gnu::always_inline]] static inline State narrow(const WideSums& wide) {
    int16_t halves[2 * kSketchBatchCopies];
    for (std::size_t c = 0; c < kSketchBatchCopies; ++c) {
      halves[2 * c] = static_cast<int16_t>(wide.left[c]);
      halves[2 * c + 1] = static_cast<int16_t>(wide.right[c]);
    }
    State state;
    __builtin_memcpy(&state, halves, sizeof halves);
    return state;
  }
};

// The compiler's generic 128-bit vectors, for processors without a kernel of their own.
struct PortablePairOps {
  // Unsigned 16-bit lanes, so that the sums wrap like the vector instructions' (the totals
  // of the signs over all points may leave the 16-bit range); read as signed only through
  // the 32-bit views of lowTimesHigh.
  using Vector = uint16_t __attribute__((vector_size(16)));
  using Words = int32_t __attribute__((vector_size(16)));
  using UnsignedWords = uint32_t __attribute__((vector_size(16)));
  static constexpr int32_t kPairsPerVector = 4;

  [[gnu::always_inline]] static inline Vector load(const uint16_t* h) {
    Vector v;
    __builtin_memcpy(&v, h, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static inline Vector broadcast(uint32_t word) {
    return (Vector)(static_cast<int32_t>(word) - Words{});
  }
  [[gnu::always_inline]] static inline Vector add16(Vector x, Vector y) { return x + y; }
  [[gnu::always_inline]] static inline Vector sub16(Vector x, Vector y) { return x - y; }
  [[gnu::always_inline]] static inline Vector bitAnd(Vector x, Vector y) { return x & y; }
  [[gnu::always_inline]] static inline Vector bitOr(Vector x, Vector y) { return x | y; }
  [[gnu::always_inline]] static inline Vector equal16(Vector x, Vector y) {
    return (Vector)(x == y);
  }
  [[gnu::always_inline]] static inline Vector lowTimesHigh(Vector x, Vector y) {
    const Words low = (Words)((UnsignedWords)x << 16) >> 16;  // sign-extended
    const Words high = (Words)y >> 16;                        // sign-extended
    return (Vector)(low * high);
  }
  [[gnu::always_inline]] static inline void addInto(int32_t* q, std::size_t j, Vector v) {
    Words sum;
    __builtin_memcpy(&sum, q + j * kPairsPerVector, sizeof sum);
    sum += (Words)v;
    __builtin_memcpy(q + j * kPairsPerVector, &sum, sizeof sum);
  }
};

template <class Lanes, class Index>
[[gnu::always_inline]] inline void walkRow(const Index* o, int32_t n, const PointSigns* signs,
                                           typename Lanes::Part* partials,
                                           const typename Lanes::Totals& totals) {
  if (n < 3) {
    return;  // only end positions, which contribute 0
  }
  const auto at = [o](int32_t k) { return static_cast<std::size_t>(o[k]); };
  typename Lanes::State state = Lanes::start(totals, signs[at(0)], signs[at(n - 1)]);
  const int32_t end = n - 1;
  const int32_t prefetchEnd = end - kPrefetchDistance;
  int32_t k = 1;
  // Two positions per turn, the state alternating between two variables.
  for (; k + 1 < prefetchEnd; k += 2) {
    __builtin_prefetch(partials + at(k + kPrefetchDistance) * kSketchBatchCopies, 1, 3);
    __builtin_prefetch(partials + at(k + 1 + kPrefetchDistance) * kSketchBatchCopies, 1, 3);
    const std::size_t p = at(k);
    const std::size_t next = at(k + 1);
    const typename Lanes::State between =
        Lanes::step(state, signs[p], partials + p * kSketchBatchCopies);
    state = Lanes::step(between, signs[next], partials + next * kSketchBatchCopies);
  }
  for (; k < end; ++k) {
    const std::size_t p = at(k);
    state = Lanes::step(state, signs[p], partials + p * kSketchBatchCopies);
  }
}

// Moves the partial sums into the sums (exact: integers below 2^53) and clears them.
template <class Part>
[[gnu::always_inline]] inline void moveIntoSums(Part* partials, double* sums, int32_t n) {
  for (std::size_t p = 0; p < static_cast<std::size_t>(n); ++p) {
    double* out = sums + p * kSketchBatchCopies;
    Part* in = partials + p * kSketchBatchCopies;
    for (std::size_t c = 0; c < kSketchBatchCopies; ++c) {
      out[c] += static_cast<double>(in[c]);
      in[c] = 0;
    }
  }
}

// One pass over every row at an unchecked width.
template <class Lanes, class Index>
[[gnu::always_inline]] inline void runPass(const BatchJob& job, const Index* order) {
  using Part = typename Lanes::Part;
  const int32_t n = job.pointCount;
  auto* partials = static_cast<Part*>(job.partials);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n) * kSketchBatchCopies; ++i) {
    partials[i] = 0;
  }
  const typename Lanes::Totals totals = Lanes::totals(job.signs, n);
  const auto stride = static_cast<std::size_t>(n);
  int32_t sinceFlush = 0;
  for (int32_t r = 0; r < job.rowCount; ++r) {
    walkRow<Lanes, Index>(order + static_cast<std::size_t>(r) * stride, n, job.signs, partials,
                          totals);
    if (++sinceFlush == job.flushInterval) {
      moveIntoSums(partials, job.sums, n);
      sinceFlush = 0;
    }
  }
  if (sinceFlush != 0) {
    moveIntoSums(partials, job.sums, n);
  }
}

// The checked width: 16-bit sums for any point count, block by block of positions.
//
// A ±1 walk over k positions stays near sqrt(k) in magnitude, far below k, so the 16-bit
// lanes hold almost every block of almost every row even at 10^6 points. Before a block of
// `len` positions, the exact running sums are read out of the lanes; if each is at most
// narrowLimit - len in magnitude, none can pass narrowLimit within the block (each step
// moves it by 1), and the block runs in the 16-bit lanes. Otherwise it runs in 32-bit sums,
// its 64-bit products added straight into the double sums (exact: integers below 2^53), and
// the lanes are loaded again from the exact sums at the first block that fits. So the sums
// equal the plain form's for every input; only the blocks that need them pay for wide lanes.

[[gnu::always_inline]] inline int32_t signOf(uint16_t mask, int32_t c) {
  return ((static_cast<uint32_t>(mask) >> static_cast<uint32_t>(c)) & 1U) != 0 ? -1 : 1;
}

// L = 0 and R'(0) = T - B(first) = -(total of -B) + (-B)(last) + (-B)(first), exactly.
[[gnu::always_inline]] inline WideSums exactStart(const int32_t* negatedBTotals, PointSigns first,
                                                  PointSigns last) {
  WideSums wide;
  for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
    wide.left[c] = 0;
    wide.right[c] = -negatedBTotals[c] + signOf(last.negatedB, c) + signOf(first.negatedB, c);
  }
  return wide;
}

// Positions from .. to - 1 in 32-bit sums, the products straight into the sums.
template <class Index>
inline void walkWideBlock(const Index* o, int32_t from, int32_t to, const PointSigns* signs,
                          WideSums& wide, double* sums) {
  for (int32_t k = from; k < to; ++k) {
    const auto p = static_cast<std::size_t>(o[k]);
    const PointSigns s = signs[p];
    double* out = sums + p * kSketchBatchCopies;
    for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
      wide.left[c] += signOf(s.a, c);
      out[c] += static_cast<double>(int64_t{wide.left[c]} * int64_t{wide.right[c]});
      wide.right[c] += signOf(s.negatedB, c);
    }
  }
}

// How many positions ahead the checked walk prefetches the partial sums of a point. Beyond
// 10^5 points they come from main memory; in the random-access bench 24 positions did as
// well as any distance from 16 to 96 at 10^6 points with four threads.
inline constexpr int32_t kCheckedPrefetchDistance = kPrefetchDistance;

// Positions from .. to - 1 (to <= end = n - 1) in the lanes: walkRow's loop over a block.
// walkRow keeps its own copy: written as this over the whole row, the unchecked kernel ran
// 6 - 8 % slower (sketch-bench kernel, avx2, interleaved runs).
template <class Lanes, class Index>
[[gnu::always_inline]] inline typename Lanes::State walkNarrowBlock(const Index* o, int32_t from,
                                                                    int32_t to, int32_t end,
                                                                    const PointSigns* signs,
                                                                    typename Lanes::Part* partials,
                                                                    typename Lanes::State state) {
  const auto at = [o](int32_t k) { return static_cast<std::size_t>(o[k]); };
  const int32_t prefetchEnd =
      to < end - kCheckedPrefetchDistance ? to : end - kCheckedPrefetchDistance;
  int32_t k = from;
  for (; k + 1 < prefetchEnd; k += 2) {
    __builtin_prefetch(partials + at(k + kCheckedPrefetchDistance) * kSketchBatchCopies, 1, 3);
    __builtin_prefetch(partials + at(k + 1 + kCheckedPrefetchDistance) * kSketchBatchCopies, 1, 3);
    const std::size_t p = at(k);
    const std::size_t next = at(k + 1);
    const typename Lanes::State between =
        Lanes::step(state, signs[p], partials + p * kSketchBatchCopies);
    state = Lanes::step(between, signs[next], partials + next * kSketchBatchCopies);
  }
  for (; k < to; ++k) {
    const std::size_t p = at(k);
    state = Lanes::step(state, signs[p], partials + p * kSketchBatchCopies);
  }
  return state;
}

// One row in checked blocks. Returns a bound of the magnitude of every product the row added
// to the partial sums.
template <class Lanes, class Index>
[[gnu::always_inline]] inline int64_t walkCheckedRow(const BatchJob& job, const Index* o,
                                                     const int32_t* negatedBTotals,
                                                     typename Lanes::Part* partials,
                                                     int64_t& wideBlocks) {
  const int32_t n = job.pointCount;
  if (n < 3) {
    return 0;  // only end positions, which contribute 0
  }
  const PointSigns* signs = job.signs;
  WideSums wide = exactStart(negatedBTotals, signs[static_cast<std::size_t>(o[0])],
                             signs[static_cast<std::size_t>(o[n - 1])]);
  typename Lanes::State state{};
  bool inLanes = false;
  int64_t largest = 0;
  const int32_t end = n - 1;
  for (int32_t k = 1; k < end;) {
    const int32_t length = end - k < job.blockPositions ? end - k : job.blockPositions;
    if (inLanes) {
      wide = Lanes::widen(state);
    }
    // Within the block |L| <= |L at its start| + length and |R'| likewise, so each product
    // is at most (|L| + length) * (|R'| + length) of the sums at its start.
    bool fits = true;
    int64_t blockLargest = 0;
    for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
      const int64_t left =
          (wide.left[c] < 0 ? -int64_t{wide.left[c]} : int64_t{wide.left[c]}) + length;
      const int64_t right =
          (wide.right[c] < 0 ? -int64_t{wide.right[c]} : int64_t{wide.right[c]}) + length;
      fits = fits && left <= job.narrowLimit && right <= job.narrowLimit;
      blockLargest = left * right > blockLargest ? left * right : blockLargest;
    }
    if (fits) {
      if (!inLanes) {
        state = Lanes::narrow(wide);
        inLanes = true;
      }
      state = walkNarrowBlock<Lanes, Index>(o, k, k + length, end, signs, partials, state);
      largest = blockLargest > largest ? blockLargest : largest;
    } else {
      inLanes = false;
      ++wideBlocks;
      walkWideBlock(o, k, k + length, signs, wide, job.sums);
    }
    k += length;
  }
  return largest;
}

// The whole batch at the checked width, in one pass of the 16-bit pair lanes.
template <class Lanes, class Index>
[[gnu::always_inline]] inline void runCheckedPass(const BatchJob& job, const Index* order) {
  using Part = typename Lanes::Part;
  const int32_t n = job.pointCount;
  auto* partials = static_cast<Part*>(job.partials);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n) * kSketchBatchCopies; ++i) {
    partials[i] = 0;
  }
  // The totals of -B exactly (they may pass the 16-bit range): n minus twice the count of -1.
  int32_t negatedBTotals[kSketchBatchCopies];
  for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
    negatedBTotals[c] = n;
  }
  for (int32_t p = 0; p < n; ++p) {
    const uint32_t mask = job.signs[p].negatedB;
    for (int32_t c = 0; c < kSketchBatchCopies; ++c) {
      negatedBTotals[c] -= 2 * static_cast<int32_t>((mask >> static_cast<uint32_t>(c)) & 1U);
    }
  }
  // Every narrow block's products are at most narrowLimit^2, whatever the row.
  const int64_t anyRowLargest = int64_t{job.narrowLimit} * job.narrowLimit;
  const auto stride = static_cast<std::size_t>(n);
  int64_t spent = 0;
  int64_t wideBlocks = 0;
  for (int32_t r = 0; r < job.rowCount; ++r) {
    if (!partialSumsAdmitRow(spent, anyRowLargest, job.partialLimit)) {
      moveIntoSums(partials, job.sums, n);
      spent = 0;
    }
    spent += walkCheckedRow<Lanes, Index>(job, order + static_cast<std::size_t>(r) * stride,
                                          negatedBTotals, partials, wideBlocks);
  }
  moveIntoSums(partials, job.sums, n);
  if (job.wideBlocks != nullptr) {
    *job.wideBlocks += wideBlocks;
  }
}

// The batch through the lanes a form has for the job's width, reading `order`; each form
// names its own lanes.
template <class Int16SumsLanes, class Int32SumsLanes, class Int64ProductsLanes, class Index>
[[gnu::always_inline]] inline void runBatchOnOrder(const BatchJob& job, const Index* order) {
  switch (job.width) {
    case SketchLaneWidth::kInt16Sums:
      runPass<Int16SumsLanes, Index>(job, order);
      return;
    case SketchLaneWidth::kInt16SumsChecked:
      runCheckedPass<Int16SumsLanes, Index>(job, order);
      return;
    case SketchLaneWidth::kInt32Sums:
      runPass<Int32SumsLanes, Index>(job, order);
      return;
    case SketchLaneWidth::kInt64Products:
      runPass<Int64ProductsLanes, Index>(job, order);
      return;
    case SketchLaneWidth::kNarrowest:
      break;
  }
  // kNarrowest is a request, resolved before any job is made; the partial sums are sized for
  // the concrete width, so no lanes may guess one.
  __builtin_trap();
}

template <class Int16SumsLanes, class Int32SumsLanes, class Int64ProductsLanes>
[[gnu::always_inline]] inline void runBatchAtWidth(const BatchJob& job) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(job.pointCount) * kSketchBatchCopies; ++i) {
    job.sums[i] = 0.0;
  }
  if (job.narrowOrder != nullptr) {
    runBatchOnOrder<Int16SumsLanes, Int32SumsLanes, Int64ProductsLanes>(job, job.narrowOrder);
  } else {
    runBatchOnOrder<Int16SumsLanes, Int32SumsLanes, Int64ProductsLanes>(job, job.wideOrder);
  }
}

}  // namespace

}  // namespace aor::sketch_kernel::AOR_SKETCH_KERNEL_UNIT
