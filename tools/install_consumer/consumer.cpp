// Ranks a small array with the installed library and prints "point,score" in point order; the
// points go to argv[1] in full precision, so the general front end can rank the same doubles.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "planning/run_plan.h"

int main(int argc, char** argv) {
  constexpr int kPoints = 40;
  constexpr int kDimension = 3;
  std::FILE* file = argc > 1 ? std::fopen(argv[1], "w") : nullptr;
  if (file == nullptr) {
    return 2;
  }
  std::vector<double> points;
  for (int p = 0; p < kPoints; ++p) {  // a curve, and point 8 far out
    for (int c = 0; c < kDimension; ++c) {
      points.push_back(p == 7 ? 50.0 + c : std::sin(0.3 * p + c) + 0.01 * p * c);
      std::fprintf(file, "%.17g%c", points.back(), c + 1 < kDimension ? ' ' : '\n');
    }
  }
  if (std::fclose(file) != 0) {
    return 2;
  }
  aor::planning::RunRequest request;
  request.method = aor::planning::Method::kPairs;
  request.projections = 20;
  request.seed = 7;
  const aor::planning::PreparedRun prepared =
      aor::planning::prepareRun(request, kPoints, kDimension);
  if (prepared.refusal)
    return 1;
  const aor::MethodResult result = aor::planning::runMethod(
      aor::PointRows(points.data(), kPoints, kDimension), *prepared.plan, prepared.seed.seed);
  for (const aor::IndexedValue& record : result.scores) {
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, record.value).ptr = '\0';
    std::printf("%d,%s\n", record.index + 1, text);
  }
  return 0;
}
