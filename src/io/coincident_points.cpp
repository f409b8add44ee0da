#include "io/coincident_points.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

namespace aor {

namespace {

bool samePoint(const PointRows& points, int32_t a, int32_t b) {
  return std::equal(points.row(a), points.row(a) + points.cols, points.row(b));
}

// The loaders admit no NaN, so `<` on the coordinates is a strict weak ordering.
void sortLexicographically(const PointRows& points, std::span<int32_t> indices) {
  std::sort(indices.begin(), indices.end(), [&points](int32_t a, int32_t b) {
    return std::lexicographical_compare(points.row(a), points.row(a) + points.cols, points.row(b),
                                        points.row(b) + points.cols);
  });
}

// Marks the points of `sorted` (lexicographically sorted indices) that equal a neighbour:
// equal points are contiguous in that order.
void markEqualNeighbours(const PointRows& points, std::span<const int32_t> sorted,
                         std::vector<char>& coincides) {
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (samePoint(points, sorted[k - 1], sorted[k])) {
      coincides[static_cast<std::size_t>(sorted[k - 1])] = 1;
      coincides[static_cast<std::size_t>(sorted[k])] = 1;
    }
  }
}

CoincidentPoints listMarked(const std::vector<char>& coincides, std::size_t listLimit) {
  CoincidentPoints result;
  for (std::size_t p = 0; p < coincides.size(); ++p) {
    if (coincides[p] != 0) {
      ++result.count;
      if (result.listed.size() < listLimit) {
        result.listed.push_back(static_cast<int32_t>(p));
      }
    }
  }
  return result;
}

struct HashedRow {
  uint64_t hash;
  int32_t index;
};

}  // namespace

uint64_t coordinateHash(const double* row, int32_t cols) {
  uint64_t hash = 0x243F6A8885A308D3ULL;
  for (int32_t c = 0; c < cols; ++c) {
    // -0.0 and 0.0 are the same number: both hash as 0.0.
    const double value = row[c] == 0.0 ? 0.0 : row[c];
    hash = (hash ^ std::bit_cast<uint64_t>(value)) * 0x9E3779B97F4A7C15ULL;
    hash ^= hash >> 29U;
  }
  return hash;
}

CoincidentPoints findCoincidentPoints(const PointRows& points, std::size_t listLimit,
                                      int32_t threads, RowHash hash) {
  const auto n = static_cast<std::size_t>(std::max(points.rows, 0));
  // The one pass over all coordinates, on the team; rows are hashed where they lie.
  std::vector<HashedRow> hashed(n);
#pragma omp parallel for schedule(static) num_threads(std::max(threads, 1))
  for (int32_t p = 0; p < points.rows; ++p) {
    hashed[static_cast<std::size_t>(p)] = {hash(points.row(p), points.cols), p};
  }
  std::sort(hashed.begin(), hashed.end(), [](HashedRow a, HashedRow b) {
    return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
  });
  // Equal points hash alike, so only rows of one hash can coincide; within a run every
  // candidate is compared, so that rows that merely share a hash are never reported.
  std::vector<char> coincides(n, 0);
  std::vector<int32_t> run;
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && hashed[end].hash == hashed[begin].hash) {
      ++end;
    }
    if (end - begin == 2) {
      if (samePoint(points, hashed[begin].index, hashed[begin + 1].index)) {
        coincides[static_cast<std::size_t>(hashed[begin].index)] = 1;
        coincides[static_cast<std::size_t>(hashed[begin + 1].index)] = 1;
      }
    } else if (end - begin > 2) {
      run.clear();
      for (std::size_t k = begin; k < end; ++k) {
        run.push_back(hashed[k].index);
      }
      sortLexicographically(points, run);
      markEqualNeighbours(points, run, coincides);
    }
    begin = end;
  }
  return listMarked(coincides, listLimit);
}

CoincidentPoints findCoincidentPointsPlain(const PointRows& points, std::size_t listLimit) {
  std::vector<int32_t> order(static_cast<std::size_t>(std::max(points.rows, 0)));
  std::iota(order.begin(), order.end(), 0);
  sortLexicographically(points, order);
  std::vector<char> coincides(order.size(), 0);
  markEqualNeighbours(points, order, coincides);
  return listMarked(coincides, listLimit);
}

std::string describeCoincidentPoints(const CoincidentPoints& coincident) {
  std::string message = std::to_string(coincident.count) + " points coincide with another point (";
  message += coincident.listed.size() == 1 ? "point " : "points ";
  for (std::size_t k = 0; k < coincident.listed.size(); ++k) {
    message +=
        (k == 0 ? "" : ", ") + std::to_string(static_cast<int64_t>(coincident.listed[k]) + 1);
  }
  if (static_cast<int64_t>(coincident.listed.size()) < coincident.count) {
    message += ", ...";
  }
  message += "); their angles are undefined and their scores arbitrary";
  return message;
}

}  // namespace aor
