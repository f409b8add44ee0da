#include "estimation/projection_ordering.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace aor {

double dotProduct(const double* projection, const double* point, int32_t dimension) {
  double sum = 0.0;
  for (int32_t c = 0; c < dimension; ++c) {
    sum += projection[c] * point[c];
  }
  return sum;
}

bool lessByValueNanLast(IndexedValue a, IndexedValue b) {
  if (std::isnan(a.value)) {
    return false;
  }
  return std::isnan(b.value) || lessByValue(a, b);
}

void orderProjections(OrderTable& orderTable, const PointMatrix& points,
                      const ProjectionMatrix& projections, int32_t threadCount) {
  const int32_t pointCount = points.rows;
  const int32_t dimension = points.cols;
  const int32_t projectionCount = projections.rows;
#pragma omp parallel num_threads(threadCount)
  {
    std::vector<IndexedValue> work;
    work.reserve(static_cast<std::size_t>(pointCount));
#pragma omp for schedule(static)
    for (int32_t i = 0; i < projectionCount; ++i) {
      work.clear();
      const double* vector = projections.row(i);
      for (int32_t j = 0; j < pointCount; ++j) {
        work.push_back({j, dotProduct(vector, points.row(j), dimension)});
      }
      std::sort(work.begin(), work.end(), lessByValueNanLast);
      int32_t* order = orderTable.row(i);
      for (int32_t k = 0; k < pointCount; ++k) {
        order[k] = work[static_cast<std::size_t>(k)].index;
      }
    }
  }
}

}  // namespace aor
