// The directions of each projection kind: the orthogonal kind's blocks against the definition
// of their factorisation, and the independence of the result from the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/work_arrays.h"
#include "random/projections.h"

namespace aor {
namespace {

double element(const ProjectionMatrix& m, int32_t r, int32_t c) {
  return m.values[static_cast<std::size_t>(r) * static_cast<std::size_t>(m.cols) +
                  static_cast<std::size_t>(c)];
}

double dot(const ProjectionMatrix& a, int32_t row, const ProjectionMatrix& b, int32_t other) {
  double sum = 0.0;
  for (int32_t c = 0; c < a.cols; ++c) {
    sum += element(a, row, c) * element(b, other, c);
  }
  return sum;
}

struct BlockShape {
  const char* name;
  int32_t rows;
  int32_t cols;
};

// Whole blocks only, a partial last block, fewer directions than coordinates, one coordinate,
// and a pairs run's shape (250 directions in 64 coordinates: three blocks and 58 rows).
constexpr BlockShape kBlockShapes[] = {
    {"whole_blocks", 12, 4}, {"partial_last", 7, 3}, {"fewer_than_d", 5, 8},
    {"one_column", 5, 1},    {"pairs_run", 250, 64},
};

// Each block is the Q of the Gaussian rows' QR with R's diagonal positive: its rows are
// orthonormal, and Gaussian row k of a block is the sum over j <= k of <g_k, q_j> q_j with
// <g_k, q_k> > 0 (so <g_k, q_j> = 0 for j > k). A wrong sign convention, rows taken across
// blocks, a transposed map or a block left Gaussian each break one of these.
TEST(OrthogonalProjections, EachBlockIsTheUniqueQFactorOfItsGaussianRows) {
  for (const BlockShape& shape : kBlockShapes) {
    SCOPED_TRACE(shape.name);
    ProjectionMatrix gaussian(shape.rows, shape.cols);
    fillProjectionsFromSeed(gaussian, 31U + static_cast<uint32_t>(shape.rows));
    ProjectionMatrix q = gaussian;
    orthonormalizeBlocks(q);
    double worstOrthonormality = 0.0;
    double worstTriangle = 0.0;
    double worstRebuild = 0.0;
    for (int32_t first = 0; first < shape.rows; first += shape.cols) {
      const int32_t last = std::min(shape.rows, first + shape.cols);
      for (int32_t k = first; k < last; ++k) {
        for (int32_t j = first; j < last; ++j) {
          const double expected = j == k ? 1.0 : 0.0;
          worstOrthonormality = std::max(worstOrthonormality, std::abs(dot(q, k, q, j) - expected));
        }
        EXPECT_GT(dot(gaussian, k, q, k), 0.0) << "row " << k;
        const double scale = std::sqrt(dot(gaussian, k, gaussian, k));
        for (int32_t j = k + 1; j < last; ++j) {
          worstTriangle = std::max(worstTriangle, std::abs(dot(gaussian, k, q, j)) / scale);
        }
        for (int32_t c = 0; c < shape.cols; ++c) {
          double rebuilt = 0.0;
          for (int32_t j = first; j <= k; ++j) {
            rebuilt += dot(gaussian, k, q, j) * element(q, j, c);
          }
          worstRebuild =
              std::max(worstRebuild, std::abs(rebuilt - element(gaussian, k, c)) / scale);
        }
      }
    }
    EXPECT_LE(worstOrthonormality, 1e-12);
    EXPECT_LE(worstTriangle, 1e-12);
    EXPECT_LE(worstRebuild, 1e-12);
  }
}

// The kinds share their draws: gaussian is fillProjections itself, orthogonal its blocks
// factorised; both take exactly the two rand() values of the seed.
TEST(ProjectionsOfKind, BothKindsTakeTheSameTwoRandValuesAndDraws) {
  for (const ProjectionKind kind : {ProjectionKind::kGaussian, ProjectionKind::kOrthogonal}) {
    SCOPED_TRACE(projectionKindName(kind));
    std::srand(99);
    ProjectionMatrix expected(10, 4);
    fillProjections(expected);
    const int afterExpected = std::rand();
    if (kind == ProjectionKind::kOrthogonal) {
      orthonormalizeBlocks(expected);
    }
    std::srand(99);
    ProjectionMatrix actual(10, 4);
    fillProjectionsOfKind(actual, kind);
    EXPECT_EQ(std::rand(), afterExpected);
    EXPECT_EQ(actual.values, expected.values);
  }
}

// The same bits whatever the team: a team of 1 and of 4 around the call, and every thread of
// a team factorising a copy at once (the factorisation keeps no shared state).
TEST(OrthogonalProjections, DirectionsDoNotDependOnTheThreadCount) {
  ProjectionMatrix gaussian(300, 70);
  fillProjectionsFromSeed(gaussian, 5);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  ProjectionMatrix alone = gaussian;
  orthonormalizeBlocks(alone);
  omp_set_num_threads(4);
  ProjectionMatrix underFour = gaussian;
  orthonormalizeBlocks(underFour);
  EXPECT_EQ(underFour.values, alone.values);
  std::vector<ProjectionMatrix> copies(4, gaussian);
#pragma omp parallel for num_threads(4) schedule(static, 1)
  for (int copy = 0; copy < 4; ++copy) {
    orthonormalizeBlocks(copies[static_cast<std::size_t>(copy)]);
  }
  omp_set_num_threads(saved);
  for (const ProjectionMatrix& copy : copies) {
    EXPECT_EQ(copy.values, alone.values);
  }
}

TEST(ProjectionKindNames, NameAndParseEachKind) {
  for (const ProjectionKind kind : {ProjectionKind::kGaussian, ProjectionKind::kOrthogonal}) {
    EXPECT_EQ(projectionKindNamed(projectionKindName(kind)), kind);
  }
  EXPECT_STREQ(projectionKindName(ProjectionKind::kOrthogonal), "orthogonal");
  EXPECT_STREQ(projectionKindName(ProjectionKind::kGaussian), "gaussian");
  EXPECT_FALSE(projectionKindNamed("Gaussian"));
  EXPECT_FALSE(projectionKindNamed(""));
}

}  // namespace
}  // namespace aor
