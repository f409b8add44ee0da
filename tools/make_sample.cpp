// Writes the deterministic synthetic sample data set: "Test.txt" with 10000 points of 100
// coordinates (five Gaussian clusters and a few planted outliers far outside them) and
// "labels.txt" with the 1-based numbers of the planted outliers, one per line.
//
// Usage: make-sample [DIRECTORY] [POINTS DIMENSION OUTLIERS]
// The generator is our own (splitmix64 with a Box-Muller transform), so the files are the
// same on every platform and standard library.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct SplitMix64 {
  uint64_t state;

  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1): 53 random bits, never 0.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
  double gaussian() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  uint64_t below(uint64_t bound) { return next() % bound; }
};

int parseCount(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 100000000) {
    std::fprintf(stderr, "make-sample: bad %s \"%s\"\n", what, text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

constexpr const char* kUsage =
    "usage: make-sample [DIRECTORY] [POINTS DIMENSION OUTLIERS]\n"
    "Writes Test.txt (POINTS points of DIMENSION coordinates, default 10000 x 100: five\n"
    "Gaussian clusters and OUTLIERS planted outliers, default 20) and labels.txt (the\n"
    "1-based numbers of the outliers) into DIRECTORY (default: the working directory),\n"
    "which must exist. The same files on every platform.\n";

}  // namespace

int main(int argc, char** argv) {
  // An argument that starts with '-' is an option, never a folder: --help is the only one.
  for (int a = 1; a < argc; ++a) {
    const std::string argument = argv[a];
    if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "make-sample: unknown option \"%s\"\n%s", argument.c_str(), kUsage);
      return 2;
    }
  }
  const std::string directory = argc > 1 ? argv[1] : ".";
  int pointCount = 10000;
  int dimension = 100;
  int outlierCount = 20;
  if (argc == 5) {
    pointCount = parseCount(argv[2], "point count");
    dimension = parseCount(argv[3], "dimension");
    outlierCount = parseCount(argv[4], "outlier count");
  } else if (argc != 1 && argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (outlierCount >= pointCount) {
    std::fprintf(stderr, "make-sample: more outliers than points\n");
    return 2;
  }

  SplitMix64 random{20261222};
  constexpr int kClusterCount = 5;
  const auto dims = static_cast<std::size_t>(dimension);
  std::vector<double> centers(kClusterCount * dims);
  for (double& c : centers) {
    c = 8.0 * (2.0 * random.uniform() - 1.0);
  }

  // Choose which points are the planted outliers, spread through the file.
  std::vector<bool> isOutlier(static_cast<std::size_t>(pointCount), false);
  for (int placed = 0; placed < outlierCount;) {
    const auto p = static_cast<std::size_t>(random.below(static_cast<uint64_t>(pointCount)));
    if (!isOutlier[p]) {
      isOutlier[p] = true;
      ++placed;
    }
  }

  const std::string dataPath = directory + "/Test.txt";
  const std::string labelPath = directory + "/labels.txt";
  std::FILE* data = std::fopen(dataPath.c_str(), "w");
  std::FILE* labels = std::fopen(labelPath.c_str(), "w");
  if (data == nullptr || labels == nullptr) {
    std::fprintf(stderr, "make-sample: cannot create files in \"%s\"\n", directory.c_str());
    return 1;
  }
  std::vector<double> point(dims);
  for (int p = 0; p < pointCount; ++p) {
    if (isOutlier[static_cast<std::size_t>(p)]) {
      // A random direction at a radius well outside every cluster.
      double norm = 0.0;
      for (double& x : point) {
        x = random.gaussian();
        norm += x * x;
      }
      const double radius = 60.0 + 20.0 * random.uniform();
      for (double& x : point) {
        x *= radius / std::sqrt(norm);
      }
      std::fprintf(labels, "%d\n", p + 1);
    } else {
      const auto cluster = static_cast<std::size_t>(random.below(kClusterCount));
      const double spread = 0.6 + 0.2 * static_cast<double>(cluster);
      for (std::size_t c = 0; c < dims; ++c) {
        point[c] = centers[cluster * dims + c] + spread * random.gaussian();
      }
    }
    for (std::size_t c = 0; c < dims; ++c) {
      std::fprintf(data, c + 1 < dims ? "%.9g " : "%.9g\n", point[c]);
    }
  }
  const bool ok = std::fclose(data) == 0 && std::fclose(labels) == 0;
  if (!ok) {
    std::fprintf(stderr, "make-sample: cannot write files in \"%s\"\n", directory.c_str());
    return 1;
  }
  return 0;
}
