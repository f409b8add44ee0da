// The work arrays through which the stages hand their results to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/run_parameters.h"

namespace aor {

// A row-major two-dimensional array: entry [r][c] directly follows [r][c - 1], and
// every row has exactly `cols` entries. One contiguous block.
template <class T>
struct Grid {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<T> values;

  Grid() = default;
  Grid(int32_t rowCount, int32_t colCount)
      : rows(rowCount),
        cols(colCount),
        values(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount)) {}

  T* row(int32_t r) { return values.data() + offset(r); }
  const T* row(int32_t r) const { return values.data() + offset(r); }
  T& at(int32_t r, int32_t c) { return row(r)[c]; }
  const T& at(int32_t r, int32_t c) const { return row(r)[c]; }

 private:
  std::size_t offset(int32_t r) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
  }
};

// Row p holds the coordinates of point p.
using PointMatrix = Grid<double>;
// A read-only view of point rows that another owner holds (a PointMatrix, or a caller's
// buffer): row p is the `cols` coordinates from data + p * cols. The stages read the points
// through it, so that a buffer need not be copied into a PointMatrix to be scored.
struct PointRows {
  const double* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;

  PointRows() = default;
  PointRows(const double* values, int32_t rowCount, int32_t colCount)
      : data(values), rows(rowCount), cols(colCount) {}
  // Implicit, so that every caller that holds a PointMatrix passes it as before.
  PointRows(const PointMatrix& points)  // NOLINT(google-explicit-constructor)
      : data(points.values.data()), rows(points.rows), cols(points.cols) {}

  const double* row(int32_t r) const {
    return data + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
  }
};
// Row i is projection vector i.
using ProjectionMatrix = Grid<double>;
// Row i lists every point index once, in ascending order of projection on vector i.
using OrderTable = Grid<int32_t>;
// Row g holds group g's mean of squared sketch sums for every point.
using GroupMeans = Grid<double>;
// One double per point (entry p belongs to point p).
using FirstMomentSums = std::vector<double>;
using SketchSums = std::vector<double>;
// Per point the second moment of a method's result, however it was formed: the sketch's
// median of group means, the pairs method's count or the exact mean. The same array as
// SketchSums, named for what it holds in every method rather than for the sketch.
using SecondMoments = std::vector<double>;
// {point, score} records: point order after the scores, ascending score after the ranking.
using ScoreList = std::vector<IndexedValue>;

// Two vectors of random signs (+1 or -1), one entry per point.
struct SignVectors {
  std::vector<int32_t> a;
  std::vector<int32_t> b;

  SignVectors() = default;
  explicit SignVectors(int32_t pointCount)
      : a(static_cast<std::size_t>(pointCount)), b(static_cast<std::size_t>(pointCount)) {}
};

}  // namespace aor
