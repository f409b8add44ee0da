#include "estimation/neighbor_index.h"

#include <algorithm>
#include <utility>

namespace aor {

namespace {

bool coincide(const double* x, const double* y, int32_t d) {
  for (int32_t c = 0; c < d; ++c) {
    if (x[c] != y[c]) {
      return false;
    }
  }
  return true;
}

class ExactNeighborIndex final : public NeighborIndex {
 public:
  ExactNeighborIndex(const PointRows& reference, int32_t k, NeighborSearchKind kind)
      : points_(reference), search_(reference, kind, k) {}

  bool isExact() const override { return true; }

  void nearestDistinct(const double* point, int32_t skip, int32_t k,
                       std::vector<int32_t>& neighbors,
                       NeighborIndexScratch& scratch) const override {
    const int32_t available = points_.rows - (skip >= 0 && skip < points_.rows ? 1 : 0);
    const int32_t wanted = std::clamp(k, 0, std::max(available, 0));
    // Coincident points lie at distance 0, so they come first: the search is asked again for
    // more points until `wanted` distinct ones are among them or none is left.
    int32_t asked = wanted;
    while (true) {
      search_.nearestTo(point, skip, asked, scratch.found, scratch.search);
      const int32_t coincident = keepDistinct(point, wanted, scratch.found, neighbors);
      if (static_cast<int32_t>(neighbors.size()) == wanted || asked >= available) {
        return;
      }
      asked = std::min(available, std::max(wanted + coincident, 2 * asked));
    }
  }

  void nearestDistinctOfBlock(int32_t first, int32_t count, int32_t k,
                              std::vector<std::vector<int32_t>>& lists,
                              NeighborIndexScratch& scratch) const override {
    lists.resize(static_cast<std::size_t>(count));
    if (search_.kind() != NeighborSearchKind::kBruteForce) {
      for (int32_t i = 0; i < count; ++i) {
        nearestDistinct(points_.row(first + i), first + i, k, lists[static_cast<std::size_t>(i)],
                        scratch);
      }
      return;
    }
    const int32_t wanted = std::clamp(k, 0, std::max(points_.rows - 1, 0));
    search_.nearestOfBlock(first, count, wanted, scratch.blockLists, scratch.block);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t p = first + i;
      std::vector<int32_t>& list = lists[static_cast<std::size_t>(i)];
      const int32_t coincident = keepDistinct(
          points_.row(p), wanted, scratch.blockLists[static_cast<std::size_t>(i)], list);
      if (coincident > 0) {
        nearestDistinct(points_.row(p), p, k, list, scratch);  // a point with copies
      }
    }
  }

  int32_t preferredBlock() const override {
    return search_.kind() == NeighborSearchKind::kBruteForce ? kQueryBlock : 1;
  }

  uint64_t bytes() const override {
    RunShape shape;
    shape.pointCount = points_.rows;
    shape.dimension = points_.cols;
    return neighborSearchBytes(shape);
  }

 private:
  // The first `wanted` points of `found` that do not coincide with `point` into `kept`;
  // returns how many of `found` coincide.
  int32_t keepDistinct(const double* point, int32_t wanted, const std::vector<int32_t>& found,
                       std::vector<int32_t>& kept) const {
    kept.clear();
    int32_t coincident = 0;
    for (const int32_t q : found) {
      if (coincide(point, points_.row(q), points_.cols)) {
        ++coincident;
      } else if (static_cast<int32_t>(kept.size()) < wanted) {
        kept.push_back(q);
      }
    }
    return coincident;
  }

  PointRows points_;
  NeighborSearch search_;
};

}  // namespace

std::vector<int32_t> nearestDistinctPlain(const PointRows& reference, const double* point,
                                          int32_t skip, int32_t k) {
  std::vector<std::pair<long double, int32_t>> all;
  for (int32_t q = 0; q < reference.rows; ++q) {
    if (q == skip || coincide(point, reference.row(q), reference.cols)) {
      continue;
    }
    long double sum = 0.0L;
    for (int32_t c = 0; c < reference.cols; ++c) {
      const long double difference =
          static_cast<long double>(point[c]) - static_cast<long double>(reference.row(q)[c]);
      sum += difference * difference;
    }
    all.emplace_back(sum, q);
  }
  std::sort(all.begin(), all.end());
  all.resize(std::min(all.size(), static_cast<std::size_t>(std::max(k, 0))));
  std::vector<int32_t> indices;
  indices.reserve(all.size());
  for (const auto& entry : all) {
    indices.push_back(entry.second);
  }
  return indices;
}

std::unique_ptr<NeighborIndex> makeExactNeighborIndex(const PointRows& reference, int32_t k,
                                                      NeighborSearchKind kind) {
  return std::make_unique<ExactNeighborIndex>(reference, k, kind);
}

}  // namespace aor
