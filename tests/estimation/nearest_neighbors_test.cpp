// The neighbour search: the tie rule on a case worked by hand, and every search (brute force
// one query and a block at a time, k-d tree, the probe's choice) against the plain sort on data
// sets with and without ties, duplicates, huge and tiny coordinates, far from the origin.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "estimation/nearest_neighbors.h"
#include "estimation_fixtures.h"

namespace aor {
namespace {

using testing::randomPoints;

std::vector<int32_t> searched(const PointMatrix& points, NeighborSearchKind kind, int32_t p,
                              int32_t k) {
  const NeighborSearch search(points, kind);
  NeighborScratch scratch;
  std::vector<int32_t> neighbors;
  search.nearest(p, k, neighbors, scratch);
  return neighbors;
}

// On a line: from point 0 at 0, points 2, 3 and 5 lie at distance 1 (3 and 5 coincide), 1
// and 4 at distance 2, 6 coincides with point 0.
TEST(NearestNeighbors, TiesGoToTheLowerIndexAndCoincidentPointsComeFirst) {
  PointMatrix line(7, 1);
  line.values = {0, 2, -1, 1, -2, 1, 0};
  const std::vector<std::pair<int32_t, std::vector<int32_t>>> expected{
      {1, {6}},
      {2, {6, 2}},
      {3, {6, 2, 3}},
      {5, {6, 2, 3, 5, 1}},
      {6, {6, 2, 3, 5, 1, 4}},
      {9, {6, 2, 3, 5, 1, 4}},  // at most the n - 1 other points
  };
  for (const auto& [k, neighbors] : expected) {
    SCOPED_TRACE(k);
    EXPECT_EQ(nearestNeighborsPlain(line, 0, k), neighbors);
    for (const NeighborSearchKind kind :
         {NeighborSearchKind::kBruteForce, NeighborSearchKind::kTree}) {
      EXPECT_EQ(searched(line, kind, 0, k), neighbors);
    }
  }
}

PointMatrix scaled(PointMatrix points, int exponent) {
  for (double& x : points.values) {
    x = std::ldexp(x, exponent);
  }
  return points;
}

// Small integers: many equal distances.
PointMatrix grid(int32_t n, int32_t d, uint32_t seed) {
  PointMatrix points = randomPoints(n, d, seed);
  for (double& x : points.values) {
    x = std::floor(x * 4.0);
  }
  return points;
}

// Every point twice, the copies far apart in index.
PointMatrix duplicated(int32_t half, int32_t d, uint32_t seed) {
  const PointMatrix base = randomPoints(half, d, seed);
  PointMatrix points(2 * half, d);
  for (int32_t p = 0; p < 2 * half; ++p) {
    for (int32_t c = 0; c < d; ++c) {
      points.at(p, c) = base.at(p % half, c);
    }
  }
  return points;
}

PointMatrix offset(PointMatrix points, double by) {
  for (double& x : points.values) {
    x += by;
  }
  return points;
}

struct SearchCase {
  std::string name;
  std::function<PointMatrix()> make;
};

TEST(NearestNeighbors, BothSearchesGiveThePlainSortOnManyDataSets) {
  const std::vector<SearchCase> cases{
      {"uniform 300 x 3", [] { return randomPoints(300, 3, 1); }},
      {"uniform 120 x 40", [] { return randomPoints(120, 40, 2); }},
      {"uniform 80 x 1", [] { return randomPoints(80, 1, 3); }},
      {"grid 200 x 2, ties", [] { return grid(200, 2, 4); }},
      {"grid 150 x 5, ties", [] { return grid(150, 5, 5); }},
      {"every point twice", [] { return duplicated(60, 3, 6); }},
      {"coordinates near 1e300", [] { return scaled(randomPoints(100, 4, 7), 1000); }},
      {"coordinates near 1e-300", [] { return scaled(randomPoints(100, 4, 8), -1000); }},
      // Norms far above the distances: the block form's estimates are loose there.
      {"offset by 1e6", [] { return offset(randomPoints(150, 6, 9), 1e6); }},
      {"grid 1000 x 3 offset by 1e3, ties", [] { return offset(grid(1000, 3, 10), 1e3); }},
  };
  for (const SearchCase& searchCase : cases) {
    SCOPED_TRACE(searchCase.name);
    const PointMatrix points = searchCase.make();
    const NeighborSearch brute(points, NeighborSearchKind::kBruteForce);
    const NeighborSearch tree(points, NeighborSearchKind::kTree);
    const NeighborSearch chosen(points, NeighborSearchKind::kChosen, 7);
    NeighborScratch scratch;
    BlockScratch blockScratch;
    std::vector<int32_t> neighbors;
    std::vector<std::vector<int32_t>> blockLists;
    for (const int32_t k : {1, 2, 7, 30, points.rows - 1}) {
      // The block form over blocks of 37 queries (the last one shorter).
      std::vector<std::vector<int32_t>> blocked;
      for (int32_t first = 0; first < points.rows; first += 37) {
        brute.nearestOfBlock(first, std::min(37, points.rows - first), k, blockLists, blockScratch);
        blocked.insert(blocked.end(), blockLists.begin(), blockLists.end());
      }
      for (int32_t p = 0; p < points.rows; ++p) {
        const std::vector<int32_t> plain = nearestNeighborsPlain(points, p, k);
        ASSERT_EQ(plain.size(), static_cast<std::size_t>(std::min(k, points.rows - 1)));
        brute.nearest(p, k, neighbors, scratch);
        ASSERT_EQ(neighbors, plain) << "brute force, k " << k << ", point " << p;
        tree.nearest(p, k, neighbors, scratch);
        ASSERT_EQ(neighbors, plain) << "tree, k " << k << ", point " << p;
        chosen.nearest(p, k, neighbors, scratch);
        ASSERT_EQ(neighbors, plain) << "chosen, k " << k << ", point " << p;
        ASSERT_EQ(blocked[static_cast<std::size_t>(p)], plain)
            << "blocks, k " << k << ", point " << p;
      }
    }
  }
}

// A cluster of 400 coincident points, each with 399 others at the tied distance 0, and three
// copies of the 12 integer points at distance 5 from it, among 40 points far apart: every
// search finds the plain sort's points, and its buffers, reserved for k + 1 entries, never
// grow, however many points lie at the k-th distance.
TEST(NearestNeighbors, ATiedClusterIsSearchedInTheSpaceOfKPoints) {
  const int32_t circle[12][2] = {{5, 0},  {-5, 0},  {0, 5}, {0, -5}, {3, 4},  {-3, 4},
                                 {3, -4}, {-3, -4}, {4, 3}, {-4, 3}, {4, -3}, {-4, -3}};
  PointMatrix points(476, 2);
  for (int32_t p = 0; p < points.rows; ++p) {
    double x = 0.0;
    double y = 0.0;
    if (p % 12 == 5) {  // 40 far points, spread over the indices
      x = 1000.0 + 37.0 * p;
      y = -3.0 * p;
    } else if (p >= 440) {
      x = circle[p % 12][0];
      y = circle[p % 12][1];
    }
    points.at(p, 0) = x;
    points.at(p, 1) = y;
  }
  for (const NeighborSearchKind kind :
       {NeighborSearchKind::kTree, NeighborSearchKind::kChosen, NeighborSearchKind::kBruteForce}) {
    const NeighborSearch search(points, kind, 3);
    for (const int32_t k : {1, 3, 12, 50}) {
      NeighborScratch scratch;
      const auto reserved = static_cast<std::size_t>(k) + 1;
      scratch.best.reserve(reserved);
      scratch.treeIndices.reserve(reserved);
      scratch.treeDistances.reserve(reserved);
      std::vector<int32_t> neighbors;
      neighbors.reserve(reserved);
      for (int32_t p = 0; p < points.rows; ++p) {
        search.nearest(p, k, neighbors, scratch);
        ASSERT_EQ(neighbors, nearestNeighborsPlain(points, p, k))
            << "kind " << static_cast<int>(kind) << ", k " << k << ", point " << p;
      }
      EXPECT_EQ(scratch.best.capacity(), reserved) << "k " << k;
      EXPECT_EQ(scratch.treeIndices.capacity(), reserved) << "k " << k;
      EXPECT_EQ(neighbors.capacity(), reserved) << "k " << k;
    }
  }
}

// The probe takes the tree where it examines few points (2 dimensions) and the brute force where
// it would examine most of them (50 Gaussian dimensions), and the same on every run.
TEST(NearestNeighbors, TheProbeTakesTheTreeInFewDimensionsAndBruteForceInMany) {
  const PointMatrix flat = randomPoints(3000, 2, 31);
  const PointMatrix wide = randomPoints(3000, 50, 32);
  for (int run = 0; run < 2; ++run) {
    const NeighborSearch inFlat(flat, NeighborSearchKind::kChosen, 20);
    EXPECT_EQ(inFlat.kind(), NeighborSearchKind::kTree);
    EXPECT_LT(inFlat.probeShare(), 1.0 / kTreeShareDivisor);
    const NeighborSearch inWide(wide, NeighborSearchKind::kChosen, 20);
    EXPECT_EQ(inWide.kind(), NeighborSearchKind::kBruteForce);
    EXPECT_GT(inWide.probeShare(), 1.0 / kTreeShareDivisor);
  }
}

}  // namespace
}  // namespace aor
