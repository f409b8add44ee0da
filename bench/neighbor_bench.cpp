// The weighted method's two exact neighbour searches side by side, on one thread: the brute
// force (every point, distances given up at the k-th best) and the k-d tree (nanoflann, with
// its candidates checked by the same distances), each with its build, on Gaussian points and
// on points near a plane (intrinsic dimension 2) in the same dimension.
//
//   neighbor-bench [POINTS [K [QUERIES]]]   (defaults 10000 20 1000)
//
// For each dimension of a fixed list, the seconds per 1000 queries of each search (checked to
// find the same points: the tree for every query, the brute force's block form, on the first
// QUERIES points, for the first 100), the tree's build, brute / tree (one query at a time), and
// the probe of kChosen: its examined share of n per query, its seconds with the build, and its
// choice.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "estimation/nearest_neighbors.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gaussian points, or points of a random plane with small Gaussian noise.
aor::PointMatrix makePoints(int32_t n, int32_t d, bool planar, uint32_t seed) {
  aor::PointMatrix points(n, d);
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<double> basis(2 * static_cast<std::size_t>(d));
  for (double& x : basis) {
    x = normal(engine);
  }
  for (int32_t p = 0; p < n; ++p) {
    const double u = normal(engine);
    const double v = normal(engine);
    for (int32_t c = 0; c < d; ++c) {
      const double noise = normal(engine);
      points.at(p, c) =
          planar ? u * basis[static_cast<std::size_t>(c)] +
                       v * basis[static_cast<std::size_t>(d) + static_cast<std::size_t>(c)] +
                       0.01 * noise
                 : noise;
    }
  }
  return points;
}

struct Timing {
  double build = 0.0;
  double perThousand = 0.0;
  double probeShare = 0.0;
  bool treeChosen = false;
};

Timing timeSearch(const aor::PointMatrix& points, aor::NeighborSearchKind kind, int32_t k,
                  int32_t queries, std::vector<std::vector<int32_t>>& found) {
  Timing timing;
  auto start = std::chrono::steady_clock::now();
  const aor::NeighborSearch search(points, kind, k);
  timing.build = seconds(start);
  timing.probeShare = search.probeShare();
  timing.treeChosen = search.kind() == aor::NeighborSearchKind::kTree;
  aor::NeighborScratch scratch;
  found.assign(static_cast<std::size_t>(queries), {});
  const int32_t stride = points.rows / queries;
  start = std::chrono::steady_clock::now();
  for (int32_t q = 0; q < queries; ++q) {
    search.nearest(q * stride, k, found[static_cast<std::size_t>(q)], scratch);
  }
  timing.perThousand = seconds(start) * 1000.0 / queries;
  return timing;
}

// The brute force's block form on the first `queries` points, in blocks of kQueryBlock.
double timeBlocks(const aor::PointMatrix& points, int32_t k, int32_t queries,
                  std::vector<std::vector<int32_t>>& found) {
  const aor::NeighborSearch search(points, aor::NeighborSearchKind::kBruteForce, k);
  aor::BlockScratch scratch;
  std::vector<std::vector<int32_t>> lists;
  found.clear();
  const auto start = std::chrono::steady_clock::now();
  for (int32_t first = 0; first < queries; first += aor::kQueryBlock) {
    search.nearestOfBlock(first, std::min(aor::kQueryBlock, queries - first), k, lists, scratch);
    found.insert(found.end(), lists.begin(), lists.end());
  }
  return seconds(start) * 1000.0 / queries;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t k = argc > 2 ? std::atoi(argv[2]) : 20;
  const int32_t queries = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (n < 3 || k < 1 || k >= n || queries < 1 || queries > n) {
    std::fprintf(stderr, "usage: neighbor-bench [POINTS [K [QUERIES]]]\n");
    return 2;
  }
  std::printf("%d points, k = %d, %d queries; seconds per 1000 queries (tree build)\n", n, k,
              queries);
  std::printf("%-9s %5s %12s %12s %12s %10s %8s %8s %7s %s\n", "data", "d", "brute", "blocks",
              "tree", "build", "ratio", "probe", "seconds", "choice");
  for (const bool planar : {false, true}) {
    for (const int32_t d : {2, 3, 5, 8, 12, 16, 24, 32, 50, 100}) {
      const aor::PointMatrix points = makePoints(n, d, planar, 7);
      std::vector<std::vector<int32_t>> brute;
      std::vector<std::vector<int32_t>> tree;
      const Timing b = timeSearch(points, aor::NeighborSearchKind::kBruteForce, k, queries, brute);
      const Timing t = timeSearch(points, aor::NeighborSearchKind::kTree, k, queries, tree);
      std::vector<std::vector<int32_t>> chosen;
      const Timing c = timeSearch(points, aor::NeighborSearchKind::kChosen, k, 1, chosen);
      if (brute != tree) {
        std::fprintf(stderr, "the searches differ at d = %d\n", d);
        return 1;
      }
      // The block form against the one-query form on the first points.
      std::vector<std::vector<int32_t>> blocked;
      const double blocks = timeBlocks(points, k, queries, blocked);
      const aor::NeighborSearch reference(points, aor::NeighborSearchKind::kBruteForce, k);
      aor::NeighborScratch scratch;
      std::vector<int32_t> one;
      bool same = true;
      for (int32_t p = 0; p < std::min(queries, 100); ++p) {
        reference.nearest(p, k, one, scratch);
        same = same && one == blocked[static_cast<std::size_t>(p)];
      }
      if (!same) {
        std::fprintf(stderr, "the block form differs at d = %d\n", d);
        return 1;
      }
      std::printf("%-9s %5d %12.4f %12.4f %12.4f %10.4f %8.2f %8.3f %7.4f %s\n",
                  planar ? "planar" : "gaussian", d, b.perThousand, blocks, t.perThousand, t.build,
                  b.perThousand / t.perThousand, c.probeShare, c.build,
                  c.treeChosen ? "tree" : "brute");
    }
  }
  return 0;
}
