#include "random/projections.h"

#include <Eigen/QR>
#include <algorithm>
#include <array>
#include <cstddef>

#include "random/random_generator.h"

namespace aor {

void fillProjectionsFromSeed(ProjectionMatrix& projections, uint32_t seed) {
  RandomGenerator* gen = createGenerator(seed);
  std::fill(projections.values.begin(), projections.values.end(), 0.0);
  // Storage order: element (r, c) receives draw r * cols + c, so with an even column count
  // each row starts on a fresh pair and ends with the cache empty.
  const auto rows = static_cast<std::size_t>(projections.rows);
  const auto cols = static_cast<std::size_t>(projections.cols);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      projections.values[r * cols + c] = nextGaussian(gen);
    }
  }
  destroyGenerator(gen);
}

void fillProjections(ProjectionMatrix& projections) {
  fillProjectionsFromSeed(projections, seedFromRand());
}

namespace {

struct NamedKind {
  ProjectionKind kind;
  const char* name;
};

// In the order of the enum, so that a kind's entry is at its index.
constexpr std::array<NamedKind, 2> kKindNames{{
    {ProjectionKind::kOrthogonal, "orthogonal"},
    {ProjectionKind::kGaussian, "gaussian"},
}};

}  // namespace

const char* projectionKindName(ProjectionKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].name;
}

std::optional<ProjectionKind> projectionKindNamed(std::string_view name) {
  for (const NamedKind& entry : kKindNames) {
    if (name == entry.name) {
      return entry.kind;
    }
  }
  return std::nullopt;
}

void orthonormalizeBlocks(ProjectionMatrix& projections) {
  using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
  const Eigen::Index dimension = projections.cols;
  const Eigen::Index rows = projections.rows;
  if (dimension <= 0) {
    return;
  }
  for (Eigen::Index first = 0; first < rows; first += dimension) {
    const Eigen::Index count = std::min(dimension, rows - first);
    // The block's rows, stored one after another, are the columns of a dimension x count
    // column-major matrix: the map reads and writes them in place.
    Eigen::Map<Matrix> block(projections.values.data() + first * dimension, dimension, count);
    const Eigen::HouseholderQR<Matrix> qr(block);
    Matrix q = qr.householderQ() * Matrix::Identity(dimension, count);
    // Householder reflections leave R's diagonal of either sign; a negative entry k is made
    // positive by negating column k of Q (and row k of R), the unique form with R > 0.
    for (Eigen::Index k = 0; k < count; ++k) {
      if (qr.matrixQR()(k, k) < 0.0) {
        q.col(k) = -q.col(k);
      }
    }
    block = q;
  }
}

void fillProjectionsOfKind(ProjectionMatrix& projections, ProjectionKind kind) {
  fillProjections(projections);
  if (kind == ProjectionKind::kOrthogonal) {
    orthonormalizeBlocks(projections);
  }
}

}  // namespace aor
