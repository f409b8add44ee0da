// Points that coincide with another: found by sorting, compared as numbers, listed in part.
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

}  // namespace
}  // namespace aor
