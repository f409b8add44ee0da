#include "estimation/nearest_neighbors.h"

// The block products of the brute force run on the thread that searches the block.
#define EIGEN_DONT_PARALLELIZE

#include <Eigen/Core>
#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace aor {

namespace {

// Data whose largest coordinate lies in this range is searched as it is.
constexpr int kLargestExponent = 400;

// The squared distance of two rows, summed in coordinate order: the one distance of both
// searches and of the plain form.
double squaredDistance(const double* x, const double* y, int32_t d) {
  double sum = 0.0;
  for (int32_t c = 0; c < d; ++c) {
    const double difference = x[c] - y[c];
    sum += difference * difference;
  }
  return sum;
}

bool closer(const std::pair<double, int32_t>& x, const std::pair<double, int32_t>& y) {
  return x.first < y.first || (x.first == y.first && x.second < y.second);
}

// The exponent e with which data * 2^e has its largest coordinate in [1/2, 1), or 0 when the
// data can be searched as it is.
int scaleExponent(const PointRows& points) {
  const std::size_t count =
      static_cast<std::size_t>(points.rows) * static_cast<std::size_t>(points.cols);
  double largest = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    largest = std::max(largest, std::fabs(points.data[k]));
  }
  if (largest == 0.0 || (largest >= std::ldexp(1.0, -kLargestExponent) &&
                         largest <= std::ldexp(1.0, kLargestExponent))) {
    return 0;
  }
  int exponent = 0;
  std::frexp(largest, &exponent);
  return -exponent;
}

// nanoflann's view of the points.
struct RowsAdaptor {
  const PointRows* rows;

  std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(rows->rows); }
  double kdtree_get_pt(std::size_t index, std::size_t dimension) const {
    return rows->row(static_cast<int32_t>(index))[dimension];
  }
  template <class Box>
  bool kdtree_get_bbox(Box& /*box*/) const {
    return false;  // computed by the tree
  }
};

// The tree's distance: squaredDistance itself, which counts the points it examines while the
// probe runs (on the constructing thread alone; null otherwise, when queries run concurrently).
struct CountingL2 {
  using ElementType = double;
  using DistanceType = double;

  const RowsAdaptor& source;
  std::size_t* examined = nullptr;

  explicit CountingL2(const RowsAdaptor& rows) : source(rows) {}

  double evalMetric(const double* a, uint32_t b, std::size_t size) const {
    if (examined != nullptr) {
      ++*examined;
    }
    return squaredDistance(a, source.rows->row(static_cast<int32_t>(b)),
                           static_cast<int32_t>(size));
  }
  template <class U, class V>
  double accum_dist(const U a, const V b, std::size_t /*dimension*/) const {
    return (a - b) * (a - b);
  }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<CountingL2, RowsAdaptor, -1, uint32_t>;

// The k nearest of the tree's search, cut short once `examined` passes `budget`: every branch
// is then pruned (a worst distance below 0).
class BudgetedResults {
 public:
  BudgetedResults(std::size_t capacity, const std::size_t& examined, std::size_t budget)
      : inner_(capacity), examined_(examined), budget_(budget) {}
  void init(uint32_t* indices, double* distances) { inner_.init(indices, distances); }
  std::size_t size() const { return inner_.size(); }
  bool full() const { return inner_.full(); }
  bool addPoint(double distance, uint32_t index) { return inner_.addPoint(distance, index); }
  double worstDist() const { return examined_ > budget_ ? -1.0 : inner_.worstDist(); }

 private:
  nanoflann::KNNResultSet<double, uint32_t> inner_;
  const std::size_t& examined_;
  std::size_t budget_;
};

// The tree's radius search as p's nearest other points: every point the tree offers within
// the radius, and within `bound`, competes for the `wanted` places of `best` in (distance,
// index) order, so the result is that of sorting them all while `best` never holds more than
// `wanted` entries, however many points lie at the tied distance. `best` is reserved before
// the team starts: nothing is allocated here.
class NearestWithinBound {
 public:
  NearestWithinBound(std::vector<std::pair<double, int32_t>>& best, std::size_t wanted, int32_t p,
                     double bound, double radius)
      : best_(best), wanted_(wanted), p_(p), bound_(bound), radius_(radius) {}
  std::size_t size() const { return best_.size(); }
  bool full() const { return true; }
  double worstDist() const { return radius_; }
  bool addPoint(double distance, uint32_t index) {
    const auto q = static_cast<int32_t>(index);
    if (q == p_ || distance > bound_) {
      return true;
    }
    const std::pair<double, int32_t> entry{distance, q};
    if (best_.size() == wanted_) {
      if (!closer(entry, best_.back())) {
        return true;
      }
      best_.pop_back();
    }
    best_.insert(std::upper_bound(best_.begin(), best_.end(), entry, closer), entry);
    return true;  // go on: a point at the tied distance with a lower index may come later
  }

 private:
  std::vector<std::pair<double, int32_t>>& best_;
  std::size_t wanted_;
  int32_t p_;
  double bound_;
  double radius_;
};

// Points per leaf of the tree (nanoflann's default).
constexpr std::size_t kLeafSize = 10;

// The tree's nodes in nanoflann's pool: 48 bytes each (40 rounded up to its 16-byte words), in
// blocks of 8 KiB. A leaf holds at most kLeafSize points but may hold far fewer: on Gaussian,
// uniform, gridded and tied data the nodes take 13.6 to 14.6 bytes a point (0.29 n nodes),
// within the 4 n / kLeafSize nodes counted here.
constexpr std::size_t kNodeBytes = 48;
constexpr std::size_t kPoolBlockBytes = 8192;

ByteCount treeNodeBytes(ByteCount pointCount) {
  return (4 * pointCount / kLeafSize + 1) * kNodeBytes;
}

// nanoflann's pool writes a line of its own to standard error before it throws std::bad_alloc.
// So the memory of the build, its index array and the pool's blocks for the nodes counted, is
// first taken here, on the calling thread, and given back: memory that runs out ends the
// build with std::bad_alloc alone, before nanoflann allocates anything.
void takeAndReturnTreeMemory(int32_t pointCount) {
  const auto n = static_cast<std::size_t>(std::max(pointCount, 0));
  const auto blocks = static_cast<std::size_t>(treeNodeBytes(n) / kPoolBlockBytes + 1);
  std::vector<std::unique_ptr<char[]>> held;
  held.reserve(blocks + 1);
  held.push_back(std::make_unique_for_overwrite<char[]>(n * sizeof(uint32_t)));
  for (std::size_t b = 0; b < blocks; ++b) {
    held.push_back(std::make_unique_for_overwrite<char[]>(kPoolBlockBytes));
  }
}

// The tree prunes a branch by a bound on its distance that it sums in its own order: its radius
// search is widened by this factor, far beyond the rounding of any sum of squares, and its
// candidates (whose distances are squaredDistance's) are then cut at the bound itself.
constexpr double kRadiusMargin = 1.0 + 0x1p-20;

}  // namespace

struct NeighborSearch::Tree {
  RowsAdaptor adaptor;
  KdTree index;  // its `distance.examined` is set during the probe alone

  Tree(const PointRows* rows, int32_t dimension)
      : adaptor{rows},
        index(static_cast<std::size_t>(dimension), adaptor,
              nanoflann::KDTreeSingleIndexAdaptorParams(
                  kLeafSize, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {}
};

std::vector<int32_t> nearestNeighborsPlain(const PointRows& points, int32_t p, int32_t k) {
  std::vector<std::pair<long double, int32_t>> all;
  for (int32_t q = 0; q < points.rows; ++q) {
    if (q == p) {
      continue;
    }
    long double sum = 0.0L;
    for (int32_t c = 0; c < points.cols; ++c) {
      const long double difference =
          static_cast<long double>(points.row(p)[c]) - static_cast<long double>(points.row(q)[c]);
      sum += difference * difference;
    }
    all.emplace_back(sum, q);
  }
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
    return x.first < y.first || (x.first == y.first && x.second < y.second);
  });
  all.resize(std::min(all.size(), static_cast<std::size_t>(std::max(k, 0))));
  std::vector<int32_t> indices;
  indices.reserve(all.size());
  for (const auto& [distance, q] : all) {
    indices.push_back(q);
  }
  return indices;
}

NeighborSearch::NeighborSearch(const PointRows& points, NeighborSearchKind kind, int32_t k)
    : view_(points), kind_(kind) {
  exponent_ = scaleExponent(points);
  if (const int exponent = exponent_; exponent != 0) {
    const std::size_t count =
        static_cast<std::size_t>(points.rows) * static_cast<std::size_t>(points.cols);
    scaled_.resize(count);
    for (std::size_t at = 0; at < count; ++at) {
      scaled_[at] = std::ldexp(points.data[at], exponent);
    }
    view_ = PointRows(scaled_.data(), points.rows, points.cols);
  }
  if (kind_ != NeighborSearchKind::kBruteForce && points.rows > 0) {
    tree_ = std::make_unique<Tree>(&view_, points.cols);
    takeAndReturnTreeMemory(points.rows);
    tree_->index.buildIndex();
  }
  if (kind_ == NeighborSearchKind::kChosen) {
    kind_ = probeTree(k) ? NeighborSearchKind::kTree : NeighborSearchKind::kBruteForce;
    if (kind_ == NeighborSearchKind::kBruteForce) {
      tree_.reset();
    }
  }
  if (kind_ == NeighborSearchKind::kBruteForce) {
    norms_.resize(static_cast<std::size_t>(view_.rows));
    for (int32_t p = 0; p < view_.rows; ++p) {
      const double* row = view_.row(p);
      double sum = 0.0;
      for (int32_t c = 0; c < view_.cols; ++c) {
        sum += row[c] * row[c];
      }
      norms_[static_cast<std::size_t>(p)] = sum;
    }
  }
}

bool NeighborSearch::probeTree(int32_t k) {
  const int32_t n = view_.rows;
  if (n < 2 * kProbeQueries) {
    return true;  // small: either is quick
  }
  const auto un = static_cast<std::size_t>(n);
  const std::size_t budget = un / kProbeBudgetDivisor;
  const auto asked = static_cast<std::size_t>(std::clamp(k, 1, n - 1)) + 1;
  std::vector<uint32_t> indices(asked);
  std::vector<double> distances(asked);
  std::size_t total = 0;
  for (int32_t q = 0; q < kProbeQueries; ++q) {
    std::size_t examined = 0;
    tree_->index.distance.examined = &examined;
    BudgetedResults results(asked, examined, budget);
    results.init(indices.data(), distances.data());
    tree_->index.findNeighbors(results, view_.row(q * (n / kProbeQueries)),
                               nanoflann::SearchParams());
    total += examined;
  }
  tree_->index.distance.examined = nullptr;
  probeShare_ = static_cast<double>(total) / (kProbeQueries * static_cast<double>(un));
  return total * kTreeShareDivisor <= static_cast<std::size_t>(kProbeQueries) * un;
}

NeighborSearch::~NeighborSearch() = default;

void NeighborSearch::nearest(int32_t p, int32_t k, std::vector<int32_t>& neighbors,
                             NeighborScratch& scratch) const {
  nearestAround(view_.row(p), p, k, neighbors, scratch);
}

void NeighborSearch::nearestTo(const double* point, int32_t skip, int32_t k,
                               std::vector<int32_t>& neighbors, NeighborScratch& scratch) const {
  if (exponent_ == 0) {
    nearestAround(point, skip, k, neighbors, scratch);
    return;
  }
  const auto d = static_cast<std::size_t>(view_.cols);
  scratch.scaledPoint.resize(d);
  for (std::size_t c = 0; c < d; ++c) {
    scratch.scaledPoint[c] = std::ldexp(point[c], exponent_);
  }
  nearestAround(scratch.scaledPoint.data(), skip, k, neighbors, scratch);
}

void NeighborSearch::nearestAround(const double* origin, int32_t p, int32_t k,
                                   std::vector<int32_t>& neighbors,
                                   NeighborScratch& scratch) const {
  const int32_t n = view_.rows;
  const int32_t d = view_.cols;
  const int32_t others = p >= 0 && p < n ? n - 1 : n;
  const auto wanted = static_cast<std::size_t>(std::clamp(k, 0, std::max(others, 0)));
  std::vector<std::pair<double, int32_t>>& best = scratch.best;
  best.clear();
  neighbors.clear();
  if (wanted == 0) {
    return;
  }
  if (kind_ == NeighborSearchKind::kBruteForce || !tree_) {
    // `best` in (distance, index) order. Candidates come in index order, so one at the same
    // distance as the k-th best comes after it and is left out.
    for (int32_t q = 0; q < n; ++q) {
      if (q == p) {
        continue;
      }
      const double* other = view_.row(q);
      if (best.size() < wanted) {
        const std::pair<double, int32_t> entry{squaredDistance(origin, other, d), q};
        best.insert(std::upper_bound(best.begin(), best.end(), entry, closer), entry);
        continue;
      }
      const double worst = best.back().first;
      double sum = 0.0;
      int32_t c = 0;
      while (c < d && sum < worst) {
        const int32_t stop = std::min(d, c + 8);
        for (; c < stop; ++c) {
          const double difference = origin[c] - other[c];
          sum += difference * difference;
        }
      }
      if (c == d && sum < worst) {
        best.pop_back();
        const std::pair<double, int32_t> entry{sum, q};
        best.insert(std::upper_bound(best.begin(), best.end(), entry, closer), entry);
      }
    }
  } else {
    // The tree's k + 1 nearest (p itself among them, or coinciding points beyond k) bound the
    // k-th distance from above; the points within that bound are then ranked by squaredDistance
    // and index, of which the first k are kept as they come.
    const std::size_t asked = std::min(wanted + 1, static_cast<std::size_t>(n));
    scratch.treeIndices.resize(asked);
    scratch.treeDistances.resize(asked);
    const std::size_t found = tree_->index.knnSearch(origin, asked, scratch.treeIndices.data(),
                                                     scratch.treeDistances.data());
    // The tree's distances are squaredDistance's (CountingL2); its box bounds are not.
    double bound = 0.0;
    for (std::size_t r = 0; r < found; ++r) {
      if (static_cast<int32_t>(scratch.treeIndices[r]) != p) {
        bound = std::max(bound, scratch.treeDistances[r]);
      }
    }
    const double radius =
        std::max(bound * kRadiusMargin, std::numeric_limits<double>::denorm_min());
    NearestWithinBound results(best, wanted, p, bound, radius);
    tree_->index.findNeighbors(results, origin, nanoflann::SearchParams());
  }
  for (const auto& entry : best) {
    neighbors.push_back(entry.second);
  }
}

void NeighborSearch::nearestOfBlock(int32_t first, int32_t count, int32_t k,
                                    std::vector<std::vector<int32_t>>& lists,
                                    BlockScratch& scratch) const {
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const int32_t n = view_.rows;
  const int32_t d = view_.cols;
  const auto wanted = static_cast<std::size_t>(std::clamp(k, 0, std::max(n - 1, 0)));
  lists.resize(static_cast<std::size_t>(count));
  scratch.best.resize(static_cast<std::size_t>(count));
  for (auto& best : scratch.best) {
    best.clear();
  }
  if (wanted == 0 || count == 0) {
    for (auto& list : lists) {
      list.clear();
    }
    return;
  }
  if (norms_.empty()) {
    throw std::logic_error("nearestOfBlock needs the brute-force search");
  }
  // |x - y|^2 ~ |x|^2 + |y|^2 - 2 <x, y>, from one product per block of candidates, is within
  // slack (|x|^2 + |y|^2) of the exact squaredDistance (both sums of d rounded terms, the
  // product in any order): a candidate whose estimate less that lies above the k-th best
  // exact distance cannot enter, every other one is checked by squaredDistance itself.
  const double slack = 8.0 * (d + 2.0) * 0x1p-53;
  constexpr double kAbsoluteSlack = 0x1p-1000;  // the rounding of subnormal terms
  const Eigen::Map<const RowMajor> queries(view_.row(first), count, d);
  for (int32_t c0 = 0; c0 < n; c0 += kCandidateBlock) {
    const int32_t width = std::min(kCandidateBlock, n - c0);
    const Eigen::Map<const RowMajor> candidates(view_.row(c0), width, d);
    scratch.products.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
    Eigen::Map<Eigen::MatrixXd> products(scratch.products.data(), count, width);
    products.noalias() = queries * candidates.transpose();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t p = first + i;
      const double* origin = view_.row(p);
      const double own = norms_[static_cast<std::size_t>(p)];
      std::vector<std::pair<double, int32_t>>& best = scratch.best[static_cast<std::size_t>(i)];
      for (int32_t j = 0; j < width; ++j) {
        const int32_t q = c0 + j;
        if (q == p) {
          continue;
        }
        const double other = norms_[static_cast<std::size_t>(q)];
        if (best.size() == wanted) {
          const double estimate = own + other - 2.0 * products(i, j);
          if (estimate - slack * (own + other) - kAbsoluteSlack > best.back().first) {
            continue;
          }
        }
        const std::pair<double, int32_t> entry{squaredDistance(origin, view_.row(q), d), q};
        if (best.size() < wanted) {
          best.insert(std::upper_bound(best.begin(), best.end(), entry, closer), entry);
        } else if (closer(entry, best.back())) {
          best.pop_back();
          best.insert(std::upper_bound(best.begin(), best.end(), entry, closer), entry);
        }
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    std::vector<int32_t>& list = lists[static_cast<std::size_t>(i)];
    list.clear();
    for (const auto& entry : scratch.best[static_cast<std::size_t>(i)]) {
      list.push_back(entry.second);
    }
  }
}

uint64_t neighborSearchBytes(const RunShape& shape) {
  const ByteCount n = static_cast<uint32_t>(std::max(shape.pointCount, 1));
  const ByteCount d = static_cast<uint32_t>(std::max(shape.dimension, 0));
  // The scaled copy; the tree's index array, its nodes and the bounding boxes.
  const ByteCount tree = n * sizeof(uint32_t) + treeNodeBytes(n) + d * 16;
  return saturatedBytes(n * d * sizeof(double) + tree);
}

uint64_t neighborScratchBytes(int32_t neighborCount) {
  const ByteCount k = static_cast<uint32_t>(std::max(neighborCount, 0)) + 1;
  // The best list (which holds k entries whatever the ties at the k-th distance), the tree's
  // k + 1 results and the point's list.
  return saturatedBytes(k * (sizeof(std::pair<double, int32_t>) + sizeof(uint32_t) +
                             sizeof(double) + sizeof(int32_t)));
}

}  // namespace aor
