// Points that coincide with another: found by hashing (and by sorting, the plain form),
// compared as numbers, listed in part.
#include "io/coincident_points.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace aor {
namespace {

struct CoincidentCase {
  const char* name;
  int32_t cols;
  std::vector<double> values;  // row-major
  int64_t count;
  std::vector<int32_t> listed;  // 0-based
  const char* message;          // empty when none coincide
};

const CoincidentCase kCases[] = {
    {"no duplicates", 2, {1, 2, 1, 3, 2, 1, 3, 1}, 0, {}, ""},
    // Equal in the first coordinate only, or permuted coordinates: not the same point.
    {"pair",
     2,
     {1, 2, 5, 5, 2, 1, 1, 2},
     2,
     {0, 3},
     "2 points coincide with another point (points 1, 4); their angles are undefined and their "
     "scores arbitrary"},
    {"triple among others",
     3,
     {0, 0, 1, 7, 8, 9, 7, 8, 9, 0, 1, 0, 7, 8, 9},
     3,
     {1, 2, 4},
     "3 points coincide with another point (points 2, 3, 5); their angles are undefined and "
     "their scores arbitrary"},
    {"negative zero equals zero",
     2,
     {-0.0, 1, 0.0, 1, 1, 1},
     2,
     {0, 1},
     "2 points coincide with another point (points 1, 2); their angles are undefined and their "
     "scores arbitrary"},
    {"two pairs and the list cut",
     1,
     {4, 1, 4, 2, 1, 2, 3, 5, 6, 3, 9},
     8,
     {0, 1, 2, 3, 4},
     "8 points coincide with another point (points 1, 2, 3, 4, 5, ...); their angles are "
     "undefined and their scores arbitrary"},
};

void PrintTo(const CoincidentCase& c, std::ostream* out) {
  *out << c.name;
}

class CoincidentPointsCase : public ::testing::TestWithParam<CoincidentCase> {};

TEST_P(CoincidentPointsCase, CountsAndListsThePoints) {
  const CoincidentCase& c = GetParam();
  PointMatrix points(static_cast<int32_t>(c.values.size()) / c.cols, c.cols);
  points.values = c.values;
  const CoincidentPoints found = findCoincidentPoints(points);
  EXPECT_EQ(found.count, c.count);
  EXPECT_EQ(found.listed, c.listed);
  if (c.count > 0) {
    EXPECT_EQ(describeCoincidentPoints(found), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoincidentPointsCase, ::testing::ValuesIn(kCases),
                         [](const auto& item) { return testing::testNameFrom(item.param.name); });

// Hashes that make rows collide: all rows, or rows with the same first coordinate.
uint64_t sameHashForAll(const double* /*row*/, int32_t /*cols*/) {
  return 7;
}
uint64_t firstCoordinateHash(const double* row, int32_t /*cols*/) {
  return row[0] < 0.5 ? 1 : 2;
}

// The hashed search against the sorting one, on the cases above and on many small-valued
// points (repeats, rows equal but for one coordinate, -0.0 beside 0.0), for every hash that
// makes distinct rows collide and on several threads: the same count and list.
TEST(CoincidentPoints, HashedSearchFindsWhatTheSortFinds) {
  std::vector<PointMatrix> sets;
  for (const CoincidentCase& c : kCases) {
    PointMatrix points(static_cast<int32_t>(c.values.size()) / c.cols, c.cols);
    points.values = c.values;
    sets.push_back(points);
  }
  PointMatrix many(3000, 7);
  uint32_t state = 12345;
  for (double& value : many.values) {
    state = state * 1103515245U + 12345U;
    const uint32_t draw = (state >> 16U) % 7U;
    value = draw == 6 ? -0.0 : static_cast<double>(draw % 3);
  }
  sets.push_back(many);
  PointMatrix distinct(500, 2);
  for (int32_t p = 0; p < distinct.rows; ++p) {
    distinct.at(p, 0) = p % 2;
    distinct.at(p, 1) = p;
  }
  sets.push_back(distinct);
  for (const PointMatrix& points : sets) {
    const CoincidentPoints expected = findCoincidentPointsPlain(points, 40);
    for (const RowHash hash : {&coordinateHash, &sameHashForAll, &firstCoordinateHash}) {
      for (const int32_t threads : {1, 4}) {
        const CoincidentPoints found = findCoincidentPoints(points, 40, threads, hash);
        EXPECT_EQ(found.count, expected.count) << points.rows << " points";
        EXPECT_EQ(found.listed, expected.listed) << points.rows << " points";
      }
    }
  }
  EXPECT_EQ(findCoincidentPointsPlain(distinct).count, 0);
  EXPECT_GT(findCoincidentPointsPlain(many).count, 1000);
  EXPECT_LT(findCoincidentPointsPlain(many).count, 3000);
}

}  // namespace
}  // namespace aor
