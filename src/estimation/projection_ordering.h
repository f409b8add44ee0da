// First parallel stage: the ordering of all points along every projection vector.
#pragma once

#include <cstdint>

#include "driver/work_arrays.h"

namespace aor {

// Sum over c = 0..dimension-1, in this order, of projection[c] * point[c]; every product
// and every partial sum is rounded to double before the next step (no fused multiply-add,
// no reordering), so equal points always project to equal values.
double dotProduct(const double* projection, const double* point, int32_t dimension);

// The factor, a power of two 2^-k, by which the ordering multiplies every coordinate before
// it projects the points: the largest (k = 0: 1.0) for which no product and no partial sum
// of any projected value can overflow. It is 1.0 unless the largest |coordinate| times the
// largest sum of |v_c| of a vector exceeds DBL_MAX / 4, so ordinary data are projected as
// they are, to the bit. Scaling by a power of two is exact (short of the subnormals) and
// scales every projected value alike, so the orderings are those of the unscaled values
// wherever these are finite.
double projectionScale(const PointRows& points, const ProjectionMatrix& projections);

// Fills row i of `orderTable` (projections.rows x points.rows) with the point indices in
// ascending order of their projection on vector i: the records {j, dotProduct(vector i,
// s * point j)} with s = projectionScale (1.0 for ordinary data) appended in point order and
// sorted with std::sort and lessByValueNanLast (driver/run_parameters.h).
// Rows are spread over a team of `threadCount` threads; each row depends only on its vector
// and the points, so the table is the same for any team size.
//
// The dot products of several points advance together, one lane per point, each lane with
// its own strictly sequential sum, so every projected value is bit for bit dotProduct's.
// With few rows for the team (orderingRegroupsPoints false) the points are read where they
// are instead: the team shares each tile's dot products over ranges of points, lanes across
// the vectors of a tile, then sorts one row per thread; the table is the same.
// A row whose values are all distinct numbers is sorted by a radix sort on the values' bits,
// which gives the one order sorted by value, hence std::sort's; a row with equal values or
// NaN is sorted by std::sort itself, from the records appended in point order.
void orderProjections(OrderTable& orderTable, const PointRows& points,
                      const ProjectionMatrix& projections, int32_t threadCount);

// Whether orderProjections regroups the points in blocks: when every thread has tiles of
// 4 vectors to share the copy's cost; with fewer rows the copy would cost more than
// the dot products it speeds up, and leave threads idle.
bool orderingRegroupsPoints(int32_t projectionCount, int32_t threadCount);

// Bytes orderProjections allocates for `shape` beyond its arguments: the points regrouped in
// blocks and per thread the work rows of a tile and the radix sort's arrays; or, without
// the regrouping, a work row per projection and the sorting threads' radix arrays.
uint64_t orderingStageBytes(const RunShape& shape);

// The same table, one dotProduct call per point and row: the reference form.
void orderProjectionsPlain(OrderTable& orderTable, const PointRows& points,
                           const ProjectionMatrix& projections, int32_t threadCount);

}  // namespace aor
