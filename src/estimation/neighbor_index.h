// The neighbour index of a fitted model: built once on the reference points, asked for the
// nearest reference points of any point (a new point, or a point of the reference set by its
// own index), leaving out the reference points that coincide with it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/work_arrays.h"
#include "estimation/nearest_neighbors.h"

namespace aor {

// One thread's buffers for a NeighborIndex.
struct NeighborIndexScratch {
  NeighborScratch search;
  std::vector<int32_t> found;  // the search's list before the coincident points are left out
  BlockScratch block;
  std::vector<std::vector<int32_t>> blockLists;
};

// The index's rule: for a point x, the k nearest reference points that do not coincide with x
// (coordinates equal to x's in every column), by (squared distance, index), leaving out the
// reference point `skip` as well (x's own index when x is a reference point; -1 for none).
// Fewer when fewer such points exist. An exact index finds exactly these; an approximate one
// may miss some, and says so.
class NeighborIndex {
 public:
  virtual ~NeighborIndex() = default;

  // Whether every list is the rule's exact one.
  virtual bool isExact() const = 0;

  // The rule's list for `point` into `neighbors`, in (distance, index) order. May be called
  // from many threads at once, each with its own scratch.
  virtual void nearestDistinct(const double* point, int32_t skip, int32_t k,
                               std::vector<int32_t>& neighbors,
                               NeighborIndexScratch& scratch) const = 0;

  // The lists of the reference points first .. first + count - 1, each leaving out its own
  // index: lists[i] = nearestDistinct(row of first + i, first + i, k).
  virtual void nearestDistinctOfBlock(int32_t first, int32_t count, int32_t k,
                                      std::vector<std::vector<int32_t>>& lists,
                                      NeighborIndexScratch& scratch) const = 0;

  // The most entries a thread's scratch lists hold for a search of k (k and the coincident
  // points it passes over): reserved before a team starts, no list grows inside it.
  virtual int32_t searchLimit(int32_t k) const = 0;

  // How many reference points a block of nearestDistinctOfBlock should hold for the best
  // speed (1: the per-point form is as fast).
  virtual int32_t preferredBlock() const = 0;

  // Bytes the index holds beyond the reference points.
  virtual uint64_t bytes() const = 0;
};

// The plain form of the rule, the reference of the tests: the squared distances from `point` to
// every reference point but `skip` that does not coincide with it, in long double, sorted by
// (distance, index), the first min(k, count) indices.
std::vector<int32_t> nearestDistinctPlain(const PointRows& reference, const double* point,
                                          int32_t skip, int32_t k);

// The exact index over NeighborSearch: by default its probe chooses the k-d tree or the brute
// force for `k` neighbours (the brute force searches blocks of points at once); the tests name
// one. The points must outlive the index.
std::unique_ptr<NeighborIndex> makeExactNeighborIndex(
    const PointRows& reference, int32_t k, NeighborSearchKind kind = NeighborSearchKind::kChosen);

}  // namespace aor
