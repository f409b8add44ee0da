// The exact k nearest other points of a point: Euclidean, ties by index. The weighted method's
// neighbour form takes the pairs of these points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "driver/work_arrays.h"

namespace aor {

// The two searches, which find the same points in the same order:
//  - kBruteForce: every other point in index order, each distance summed coordinate by
//    coordinate and given up once its partial sum reaches the k-th best (a partial sum never
//    decreases, so the result is that of the full sums); its block form (nearestOfBlock)
//    skips candidates by an estimate from a matrix product instead, 3 to 4 times faster in
//    100 dimensions;
//  - kTree: a k-d tree (nanoflann) with the same distances, its candidates cut by them;
//  - kChosen: the tree when a probe finds it examines few points, else the brute force.
// The tree's cost follows the data's intrinsic dimension, not d: on Gaussian points it loses
// to the brute force by 10 times from 12 dimensions on at 10^5 points, on points near a plane
// it wins by 10 to 30 times in 100 dimensions as in 2 (bench/neighbor_bench.cpp,
// docs/performance.md). The probe decides by counts, never by time, so the choice is the same
// on every run; the found points are the same whichever is chosen.
enum class NeighborSearchKind { kBruteForce, kTree, kChosen };

// The probe: the tree's k nearest for kProbeQueries points spread over the index range, each
// cut short after n / kProbeBudgetDivisor examined points; the tree is taken when they examine
// at most n / kTreeShareDivisor points on average.
inline constexpr int32_t kProbeQueries = 32;
inline constexpr std::size_t kProbeBudgetDivisor = 4;
inline constexpr std::size_t kTreeShareDivisor = 16;

// Points per block of the brute force: the queries of one unit of work, the candidates of one
// block product.
inline constexpr int32_t kQueryBlock = 64;
inline constexpr int32_t kCandidateBlock = 512;

// The plain form, the reference of the tests: the squared distances from p to every other
// point in long double (no square over- or underflows there), sorted by (distance, index),
// the first min(k, n - 1) indices. Points that coincide with p are neighbours at distance 0
// like any other.
std::vector<int32_t> nearestNeighborsPlain(const PointRows& points, int32_t p, int32_t k);

// One thread's buffers for NeighborSearch::nearest; none grows beyond k + 1 entries, so
// buffers reserved for that many are never reallocated.
struct NeighborScratch {
  std::vector<std::pair<double, int32_t>> best;  // (squared distance, index)
  std::vector<uint32_t> treeIndices;
  std::vector<double> treeDistances;
  std::vector<double> scaledPoint;  // nearestTo: the point scaled as the data are
};

// One thread's buffers for NeighborSearch::nearestOfBlock.
struct BlockScratch {
  std::vector<std::vector<std::pair<double, int32_t>>> best;
  std::vector<double> products;  // queries x candidates of one block, column-major
};

// The search over fixed points; nearest() may be called from many threads at once. The
// distances are those of the data scaled by a power of two when its largest coordinate lies
// outside [2^-400, 2^400] (exact, and the same order), so that no square overflows; two
// differences whose squares underflow to the same value count as a tie.
class NeighborSearch {
 public:
  // `k` is the neighbour count that the probe of kChosen asks for.
  NeighborSearch(const PointRows& points, NeighborSearchKind kind, int32_t k = 1);
  ~NeighborSearch();
  NeighborSearch(const NeighborSearch&) = delete;
  NeighborSearch& operator=(const NeighborSearch&) = delete;

  // p's min(k, n - 1) nearest other points into `neighbors`, in (distance, index) order:
  // the same as nearestNeighborsPlain.
  void nearest(int32_t p, int32_t k, std::vector<int32_t>& neighbors,
               NeighborScratch& scratch) const;

  // The same for any point of the data's dimension: its min(k, n') nearest points of the
  // search but point `skip` (-1: none; n' = the points other than `skip`), in (distance, index)
  // order. nearest(p, ...) is nearestTo(the row of p, p, ...).
  void nearestTo(const double* point, int32_t skip, int32_t k, std::vector<int32_t>& neighbors,
                 NeighborScratch& scratch) const;

  // The brute force for the `count` points from `first` at once, into lists[i] for point
  // first + i: the same lists as nearest(). Candidates whose distance, estimated from a
  // block product as |x|^2 + |y|^2 - 2 <x, y> with a bound on its rounding, cannot reach
  // the k-th best are skipped; all others are measured by the plain distance. Only for a
  // search whose kind() is kBruteForce.
  void nearestOfBlock(int32_t first, int32_t count, int32_t k,
                      std::vector<std::vector<int32_t>>& lists, BlockScratch& scratch) const;

  // The search that runs (kChosen's choice), and the probe's examined points per query as a
  // share of n (0 without a probe; at most about 1 / kProbeBudgetDivisor).
  NeighborSearchKind kind() const { return kind_; }
  double probeShare() const { return probeShare_; }

 private:
  struct Tree;
  bool probeTree(int32_t k);
  // The search from `origin`, already scaled as view_, leaving out point p (-1: none).
  void nearestAround(const double* origin, int32_t p, int32_t k, std::vector<int32_t>& neighbors,
                     NeighborScratch& scratch) const;

  std::vector<double> scaled_;  // the scaled copy, when the data needs one
  int exponent_ = 0;            // the scale's power of two (0: none)
  PointRows view_;
  NeighborSearchKind kind_;
  std::unique_ptr<Tree> tree_;
  std::vector<double> norms_;  // brute force: |x|^2 of every point
  double probeShare_ = 0.0;
};

// Bytes a NeighborSearch over the shape's points allocates (the scaled copy at most, the tree's
// indices and nodes), and those of one thread's scratch for k neighbours.
uint64_t neighborSearchBytes(const RunShape& shape);
uint64_t neighborScratchBytes(int32_t neighborCount);

}  // namespace aor
