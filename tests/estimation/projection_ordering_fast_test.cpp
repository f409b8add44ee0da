// The ordering stage with several dot products at once against its reference form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "estimation/projection_ordering.h"
#include "estimation_fixtures.h"
#include "random/projections.h"

namespace aor {
namespace {

using testing::randomPoints;

OrderTable orderWith(bool fast, const PointMatrix& points, const ProjectionMatrix& projections,
                     int32_t threads) {
  OrderTable table(projections.rows, points.rows);
  if (fast) {
    orderProjections(table, points, projections, threads);
  } else {
    orderProjectionsPlain(table, points, projections, threads);
  }
  return table;
}

TEST(OrderProjectionsFast, SameTableAsThePlainForm) {
  // Point counts around the 16 points of a block, row counts around the 4 rows of a tile,
  // dimensions from 1 to the program's 100.
  struct Case {
    int32_t points;
    int32_t dimension;
    int32_t rows;
    int32_t threads;
  };
  const Case cases[] = {
      {1, 3, 2, 1},  {15, 4, 3, 2},   {16, 1, 4, 2},     {17, 7, 5, 3},
      {33, 2, 9, 4}, {48, 100, 6, 2}, {500, 100, 13, 3}, {1001, 10, 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " points, dimension " + std::to_string(c.dimension) +
                 ", " + std::to_string(c.rows) + " rows");
    const PointMatrix points =
        randomPoints(c.points, c.dimension, 17U + static_cast<uint32_t>(c.points));
    ProjectionMatrix projections(c.rows, c.dimension);
    fillProjectionsFromSeed(projections, 3U + static_cast<uint32_t>(c.rows));
    EXPECT_EQ(orderWith(true, points, projections, c.threads).values,
              orderWith(false, points, projections, c.threads).values);
  }
}

// Each case in both forms: regrouped in blocks on one thread, read where the points are on
// six (rows below 4 per thread), the rows around the tile of 4 and the points around the
// group of 4 points and the block of 16.
TEST(OrderProjectionsFast, BothFormsGiveThePlainTable) {
  struct Case {
    int32_t points;
    int32_t dimension;
    int32_t rows;
  };
  const Case cases[] = {{3, 2, 4},    {5, 3, 5},    {16, 1, 7},     {19, 7, 8},
                        {64, 100, 9}, {257, 13, 4}, {1003, 100, 6}, {4099, 20, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " points, dimension " + std::to_string(c.dimension) +
                 ", " + std::to_string(c.rows) + " rows");
    ASSERT_TRUE(orderingRegroupsPoints(c.rows, 1));
    ASSERT_FALSE(orderingRegroupsPoints(c.rows, 6));
    const PointMatrix points =
        randomPoints(c.points, c.dimension, 29U + static_cast<uint32_t>(c.points));
    ProjectionMatrix projections(c.rows, c.dimension);
    fillProjectionsFromSeed(projections, 5U + static_cast<uint32_t>(c.rows));
    const OrderTable plain = orderWith(false, points, projections, 2);
    EXPECT_EQ(orderWith(true, points, projections, 1).values, plain.values);
    EXPECT_EQ(orderWith(true, points, projections, 6).values, plain.values);
  }
  // Ties, NaN and values that only the sequential order of each sum gives, in the form
  // without the regrouping.
  PointMatrix points = randomPoints(41, 3, 9);
  std::copy(points.row(1), points.row(2), points.row(22));
  points.at(7, 1) = std::numeric_limits<double>::quiet_NaN();
  for (int32_t p = 30; p < 36; ++p) {
    points.at(p, 0) = 1e16;
    points.at(p, 1) = 1.0 + 0x1.0p-27 * (p - 30);
    points.at(p, 2) = -1e16;
  }
  ProjectionMatrix projections(3, 3);
  fillProjectionsFromSeed(projections, 6);
  std::fill(projections.row(0), projections.row(1), 1.0);
  EXPECT_EQ(orderWith(true, points, projections, 4).values,
            orderWith(false, points, projections, 1).values);
}

TEST(OrderProjectionsFast, TiesNaNAndCancellationOrderAsInThePlainForm) {
  // Duplicated points give exactly equal values (ties left to the sort), NaN goes last, and
  // coordinates that cancel only in sequential order give values that any reordering or
  // fused multiply-add of the dot product would change.
  PointMatrix points = randomPoints(70, 5, 8);
  for (int32_t p : {3, 20, 21, 40, 64}) {
    std::copy(points.row(1), points.row(2), points.row(p));
  }
  points.at(10, 2) = std::numeric_limits<double>::quiet_NaN();
  points.at(50, 0) = std::numeric_limits<double>::quiet_NaN();
  for (int32_t p = 30; p < 36; ++p) {
    points.at(p, 0) = 1e16;
    points.at(p, 1) = 1.0 + 0x1.0p-27 * (p - 30);
    points.at(p, 2) = -1e16;
  }
  ProjectionMatrix projections(9, 5);
  fillProjectionsFromSeed(projections, 4);
  for (int32_t i = 0; i < 3; ++i) {
    std::fill(projections.row(i), projections.row(i + 1), 1.0);
  }
  const OrderTable fast = orderWith(true, points, projections, 2);
  EXPECT_EQ(fast.values, orderWith(false, points, projections, 2).values);
  for (int32_t i = 0; i < fast.rows; ++i) {
    const int32_t* row = fast.row(i);
    EXPECT_TRUE((row[68] == 10 && row[69] == 50) || (row[68] == 50 && row[69] == 10)) << i;
  }
}

TEST(OrderProjectionsFast, EqualValuesWithoutNaNOrderAsInThePlainForm) {
  // Rows whose values are all distinct take the fast sort; rows with two equal values (no NaN
  // to give them away) must be ordered as std::sort orders them. Infinite and huge values
  // of both signs check the keys at the ends of the range.
  struct Case {
    const char* name;
    std::vector<int32_t> copiesOfPoint1;
  };
  const Case cases[] = {
      {"all values distinct", {}},
      {"one pair of equal values", {250}},
      {"many equal values", {7, 90, 91, 300, 301, 302, 498}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointMatrix points = randomPoints(500, 6, 12);
    for (int32_t p : c.copiesOfPoint1) {
      std::copy(points.row(1), points.row(2), points.row(p));
    }
    points.at(5, 0) = std::numeric_limits<double>::infinity();
    points.at(6, 0) = -std::numeric_limits<double>::infinity();
    points.at(8, 3) = 1e300;
    points.at(9, 3) = -1e300;
    ProjectionMatrix projections(6, 6);
    fillProjectionsFromSeed(projections, 21);
    EXPECT_EQ(orderWith(true, points, projections, 2).values,
              orderWith(false, points, projections, 2).values);
  }
}

}  // namespace
}  // namespace aor
