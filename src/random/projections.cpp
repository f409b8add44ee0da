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
    // The factorisation keeps its own copy of the block, so Q's first `count` columns are
    // formed in the block itself: the identity's columns with the reflections applied.
    const Eigen::HouseholderQR<Matrix> qr(block);
    block.setIdentity();
    qr.householderQ().applyThisOnTheLeft(block);
    // Householder reflections leave R's diagonal of either sign; a negative entry k is made
    // positive by negating column k of Q (and row k of R), the unique form with R > 0.
    for (Eigen::Index k = 0; k < count; ++k) {
      if (qr.matrixQR()(k, k) < 0.0) {
        block.col(k) = -block.col(k);
      }
    }
  }
}

uint64_t orthonormalizeScratchBytes(int32_t rows, int32_t cols) {
  const auto d = static_cast<ByteCount>(std::max(cols, 0));
  const auto m = static_cast<ByteCount>(std::min(std::max(rows, 0), std::max(cols, 0)));
  // The factorisation's copy of a block and its coefficients, and the blocked application's
  // panels of at most kPanel reflections (Eigen's are 48) over d rows and m columns.
  constexpr unsigned kPanel = 64;
  const ByteCount bytes = (d * m + m + kPanel * (d + m + kPanel)) * sizeof(double);
  return saturatedBytes(bytes);
}

void fillProjectionsOfKind(ProjectionMatrix& projections, ProjectionKind kind) {
  fillProjections(projections);
  if (kind == ProjectionKind::kOrthogonal) {
    orthonormalizeBlocks(projections);
  }
}

}  // namespace aor
