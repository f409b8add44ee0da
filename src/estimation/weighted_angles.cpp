#include "estimation/weighted_angles.h"

// The matrix products of a point run on the thread that computes the point.
#define EIGEN_DONT_PARALLELIZE

#include <omp.h>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "estimation/nearest_neighbors.h"
#include "estimation/neighbor_index.h"

namespace aor {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Eigen divides a product into blocks by the cache sizes it reads from the processor, and the
// blocks set the order of the sums: fixed sizes make the bits the same on every machine.
void fixProductBlocking() {
  static std::once_flag once;
  std::call_once(once, [] {
    Eigen::setCpuCacheSizes(kProductBlockingCacheBytes[0], kProductBlockingCacheBytes[1],
                            kProductBlockingCacheBytes[2]);
  });
}

// Whether the differences of the data are formed halved: x - y can overflow only when a
// coordinate reaches 2^1022.
bool needsHalvedDifferences(const PointRows& points) {
  const std::size_t count =
      static_cast<std::size_t>(points.rows) * static_cast<std::size_t>(points.cols);
  double largest = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    largest = std::max(largest, std::fabs(points.data[k]));
  }
  return largest >= std::ldexp(1.0, 1022);
}

// values[c] * 2^exponent for every c, exact unless the product is subnormal.
void scaleByPowerOfTwo(double* values, int32_t count, int exponent) {
  if (exponent >= -1000 && exponent <= 1000) {
    const double factor = std::ldexp(1.0, exponent);
    for (int32_t c = 0; c < count; ++c) {
      values[c] *= factor;
    }
    return;
  }
  for (int32_t c = 0; c < count; ++c) {
    values[c] = std::ldexp(values[c], exponent);
  }
}

double sumOfSquares(const double* values, int32_t count) {
  double s0 = 0.0;
  double s1 = 0.0;
  int32_t c = 0;
  for (; c + 2 <= count; c += 2) {
    s0 += values[c] * values[c];
    s1 += values[c + 1] * values[c + 1];
  }
  if (c < count) {
    s0 += values[c] * values[c];
  }
  return s0 + s1;
}

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
using MatrixMap = Eigen::Map<Matrix>;

// One thread's buffers, sized for the largest point: allocated before the team starts.
struct Workspace {
  int32_t dimension = 0;
  int32_t heavyLimit = 0;
  std::vector<double> units;              // row k: u of the k-th other point (first a' = a / 2^e)
  std::vector<double> weights;            // s_k = |u_k|
  std::vector<double> lengths;            // |a'_k|^2, then 1 / |a'_k|
  std::vector<int> exponents;             // e_k
  std::vector<int32_t> order;             // the heavy selection
  std::vector<char> heavy;                // 1 for the heavy points
  std::vector<double> lightZ;             // m x (d + 2), column-major: rows z = [d_q, alpha_q, 1]
  std::vector<double> lightZs;            // the same rows times s_q
  std::vector<double> heavyZ;             // h x (d + 2)
  std::vector<double> heavyW;             // h x (d + 2): heavyZ J, then heavyZ J times ZZ
  std::vector<double> gram;               // h x h
  std::vector<double> moments;            // (d + 2) x (d + 2)
  std::vector<double> center;             // d
  std::vector<double> lightSum;           // d + 2
  std::vector<double> lightWeights;       // s of the light points, in their order
  std::vector<double> lightDeltaSquared;  // |d_q|^2 of the light points

  Workspace(int32_t pointCount, int32_t dimensionCount)
      : dimension(dimensionCount), heavyLimit(std::max(64, 2 * (dimensionCount + 2))) {
    const auto m = static_cast<std::size_t>(std::max(pointCount, 1));
    const auto d = static_cast<std::size_t>(dimensionCount);
    const std::size_t width = d + 2;
    const auto h = static_cast<std::size_t>(std::min<int64_t>(heavyLimit, static_cast<int64_t>(m)));
    units.resize(m * d);
    weights.resize(m);
    lengths.resize(m);
    exponents.resize(m);
    order.resize(m);
    heavy.resize(m);
    lightZ.resize(m * width);
    lightZs.resize(m * width);
    heavyZ.resize(h * width);
    heavyW.resize(2 * h * width);
    gram.resize(h * h);
    moments.resize(width * width);
    center.resize(d);
    lightSum.resize(width);
    lightWeights.resize(m);
    lightDeltaSquared.resize(m);
  }
};

// The directions of the other points: for each listed q but `skip` that differs from the
// origin p, a' = a / 2^e (a = q - p, halved when `halve`; e the exponent of a's largest
// coordinate, so that 1/2 <= max |a'_c| < 1) in `units`, |a'|^2 and e. Returns how many there
// are.
int32_t differencesFrom(const PointRows& points, const double* origin, int32_t skip,
                        std::span<const int32_t> others, bool halve, Workspace& work) {
  const int32_t d = points.cols;
  int32_t count = 0;
  for (const int32_t q : others) {
    if (q == skip) {
      continue;
    }
    const double* other = points.row(q);
    double* a = work.units.data() + static_cast<std::size_t>(count) * static_cast<std::size_t>(d);
    double largest = 0.0;
    for (int32_t c = 0; c < d; ++c) {
      a[c] = halve ? other[c] * 0.5 - origin[c] * 0.5 : other[c] - origin[c];
      largest = std::max(largest, std::fabs(a[c]));
    }
    if (largest == 0.0) {
      continue;  // coincides with p: no direction
    }
    int exponent = 0;
    std::frexp(largest, &exponent);
    scaleByPowerOfTwo(a, d, -exponent);
    work.exponents[static_cast<std::size_t>(count)] = exponent;
    work.lengths[static_cast<std::size_t>(count)] = sumOfSquares(a, d);
    ++count;
  }
  return count;
}

// Selects the `limit` points of largest weight (ties to the lower position) into work.heavy.
void selectHeavy(int32_t count, int32_t limit, Workspace& work) {
  std::fill_n(work.heavy.begin(), count, static_cast<char>(count <= limit ? 1 : 0));
  if (count <= limit) {
    return;
  }
  std::iota(work.order.begin(), work.order.begin() + count, 0);
  const double* s = work.weights.data();
  std::partial_sort(work.order.begin(), work.order.begin() + limit, work.order.begin() + count,
                    [s](int32_t x, int32_t y) { return s[x] > s[y] || (s[x] == s[y] && x < y); });
  for (int32_t k = 0; k < limit; ++k) {
    work.heavy[static_cast<std::size_t>(work.order[static_cast<std::size_t>(k)])] = 1;
  }
}

// The fast form for one origin, over the listed others but `skip` (see the header for its
// steps).
WeightedMoments pointMoments(const PointRows& points, const double* origin, int32_t skip,
                             std::span<const int32_t> others, bool halve, bool centerAll,
                             Workspace& work) {
  const int32_t d = points.cols;
  const auto ud = static_cast<std::size_t>(d);
  const int32_t m = differencesFrom(points, origin, skip, others, halve, work);
  if (m < 2) {
    return {kNaN, kNaN, kNaN};
  }
  // The problem is scaled by 2^scale, the exponent of the nearest difference's largest
  // coordinate, so that every weight is at most 2: a_scaled = a' 2^(e - scale),
  // u = a' 2^(scale - e) / |a'|^2, s = 2^(scale - e) / |a'|.
  const int scale = *std::min_element(work.exponents.begin(), work.exponents.begin() + m);
  for (int32_t k = 0; k < m; ++k) {
    const auto at = static_cast<std::size_t>(k);
    const int shift = scale - work.exponents[at];
    const double squared = work.lengths[at];
    work.weights[at] = std::ldexp(1.0 / std::sqrt(squared), shift);
    double* u = work.units.data() + at * ud;
    const double factor = std::ldexp(1.0 / squared, shift);
    if (std::isnormal(factor)) {
      for (int32_t c = 0; c < d; ++c) {
        u[c] *= factor;
      }
    } else {
      const double inverse = 1.0 / squared;
      for (int32_t c = 0; c < d; ++c) {
        u[c] = std::ldexp(u[c] * inverse, shift);
      }
    }
  }
  // S0 = sum over pairs of s_q s_r, from a running sum (all terms positive).
  double pairWeight = 0.0;
  double before = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    const double s = work.weights[static_cast<std::size_t>(k)];
    pairWeight += s * before;
    before += s;
  }

  selectHeavy(m, work.heavyLimit, work);
  const int32_t width = d + 2;
  const auto uw = static_cast<std::size_t>(width);
  const int32_t h = std::min(m, work.heavyLimit);
  const int32_t light = m - h;

  // ubar, the s-weighted mean of the light points' u, and c = |ubar|^2. When all are heavy,
  // ubar is 0 (the Gram matrix then holds every f itself) or, with `centerAll`, the mean of all
  // points' u: a point whose few neighbours lie far off at nearly one distance, whose f are
  // then nearly equal, keeps the digits of their differences.
  std::fill_n(work.center.begin(), d, 0.0);
  if (light > 0 || centerAll) {
    double lightWeight = 0.0;
    for (int32_t k = 0; k < m; ++k) {
      const auto at = static_cast<std::size_t>(k);
      if (light > 0 && work.heavy[at] != 0) {
        continue;
      }
      const double s = work.weights[at];
      const double* u = work.units.data() + at * ud;
      for (int32_t c = 0; c < d; ++c) {
        work.center[static_cast<std::size_t>(c)] += s * u[c];
      }
      lightWeight += s;
    }
    for (int32_t c = 0; c < d; ++c) {
      work.center[static_cast<std::size_t>(c)] /= lightWeight;
    }
  }
  const double* ubar = work.center.data();
  const double centerSquared = sumOfSquares(ubar, d);

  // The rows z = [d_q, alpha_q, 1] of the heavy and of the light points, each in index order,
  // and |d_q|^2 of the light ones.
  MatrixMap heavyZ(work.heavyZ.data(), h, width);
  MatrixMap lightZ(work.lightZ.data(), light, width);
  MatrixMap lightZs(work.lightZs.data(), light, width);
  std::vector<double>& heavyWeights = work.lengths;  // |a'|^2 are no longer needed
  double* lightWeights = work.lightWeights.data();
  double* lightDeltaSquared = work.lightDeltaSquared.data();
  int32_t heavyCount = 0;
  int32_t lightCount = 0;
  for (int32_t k = 0; k < m; ++k) {
    const auto at = static_cast<std::size_t>(k);
    const double* u = work.units.data() + at * ud;
    const bool isHeavy = work.heavy[at] != 0;
    const int32_t row = isHeavy ? heavyCount++ : lightCount++;
    MatrixMap& target = isHeavy ? heavyZ : lightZ;
    double alpha = 0.0;
    double deltaSquared = 0.0;
    for (int32_t c = 0; c < d; ++c) {
      const double delta = u[c] - ubar[c];
      target(row, c) = delta;
      alpha += ubar[c] * delta;
      deltaSquared += delta * delta;
    }
    target(row, d) = alpha;
    target(row, d + 1) = 1.0;
    if (isHeavy) {
      heavyWeights[static_cast<std::size_t>(row)] = work.weights[at];
    } else {
      lightWeights[row] = work.weights[at];
      lightDeltaSquared[row] = deltaSquared;
    }
  }
  MatrixMap gram(work.gram.data(), h, h);
  gram.noalias() = heavyZ.leftCols(d) * heavyZ.leftCols(d).transpose();
  MatrixMap heavyJ(work.heavyW.data(), h, width);
  MatrixMap heavyJzz(work.heavyW.data() + static_cast<std::size_t>(h) * uw, h, width);
  Eigen::Map<Eigen::RowVectorXd> v(work.lightSum.data(), width);

  // The sums over pairs of w g and (when `second`) of w g^2 for the alphas in heavyZ and
  // lightZ; g_qr = <d_q, d_r> + alpha_q + alpha_r = z_q^T J z_r, with J the identity on the
  // first d coordinates and the swap of the last two.
  const auto pairSums = [&](bool second, double& sum1, double& sum2) {
    sum1 = 0.0;
    sum2 = 0.0;
    // Pairs among the heavy points, directly.
    for (int32_t q = 0; q < h; ++q) {
      const double sq = heavyWeights[static_cast<std::size_t>(q)];
      for (int32_t r = q + 1; r < h; ++r) {
        const double g = gram(r, q) + heavyZ(q, d) + heavyZ(r, d);
        const double w = sq * heavyWeights[static_cast<std::size_t>(r)];
        sum1 += w * g;
        sum2 += w * (g * g);
      }
    }
    if (light == 0) {
      return;
    }
    double diagonal1 = 0.0;  // sum over light q of s^2 g_qq
    double diagonal2 = 0.0;  // ... of s^2 g_qq^2
    for (int32_t row = 0; row < light; ++row) {
      const double s = lightWeights[row];
      for (int32_t c = 0; c < width; ++c) {
        lightZs(row, c) = s * lightZ(row, c);
      }
      const double self = lightDeltaSquared[row] + 2.0 * lightZ(row, d);
      diagonal1 += (s * s) * self;
      diagonal2 += (s * s) * (self * self);
    }
    // v = sum over light r of s_r z_r; heavy with light: sum_r s_r g_qr = (J z_q)^T v.
    v.noalias() = lightZs.colwise().sum();
    heavyJ.leftCols(d) = heavyZ.leftCols(d);
    heavyJ.col(d) = heavyZ.col(d + 1);
    heavyJ.col(d + 1) = heavyZ.col(d);
    for (int32_t q = 0; q < h; ++q) {
      sum1 += heavyWeights[static_cast<std::size_t>(q)] * heavyJ.row(q).dot(v);
    }
    // Light with light: all ordered pairs through v, less the diagonal, halved.
    const double vJv = v.leftCols(d).squaredNorm() + 2.0 * (v(d) * v(d + 1));
    sum1 += (vJv - diagonal1) / 2.0;
    if (!second) {
      return;
    }
    // ZZ = sum over light r of s_r z_r z_r^T; heavy with light:
    // sum_r s_r g_qr^2 = (J z_q)^T ZZ (J z_q).
    MatrixMap zz(work.moments.data(), width, width);
    zz.noalias() = lightZ.transpose() * lightZs;
    heavyJzz.noalias() = heavyJ * zz;
    for (int32_t q = 0; q < h; ++q) {
      sum2 += heavyWeights[static_cast<std::size_t>(q)] * heavyJzz.row(q).dot(heavyJ.row(q));
    }
    // Light with light: sum_{q,r} s_q s_r g_qr^2 = trace((ZZ J)^2)
    // = sum_ij (ZZ J)_ij (ZZ J)_ji, less the diagonal, halved.
    const auto swapped = [d](int32_t c) { return c == d ? d + 1 : (c == d + 1 ? d : c); };
    double trace = 0.0;
    for (int32_t i = 0; i < width; ++i) {
      for (int32_t j = 0; j < width; ++j) {
        trace += zz(i, swapped(j)) * zz(j, swapped(i));
      }
    }
    sum2 += (trace - diagonal2) / 2.0;
  };

  // First about c: mu = c + (sum w g) / S0. Then about mu itself, by adding (c - mu) / 2 to
  // every alpha (g_qr gains c - mu), so that the second sum is nearly a two-pass form.
  double sum1 = 0.0;
  double sum2 = 0.0;
  pairSums(false, sum1, sum2);
  const double mean = centerSquared + sum1 / pairWeight;
  const double half = (centerSquared - mean) / 2.0;
  heavyZ.col(d).array() += half;
  lightZ.col(d).array() += half;
  pairSums(true, sum1, sum2);
  const double meanShift = sum1 / pairWeight;
  const double variance = std::max(sum2 / pairWeight - meanShift * meanShift, 0.0);
  // Back from the scaled problem: f scales by 2^(-2 total), its square by 2^(-4 total).
  const int total = scale + (halve ? 1 : 0);
  return {std::ldexp(mean, -2 * total), std::ldexp(variance + mean * mean, -4 * total),
          std::ldexp(variance, -4 * total)};
}

}  // namespace

WeightedMoments weightedMomentsPlain(const PointRows& points, int32_t p,
                                     std::span<const int32_t> others) {
  using Real = long double;
  const int32_t d = points.cols;
  const auto ud = static_cast<std::size_t>(d);
  std::vector<Real> differences;
  std::vector<Real> squares;
  const double* origin = points.row(p);
  for (const int32_t q : others) {
    if (q == p) {
      continue;
    }
    const double* other = points.row(q);
    Real squared = 0.0L;
    for (int32_t c = 0; c < d; ++c) {
      const Real a = static_cast<Real>(other[c]) - static_cast<Real>(origin[c]);
      differences.push_back(a);
      squared += a * a;
    }
    if (squared == 0.0L) {
      differences.resize(differences.size() - ud);
      continue;
    }
    squares.push_back(squared);
  }
  const std::size_t count = squares.size();
  if (count < 2) {
    return {kNaN, kNaN, kNaN};
  }
  const auto factor = [&](std::size_t q, std::size_t r, Real& weight) {
    Real dot = 0.0L;
    for (std::size_t c = 0; c < ud; ++c) {
      dot += differences[q * ud + c] * differences[r * ud + c];
    }
    const Real product = squares[q] * squares[r];
    weight = 1.0L / std::sqrt(product);
    return dot / product;
  };
  Real weightSum = 0.0L;
  Real firstSum = 0.0L;
  Real secondSum = 0.0L;
  for (std::size_t q = 0; q < count; ++q) {
    for (std::size_t r = q + 1; r < count; ++r) {
      Real w = 0.0L;
      const Real f = factor(q, r, w);
      weightSum += w;
      firstSum += w * f;
      secondSum += w * f * f;
    }
  }
  const Real mean = firstSum / weightSum;
  Real deviations = 0.0L;
  for (std::size_t q = 0; q < count; ++q) {
    for (std::size_t r = q + 1; r < count; ++r) {
      Real w = 0.0L;
      const Real e = factor(q, r, w) - mean;
      deviations += w * e * e;
    }
  }
  return {static_cast<double>(mean), static_cast<double>(secondSum / weightSum),
          static_cast<double>(deviations / weightSum)};
}

WeightedMoments weightedMomentsPlain(const PointRows& points, int32_t p) {
  std::vector<int32_t> all(static_cast<std::size_t>(std::max(points.rows, 0)));
  std::iota(all.begin(), all.end(), 0);
  return weightedMomentsPlain(points, p, all);
}

namespace {

// The bytes of computeWeightedAngleMoments' buffers for points of which each has at most
// `others` other points to take.
uint64_t weightedBuffersBytes(const RunShape& shape, int32_t others) {
  const ByteCount n = static_cast<uint32_t>(std::max(shape.pointCount, 1));
  const ByteCount m = static_cast<uint32_t>(std::max(others, 1));
  const ByteCount d = static_cast<uint32_t>(std::max(shape.dimension, 0));
  const ByteCount threads = static_cast<uint32_t>(std::max(shape.threadCount, 1));
  const ByteCount width = d + 2;
  const ByteCount limit = std::max<ByteCount>(64, 2 * width);
  const ByteCount h = std::min(limit, m);
  const ByteCount doubles = m * (d + 2 * width + 4) + h * (3 * width + h) + width * width + d;
  const ByteCount listed = m * (sizeof(int) + sizeof(int32_t) + 1);
  return saturatedBytes(threads * (doubles * sizeof(double) + listed) + n * sizeof(int32_t));
}

}  // namespace

uint64_t weightedStageBytes(const RunShape& shape) {
  if (shape.neighborCount <= 0) {
    return weightedBuffersBytes(shape, shape.pointCount);
  }
  const int32_t k = std::min(shape.neighborCount, std::max(shape.pointCount - 1, 1));
  const ByteCount threads = static_cast<uint32_t>(std::max(shape.threadCount, 1));
  // The brute force's lists of every point and, per thread, a block's products and lists.
  const ByteCount n = static_cast<uint32_t>(std::max(shape.pointCount, 1));
  const ByteCount lists = n * static_cast<uint32_t>(k) * sizeof(int32_t) +
                          threads * kQueryBlock *
                              (kCandidateBlock * sizeof(double) +
                               (static_cast<uint32_t>(k) + 1) * (sizeof(double) + 8));
  return saturatedBytes(ByteCount{weightedBuffersBytes(shape, k + 1)} + lists +
                        ByteCount{neighborSearchBytes(shape)} +
                        threads * ByteCount{neighborScratchBytes(k)});
}

uint64_t weightedQueryStageBytes(const RunShape& referenceShape) {
  if (referenceShape.neighborCount <= 0) {
    return weightedBuffersBytes(referenceShape, referenceShape.pointCount);
  }
  const int32_t k = std::min(referenceShape.neighborCount, std::max(referenceShape.pointCount, 1));
  const ByteCount threads = static_cast<uint32_t>(std::max(referenceShape.threadCount, 1));
  return saturatedBytes(ByteCount{weightedBuffersBytes(referenceShape, k + 1)} +
                        ByteCount{neighborSearchBytes(referenceShape)} +
                        threads * (ByteCount{neighborScratchBytes(k)} +
                                   ByteCount{static_cast<uint32_t>(k) + 1} * sizeof(int32_t)));
}

namespace {

// The stage of every form: query k's factor over the reference points `listFor(k, slot)`
// lists (from buffers of the calling thread's `slot`), leaving out reference point k when
// `ownIndex` (the queries are then the reference set itself). Each thread's Workspace holds
// `listLimit` points.
template <class ListFor>
void runWeightedStage(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                      ScoreList& scores, const PointRows& reference, const PointRows& queries,
                      bool ownIndex, int32_t threadCount, int32_t listLimit, bool centerAll,
                      WorkRange share, const StageCheckpoint& checkpoint, const ListFor& listFor) {
  fixProductBlocking();
  const int32_t m = queries.rows;
  const auto size = static_cast<std::size_t>(std::max(m, 0));
  const int32_t threads = std::max(threadCount, 1);
  firstMoments.assign(size, 0.0);
  secondMoments.assign(size, 0.0);
  std::vector<double> variances(size, 0.0);
  const bool halve = needsHalvedDifferences(reference) ||
                     (queries.data != reference.data && needsHalvedDifferences(queries));
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  std::vector<Workspace> workspaces;
  workspaces.reserve(static_cast<std::size_t>(threads));
  for (int32_t t = 0; t < threads; ++t) {
    workspaces.emplace_back(listLimit, reference.cols);
  }
  TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
  {
    const int slot = omp_get_thread_num();
    Workspace& work = workspaces[static_cast<std::size_t>(slot)];
    const WorkRange owned = share.within(m);
    const bool master = slot == 0;
#pragma omp for schedule(dynamic, 1) nowait
    for (int32_t k = owned.first; k < owned.end; ++k) {
      if (stop.stopRequested(master)) {
        continue;  // the stage is being stopped: the remaining points are skipped
      }
      const WeightedMoments moments = pointMoments(reference, queries.row(k), ownIndex ? k : -1,
                                                   listFor(k, slot), halve, centerAll, work);
      const auto at = static_cast<std::size_t>(k);
      firstMoments[at] = moments.first;
      secondMoments[at] = moments.second;
      variances[at] = moments.score;
    }
    stop.leaveTeam(master);
  }
  stop.rethrowIfStopped();
  for (std::size_t k = 0; k < size; ++k) {
    scores.push_back({static_cast<int32_t>(k), variances[k]});
  }
}

void checkOwnIndex(const PointRows& reference, const PointRows& queries, bool ownIndex) {
  if (ownIndex && (queries.data != reference.data || queries.rows != reference.rows)) {
    throw std::logic_error("a query's own index is left out only for the reference set itself");
  }
}

}  // namespace

void computeWeightedQueryMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                                 ScoreList& scores, const PointRows& reference,
                                 const PointRows& queries, bool ownIndex, int32_t threadCount,
                                 WorkRange share, const StageCheckpoint& checkpoint) {
  checkOwnIndex(reference, queries, ownIndex);
  std::vector<int32_t> all(static_cast<std::size_t>(std::max(reference.rows, 0)));
  std::iota(all.begin(), all.end(), 0);
  const std::span<const int32_t> everyPoint(all);
  runWeightedStage(firstMoments, secondMoments, scores, reference, queries, ownIndex, threadCount,
                   reference.rows, false, share, checkpoint,
                   [everyPoint](int32_t, int) { return everyPoint; });
}

void computeWeightedAngleMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                                 ScoreList& scores, const PointRows& points, int32_t threadCount,
                                 WorkRange share, const StageCheckpoint& checkpoint) {
  computeWeightedQueryMoments(firstMoments, secondMoments, scores, points, points, true,
                              threadCount, share, checkpoint);
}

void computeNeighborWeightedQueryMoments(FirstMomentSums& firstMoments,
                                         SecondMoments& secondMoments, ScoreList& scores,
                                         const PointRows& reference, const NeighborIndex& index,
                                         const PointRows& queries, bool ownIndex,
                                         int32_t neighborCount, int32_t threadCount,
                                         WorkRange share, const StageCheckpoint& checkpoint) {
  checkOwnIndex(reference, queries, ownIndex);
  const int32_t available = ownIndex ? reference.rows - 1 : reference.rows;
  const int32_t k = std::clamp(neighborCount, 1, std::max(available, 1));
  const int32_t threads = std::max(threadCount, 1);
  const WorkRange owned = share.within(queries.rows);
  const auto uk = static_cast<std::size_t>(k);
  // Each thread's scratch, reserved here for the most entries a search holds (k, the points
  // that coincide with a query, and one more), so that none grows inside the team (each of
  // nanoflann's searches still takes a vector of d distances of its own).
  std::vector<NeighborIndexScratch> scratch(static_cast<std::size_t>(threads));
  std::vector<std::vector<int32_t>> lists(static_cast<std::size_t>(threads));
  const int32_t block = ownIndex ? index.preferredBlock() : 1;
  for (std::size_t t = 0; t < scratch.size(); ++t) {
    const auto reserve = static_cast<std::size_t>(index.searchLimit(k));
    scratch[t].search.best.reserve(reserve);
    scratch[t].search.treeIndices.reserve(reserve);
    scratch[t].search.treeDistances.reserve(reserve);
    scratch[t].found.reserve(reserve);
    lists[t].reserve(reserve);
    if (block > 1) {
      const auto blockSize = static_cast<std::size_t>(block);
      scratch[t].block.products.reserve(blockSize * static_cast<std::size_t>(kCandidateBlock));
      scratch[t].block.best.resize(blockSize);
      scratch[t].blockLists.resize(blockSize);
      for (std::size_t i = 0; i < blockSize; ++i) {
        scratch[t].block.best[i].reserve(reserve);
        scratch[t].blockLists[i].reserve(uk);
      }
    }
  }
  if (block > 1) {
    // Blocks of the reference's own points are searched at once, before the factor: each
    // block's lists, in index order, go to `found` (k per point of the share, fewer where
    // fewer distinct points exist).
    const auto span = static_cast<std::size_t>(owned.end - owned.first);
    std::vector<int32_t> found(span * uk);
    std::vector<int32_t> foundCounts(span, 0);
    std::vector<std::vector<std::vector<int32_t>>> blockLists(static_cast<std::size_t>(threads));
    for (auto& perThread : blockLists) {
      perThread.resize(static_cast<std::size_t>(block));
      for (auto& list : perThread) {
        list.reserve(uk);
      }
    }
    const int32_t blocks = (owned.end - owned.first + block - 1) / block;
    TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
    {
      const auto slot = static_cast<std::size_t>(omp_get_thread_num());
      const bool master = slot == 0;
#pragma omp for schedule(dynamic, 1) nowait
      for (int32_t b = 0; b < blocks; ++b) {
        if (stop.stopRequested(master)) {
          continue;
        }
        const int32_t first = owned.first + b * block;
        const int32_t count = std::min(block, owned.end - first);
        index.nearestDistinctOfBlock(first, count, k, blockLists[slot], scratch[slot]);
        for (int32_t i = 0; i < count; ++i) {
          std::vector<int32_t>& list = blockLists[slot][static_cast<std::size_t>(i)];
          std::sort(list.begin(), list.end());
          const auto at =
              static_cast<std::size_t>(first - owned.first) + static_cast<std::size_t>(i);
          foundCounts[at] = static_cast<int32_t>(list.size());
          std::copy(list.begin(), list.end(), found.begin() + static_cast<std::ptrdiff_t>(at * uk));
        }
      }
      stop.leaveTeam(master);
    }
    stop.rethrowIfStopped();
    runWeightedStage(firstMoments, secondMoments, scores, reference, queries, ownIndex, threads, k,
                     true, share, checkpoint, [&](int32_t p, int) {
                       const auto at = static_cast<std::size_t>(p - owned.first);
                       return std::span<const int32_t>(found.data() + at * uk,
                                                       static_cast<std::size_t>(foundCounts[at]));
                     });
    return;
  }
  runWeightedStage(firstMoments, secondMoments, scores, reference, queries, ownIndex, threads, k,
                   true, share, checkpoint, [&](int32_t p, int slot) {
                     const auto at = static_cast<std::size_t>(slot);
                     std::vector<int32_t>& list = lists[at];
                     index.nearestDistinct(queries.row(p), ownIndex ? p : -1, k, list, scratch[at]);
                     std::sort(list.begin(), list.end());
                     return std::span<const int32_t>(list);
                   });
}

void computeNeighborWeightedAngleMoments(FirstMomentSums& firstMoments,
                                         SecondMoments& secondMoments, ScoreList& scores,
                                         const PointRows& points, int32_t neighborCount,
                                         int32_t threadCount, WorkRange share,
                                         const StageCheckpoint& checkpoint) {
  const int32_t k = std::clamp(neighborCount, 1, std::max(points.rows - 1, 1));
  const std::unique_ptr<NeighborIndex> index = makeExactNeighborIndex(points, k);
  computeNeighborWeightedQueryMoments(firstMoments, secondMoments, scores, points, *index, points,
                                      true, k, threadCount, share, checkpoint);
}

}  // namespace aor
