#include "estimation/exact_angles.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace aor {

namespace {

// Sum over c of f(c) for c = 0 .. d-1 in four interleaved partial sums.
template <class Term>
double interleavedSum(int32_t dimension, Term term) {
  double s0 = 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  double s3 = 0.0;
  int32_t c = 0;
  for (; c + 4 <= dimension; c += 4) {
    s0 += term(c);
    s1 += term(c + 1);
    s2 += term(c + 2);
    s3 += term(c + 3);
  }
  if (c < dimension) {
    s0 += term(c);
  }
  if (c + 1 < dimension) {
    s1 += term(c + 1);
  }
  if (c + 2 < dimension) {
    s2 += term(c + 2);
  }
  return (s0 + s1) + (s2 + s3);
}

// The unit vectors from `origin` to every point of `points` but point `skip` (-1: none) that
// differs from it, in index order; returns how many there are.
int32_t unitVectorsAround(const PointRows& points, const double* origin, int32_t skip,
                          double* units) {
  const int32_t d = points.cols;
  int32_t count = 0;
  for (int32_t q = 0; q < points.rows; ++q) {
    if (q == skip) {
      continue;
    }
    const double* other = points.row(q);
    double* u = units + static_cast<std::size_t>(count) * static_cast<std::size_t>(d);
    double largest = 0.0;
    for (int32_t c = 0; c < d; ++c) {
      u[c] = other[c] - origin[c];
      largest = std::max(largest, std::fabs(u[c]));
    }
    if (std::isinf(largest)) {
      // Finite coordinates of opposite signs beyond DBL_MAX / 2 overflow in their difference.
      // Half of each coordinate is exact (no number this large is near the subnormals), and
      // the difference of the halves, at most DBL_MAX, is half the true difference rounded
      // once: the same direction. Only such rows take this path, so every difference that
      // does not overflow, and with it every ordinary result, is unchanged.
      largest = 0.0;
      for (int32_t c = 0; c < d; ++c) {
        u[c] = other[c] * 0.5 - origin[c] * 0.5;
        largest = std::max(largest, std::fabs(u[c]));
      }
    }
    if (largest == 0.0) {
      continue;  // coincides with p: no direction
    }
    for (int32_t c = 0; c < d; ++c) {
      u[c] /= largest;
    }
    const double length = std::sqrt(interleavedSum(d, [u](int32_t k) { return u[k] * u[k]; }));
    for (int32_t c = 0; c < d; ++c) {
      u[c] /= length;
    }
    ++count;
  }
  return count;
}

struct Moments {
  double count = 0.0;
  double mean = 0.0;
  double squaredDeviations = 0.0;  // sum of (angle - mean)^2
};

// The pairwise merge of two blocks' moments.
void merge(Moments& total, const Moments& block) {
  if (block.count == 0.0) {
    return;
  }
  const double count = total.count + block.count;
  const double delta = block.mean - total.mean;
  total.mean += delta * (block.count / count);
  total.squaredDeviations +=
      block.squaredDeviations + ((delta * delta) * (total.count * block.count)) / count;
  total.count = count;
}

Moments blockMoments(const double* angles, int32_t count) {
  Moments block;
  if (count == 0) {
    return block;
  }
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    sum += angles[k];
  }
  block.count = count;
  block.mean = sum / count;
  double deviations = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const double e = angles[k] - block.mean;
    deviations += e * e;
  }
  block.squaredDeviations = deviations;
  return block;
}

// A thread's polling of the team's stop. The master calls the checkpoint before every point
// and again whenever kAnglesPerCheck angles have been formed since its last call, so that
// one point of a large set (n^2 / 2 angles) does not hold a stop back; every thread reads
// the flag after each block of angles.
class StopPoll {
 public:
  StopPoll(TeamStop& stop, bool master) : stop_(stop), master_(master) {}

  bool beforePoint() {
    formed_ = 0;
    return stop_.stopRequested(master_);
  }

  bool afterBlock(int32_t angles) {
    formed_ += angles;
    if (formed_ < kAnglesPerCheck) {
      return stop_.stopped();
    }
    formed_ = 0;
    return stop_.stopRequested(master_);
  }

 private:
  // About a millisecond of work at a few coordinates.
  static constexpr int64_t kAnglesPerCheck = int64_t{1} << 16;

  TeamStop& stop_;
  bool master_;
  int64_t formed_ = 0;
};

// The moments of one point over its unit vectors; partial when `poll` tells a stop, after
// which the stage's results are discarded.
Moments pointMoments(int32_t units, int32_t dimension, const double* unitVectors, double* angles,
                     StopPoll& poll) {
  const auto d = static_cast<std::size_t>(dimension);
  Moments total;
  for (int32_t q = 0; q + 1 < units; ++q) {
    const double* u = unitVectors + static_cast<std::size_t>(q) * d;
    int32_t count = 0;
    for (int32_t r = q + 1; r < units; ++r) {
      const double* v = unitVectors + static_cast<std::size_t>(r) * d;
      const double difference = interleavedSum(dimension, [u, v](int32_t c) {
        const double e = u[c] - v[c];
        return e * e;
      });
      const double sum = interleavedSum(dimension, [u, v](int32_t c) {
        const double e = u[c] + v[c];
        return e * e;
      });
      angles[count++] = 2.0 * std::atan2(std::sqrt(difference), std::sqrt(sum));
    }
    merge(total, blockMoments(angles, count));
    if (poll.afterBlock(count)) {
      break;
    }
  }
  return total;
}

}  // namespace

ExactPointMoments exactMomentsAround(const PointRows& points, const double* origin, int32_t skip,
                                     double* units, double* angles) {
  const int32_t count = unitVectorsAround(points, origin, skip, units);
  // One origin is one unit of work: nothing stops it midway.
  const StageCheckpoint none;
  TeamStop never(none);
  StopPoll poll(never, false);
  const Moments moments = pointMoments(count, points.cols, units, angles, poll);
  if (moments.count == 0.0) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return {kNaN, kNaN, kNaN};
  }
  // The same operations as computeExactAngleMoments' for a point of the set.
  const double variance = moments.squaredDeviations / moments.count;
  return {moments.mean, variance + moments.mean * moments.mean, variance};
}

uint64_t exactStageBytes(const RunShape& shape) {
  const ByteCount n = static_cast<uint32_t>(std::max(shape.pointCount, 0));
  const ByteCount d = static_cast<uint32_t>(std::max(shape.dimension, 0));
  const ByteCount threads = static_cast<uint32_t>(std::max(shape.threadCount, 1));
  return saturatedBytes(threads * (n * d + n) * sizeof(double));
}

void computeExactMomentsOf(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                           ScoreList& scores, const PointRows& reference, const PointRows& queries,
                           bool ownIndex, int32_t threadCount, WorkRange share,
                           const StageCheckpoint& checkpoint) {
  if (ownIndex && (queries.data != reference.data || queries.rows != reference.rows)) {
    throw std::logic_error("a query's own index is left out only for the reference set itself");
  }
  const int32_t m = queries.rows;
  const auto size = static_cast<std::size_t>(std::max(m, 0));
  const auto n = static_cast<std::size_t>(std::max(reference.rows, 0));
  const auto d = static_cast<std::size_t>(reference.cols);
  const int32_t threads = std::max(threadCount, 1);
  firstMoments.assign(size, 0.0);
  secondMoments.assign(size, 0.0);
  std::vector<double> variances(size, 0.0);
  // Allocated on the calling thread: std::bad_alloc inside the team would end the process.
  const std::size_t unitsPerThread = n * d;
  std::vector<double> unitsAll(static_cast<std::size_t>(threads) * unitsPerThread);
  std::vector<double> anglesAll(static_cast<std::size_t>(threads) * n);
  TeamStop stop(checkpoint);
#pragma omp parallel num_threads(threads)
  {
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    double* units = unitsAll.data() + thread * unitsPerThread;
    double* angles = anglesAll.data() + thread * n;
    const WorkRange owned = share.within(m);
    const bool master = thread == 0;  // the calling thread
    StopPoll poll(stop, master);
#pragma omp for schedule(dynamic, 1) nowait
    for (int32_t k = owned.first; k < owned.end; ++k) {
      if (poll.beforePoint()) {
        continue;  // the loop cannot be left early: the remaining points are skipped
      }
      const int32_t count = unitVectorsAround(reference, queries.row(k), ownIndex ? k : -1, units);
      const Moments moments = pointMoments(count, reference.cols, units, angles, poll);
      const auto at = static_cast<std::size_t>(k);
      if (moments.count == 0.0) {
        constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
        firstMoments[at] = kNaN;
        secondMoments[at] = kNaN;
        variances[at] = kNaN;
      } else {
        const double variance = moments.squaredDeviations / moments.count;
        firstMoments[at] = moments.mean;
        secondMoments[at] = variance + moments.mean * moments.mean;
        variances[at] = variance;
      }
    }
    stop.leaveTeam(master);
  }
  stop.rethrowIfStopped();
  for (std::size_t k = 0; k < size; ++k) {
    scores.push_back({static_cast<int32_t>(k), variances[k]});
  }
}

void computeExactAngleMoments(FirstMomentSums& firstMoments, SecondMoments& secondMoments,
                              ScoreList& scores, const PointRows& points, int32_t threadCount,
                              WorkRange share, const StageCheckpoint& checkpoint) {
  computeExactMomentsOf(firstMoments, secondMoments, scores, points, points, true, threadCount,
                        share, checkpoint);
}

}  // namespace aor
