#include "estimation/neighbor_index.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace aor {

namespace {

// Coordinates equal in every column (0 and -0 are equal).
bool coincide(const double* x, const double* y, int32_t d) {
  return std::equal(x, x + d, y);
}

class ExactNeighborIndex final : public NeighborIndex {
 public:
  ExactNeighborIndex(const PointRows& reference, int32_t k, NeighborSearchKind kind)
      : points_(reference), search_(reference, kind, k), byRows_(rowOrder(reference)), k_(k) {
    // Each group of two or more coincident reference points (consecutive in the row order,
    // its lowest index first) gets its list once, here: every copy and every new point that
    // coincides with the group has that list, so a large group does not cost a search past
    // all its copies for each of them.
    NeighborIndexScratch scratch;
    for (std::size_t start = 0; start < byRows_.size();) {
      std::size_t end = start + 1;
      const double* point = points_.row(byRows_[start]);
      while (end < byRows_.size() && coincide(point, points_.row(byRows_[end]), points_.cols)) {
        ++end;
      }
      const auto copies = static_cast<int32_t>(end - start);
      largestCopies_ = std::max(largestCopies_, copies);
      if (copies >= 2) {
        const int32_t wanted = std::clamp(k_, 0, points_.rows - copies);
        search_.nearestTo(point, byRows_[start], std::min(points_.rows - 1, wanted + copies - 1),
                          scratch.found, scratch.search);
        std::vector<int32_t>& list = groupLists_[byRows_[start]];
        keepDistinct(point, wanted, scratch.found, list);
      }
      start = end;
    }
  }

  bool isExact() const override { return true; }

  void nearestDistinct(const double* point, int32_t skip, int32_t k,
                       std::vector<int32_t>& neighbors,
                       NeighborIndexScratch& scratch) const override {
    const bool skipped = skip >= 0 && skip < points_.rows;
    const int32_t available = points_.rows - (skipped ? 1 : 0);
    const int32_t wanted = std::clamp(k, 0, std::max(available, 0));
    const auto [first, end] = copiesOf(point);
    if (end - first >= 2 && wanted <= k_) {
      // A group's list, found at the fit; its first `wanted` are the nearest (skip, if it is
      // a reference point, is one of the group's copies, which the list leaves out).
      const std::vector<int32_t>& list = groupLists_.at(*first);
      neighbors.assign(list.begin(),
                       list.begin() + std::min<std::ptrdiff_t>(wanted, std::ssize(list)));
      return;
    }
    // Coincident points lie at distance 0, so they come first: one search for `wanted` more
    // than the reference points that coincide with `point` (but `skip`) finds the wanted ones.
    const int32_t copies = static_cast<int32_t>(end - first) -
                           (skipped && coincide(point, points_.row(skip), points_.cols) ? 1 : 0);
    const int32_t asked = std::min(available, wanted + copies);
    search_.nearestTo(point, skip, asked, scratch.found, scratch.search);
    keepDistinct(point, wanted, scratch.found, neighbors);
  }

  int32_t searchLimit(int32_t k) const override {
    return static_cast<int32_t>(
        std::min<int64_t>(int64_t{k} + largestCopies_ + 1, int64_t{points_.rows} + 1));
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
    std::size_t listed = 0;
    for (const auto& [leader, list] : groupLists_) {
      listed += list.capacity();
    }
    return neighborSearchBytes(shape) + (byRows_.size() + listed) * sizeof(int32_t);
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

  // The reference points' indices in the lexicographic order of their rows (ties by index),
  // so that the copies of any point are one range of it.
  static std::vector<int32_t> rowOrder(const PointRows& points) {
    std::vector<int32_t> order(static_cast<std::size_t>(std::max(points.rows, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&points](int32_t a, int32_t b) {
      const double* x = points.row(a);
      const double* y = points.row(b);
      return std::lexicographical_compare(x, x + points.cols, y, y + points.cols) ||
             (std::equal(x, x + points.cols, y) && a < b);
    });
    return order;
  }

  // The reference points that coincide with `point`: a range of byRows_, lowest index first.
  std::pair<std::vector<int32_t>::const_iterator, std::vector<int32_t>::const_iterator> copiesOf(
      const double* point) const {
    const int32_t d = points_.cols;
    return std::equal_range(byRows_.begin(), byRows_.end(), -1,
                            [this, point, d](int32_t a, int32_t b) {
                              const double* x = a < 0 ? point : points_.row(a);
                              const double* y = b < 0 ? point : points_.row(b);
                              return std::lexicographical_compare(x, x + d, y, y + d);
                            });
  }

  PointRows points_;
  NeighborSearch search_;
  std::vector<int32_t> byRows_;
  int32_t k_;
  int32_t largestCopies_ = 0;
  std::unordered_map<int32_t, std::vector<int32_t>> groupLists_;  // by the group's lowest index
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
