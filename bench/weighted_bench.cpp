// The weighted method's rate beside Eigen's own matrix-product rate on the same sizes, on one
// thread (the method runs each point on one thread, so one thread is its unit of speed).
//
//   weighted-bench [POINTS [DIMENSION [SCORED]]]   (defaults 10000 100 20)
//
// The method's work per point is counted as the product it needs, (n - 1) (d + 2)^2
// multiply-adds for the light points' second moments; the library's rate is that product
// (Z^T (s Z), Z of (n - 1) x (d + 2)) timed alone. Their ratio is the method's overhead over
// the bare product: the differences, the heavy points' Gram matrix, the two passes.
#define EIGEN_DONT_PARALLELIZE

#include <Eigen/Core>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "estimation/weighted_angles.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t d = argc > 2 ? std::atoi(argv[2]) : 100;
  const int32_t scored = argc > 3 ? std::atoi(argv[3]) : 20;
  if (n < 3 || d < 1 || scored < 1 || scored > n) {
    std::fprintf(stderr, "usage: weighted-bench [POINTS [DIMENSION [SCORED]]]\n");
    return 2;
  }
  aor::PointMatrix points(n, d);
  std::mt19937 engine(1);
  std::normal_distribution<double> normal;
  for (double& x : points.values) {
    x = normal(engine);
  }
  // The method on its first `scored` points, one thread.
  aor::FirstMomentSums first;
  aor::SecondMoments second;
  aor::ScoreList scores;
  auto start = std::chrono::steady_clock::now();
  aor::computeWeightedAngleMoments(first, second, scores, points, 1, aor::WorkRange{0, scored});
  const double methodSeconds = seconds(start);
  const double width = d + 2.0;
  const double work = static_cast<double>(scored) * (n - 1.0) * width * width;

  // The library's product alone, with the method's blocking (weighted_angles.cpp).
  Eigen::setCpuCacheSizes(aor::kProductBlockingCacheBytes[0], aor::kProductBlockingCacheBytes[1],
                          aor::kProductBlockingCacheBytes[2]);
  const Eigen::MatrixXd z = Eigen::MatrixXd::Random(n - 1, d + 2);
  const Eigen::MatrixXd zs = Eigen::MatrixXd::Random(n - 1, d + 2);
  Eigen::MatrixXd product(d + 2, d + 2);
  double checksum = 0.0;
  start = std::chrono::steady_clock::now();
  for (int32_t k = 0; k < scored; ++k) {
    product.noalias() = z.transpose() * zs;
    checksum += product(0, 0);
  }
  const double librarySeconds = seconds(start);

  const double methodRate = work / methodSeconds / 1e9;
  const double libraryRate = work / librarySeconds / 1e9;
  std::printf("n = %d, d = %d, %d points on one thread (checksum %.3g)\n", n, d, scored, checksum);
  std::printf("weighted method: %.3f s, %.2f G multiply-adds/s (%.1f ms per point)\n",
              methodSeconds, methodRate, 1e3 * methodSeconds / scored);
  std::printf("Eigen product:   %.3f s, %.2f G multiply-adds/s\n", librarySeconds, libraryRate);
  std::printf("method time / product time: %.2f\n", methodSeconds / librarySeconds);
  return 0;
}
