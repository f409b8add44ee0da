// Loading speed of the general front end's data set reader. Not a test: it prints figures.
//
//   load-bench [POINTS [COORDINATES [RUNS [THREADS]]]]   (defaults 100000 100 3 4)
//
// Writes a data set of Gaussian coordinates into the temporary directory three times (text
// as make-sample writes it, "%.9g" separated by blanks; .npy float64; .npy float32), then
// reads each file RUNS times through an ifstream, as the program opens it, and prints the
// best rate in MB/s of file bytes: the text line by line (readDataSetLineByLine, the
// straightforward form), in blocks (readDataSet) on one thread and on THREADS, the ratios,
// the .npy files, and the bytes alone read into memory (the bound that the input itself
// sets). Every read is
// checked against the values written. The files are removed at the end, also after a
// failure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/data_set.h"
#include "io/text_data_set.h"

namespace {

using aor::general::DataSetResult;

struct TemporaryFiles {
  std::vector<std::filesystem::path> paths;
  ~TemporaryFiles() {
    for (const auto& path : paths) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
  std::filesystem::path add(const std::string& suffix) {
    auto path = std::filesystem::temp_directory_path() /
                ("load-bench-" + std::to_string(::getpid()) + suffix);
    paths.push_back(path);
    return path;
  }
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "load-bench: %s\n", what.c_str());
  std::exit(1);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    fail("cannot write " + path.string());
  }
}

template <class T>
std::string npyBytes(const std::vector<double>& values, int32_t rows, int32_t cols) {
  std::string header = std::string("{'descr': '") + (sizeof(T) == 8 ? "<f8" : "<f4") +
                       "', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(cols) + "), }";
  while ((10 + header.size() + 1) % 64 != 0) {
    header += ' ';
  }
  header += '\n';
  std::string bytes = "\x93NUMPY\x01";
  bytes += '\0';
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  for (const double value : values) {
    const T item = static_cast<T>(value);
    bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
  }
  return bytes;
}

double bestSeconds(int runs, const std::function<void()>& read) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    read();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Reads `path` with `reader` and checks the values against `expected`, bit for bit.
double timeReader(const std::filesystem::path& path, int runs,
                  const std::function<DataSetResult(std::istream&)>& reader,
                  const std::vector<double>& expected) {
  DataSetResult result;
  const double seconds = bestSeconds(runs, [&] {
    std::ifstream in(path, std::ios::binary);
    result = reader(in);
  });
  if (result.error) {
    fail(path.string() + ": " + aor::general::describeDataSetError(*result.error, "input"));
  }
  const std::vector<double>& values = result.dataSet.points.values;
  if (values.size() != expected.size() ||
      std::memcmp(values.data(), expected.data(), values.size() * sizeof(double)) != 0) {
    fail(path.string() + ": the values read differ from those written");
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long rowsArgument = argc > 1 ? std::atol(argv[1]) : 100000;
  const long colsArgument = argc > 2 ? std::atol(argv[2]) : 100;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 4;
  if (rowsArgument < 3 || colsArgument < 1 || runs < 1 || rowsArgument > INT32_MAX ||
      colsArgument > INT32_MAX || threads < 1 || threads > 1024) {
    fail("usage: load-bench [POINTS >= 3 [COORDINATES >= 1 [RUNS >= 1 [THREADS >= 1]]]]");
  }
  const auto rows = static_cast<int32_t>(rowsArgument);
  const auto cols = static_cast<int32_t>(colsArgument);

  std::mt19937_64 engine(20261222);
  std::normal_distribution<double> gaussian(0.0, 1.0);
  std::vector<double> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  std::string text;
  std::vector<double> textValues;  // the doubles that the "%.9g" text holds
  textValues.reserve(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    values[k] = gaussian(engine);
    char number[32];
    const int length = std::snprintf(number, sizeof number, "%.9g", values[k]);
    text.append(number, static_cast<std::size_t>(length));
    text += (k + 1) % static_cast<std::size_t>(cols) == 0 ? '\n' : ' ';
    textValues.push_back(std::strtod(number, nullptr));
  }
  std::vector<double> floatValues(values.size());
  std::transform(values.begin(), values.end(), floatValues.begin(),
                 [](double value) { return static_cast<double>(static_cast<float>(value)); });

  TemporaryFiles files;
  const auto textPath = files.add(".txt");
  const auto doublePath = files.add("-f8.npy");
  const auto floatPath = files.add("-f4.npy");
  writeFile(textPath, text);
  text = {};
  writeFile(doublePath, npyBytes<double>(values, rows, cols));
  writeFile(floatPath, npyBytes<float>(values, rows, cols));
  const auto megabytes = [](const std::filesystem::path& path) {
    return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  };

  std::printf(
      "data set: %d points x %d coordinates; text %.1f MB, .npy float64 %.1f MB, "
      "float32 %.1f MB; best of %d runs, on one thread unless said\n",
      rows, cols, megabytes(textPath), megabytes(doublePath), megabytes(floatPath), runs);

  // The bytes alone, into memory already touched and into new memory (whose pages the
  // system must first provide, as for the points of a data set).
  const auto textBytes = static_cast<std::size_t>(std::filesystem::file_size(textPath));
  std::vector<char> raw(textBytes);
  const double rawSeconds = bestSeconds(runs, [&] {
    std::ifstream in(textPath, std::ios::binary);
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  });
  raw = {};
  const double freshSeconds = bestSeconds(runs, [&] {
    std::vector<char> fresh(textBytes);
    std::ifstream in(textPath, std::ios::binary);
    in.read(fresh.data(), static_cast<std::streamsize>(fresh.size()));
  });
  // What one thread pays just to walk from field to field, a test and a branch per byte
  // as in any reader that looks at every byte in turn: the floor under the conversion.
  std::string held(textBytes, '\0');
  {
    std::ifstream in(textPath, std::ios::binary);
    in.read(held.data(), static_cast<std::streamsize>(held.size()));
  }
  std::size_t fieldCount = 0;
  const double fieldSeconds = bestSeconds(runs, [&] {
    std::size_t fields = 0;
    const char* pos = held.data();
    const char* const end = pos + held.size();
    const auto separator = [](char c) { return c == ' ' || c == '\n'; };
    for (;;) {
      while (pos < end && separator(*pos)) {
        ++pos;
      }
      if (pos == end) {
        break;
      }
      ++fields;
      while (pos < end && !separator(*pos)) {
        ++pos;
      }
    }
    fieldCount = fields;
  });
  held = {};
  if (fieldCount != values.size()) {
    fail("the fields of the text are not the values written");
  }
  const double lineSeconds = timeReader(
      textPath, runs, [](std::istream& in) { return aor::general::readDataSetLineByLine(in); },
      textValues);
  const auto blocks = [](int threadCount) {
    return [threadCount](std::istream& in) { return aor::general::readDataSet(in, threadCount); };
  };
  const double blockSeconds = timeReader(textPath, runs, blocks(1), textValues);
  const double threadSeconds = timeReader(textPath, runs, blocks(threads), textValues);
  const double doubleSeconds = timeReader(doublePath, runs, blocks(1), values);
  const double floatSeconds = timeReader(floatPath, runs, blocks(1), floatValues);

  const double textMegabytes = megabytes(textPath);
  std::printf("%-44s %9.3f s %9.0f MB/s\n", "text, the bytes alone (one read)", rawSeconds,
              textMegabytes / rawSeconds);
  std::printf("%-44s %9.3f s %9.0f MB/s\n", "text, the bytes alone into new memory", freshSeconds,
              textMegabytes / freshSeconds);
  std::printf("%-44s %9.3f s %9.0f MB/s\n", "text, finding the fields alone", fieldSeconds,
              textMegabytes / fieldSeconds);
  std::printf("%-44s %9.3f s %9.0f MB/s\n", "text, line by line (readDataSetLineByLine)",
              lineSeconds, textMegabytes / lineSeconds);
  std::printf("%-44s %9.3f s %9.0f MB/s   %.2fx line by line\n", "text, in blocks (readDataSet)",
              blockSeconds, textMegabytes / blockSeconds, lineSeconds / blockSeconds);
  const std::string threaded = "text, in blocks on " + std::to_string(threads) + " threads";
  std::printf("%-44s %9.3f s %9.0f MB/s   %.2fx line by line\n", threaded.c_str(), threadSeconds,
              textMegabytes / threadSeconds, lineSeconds / threadSeconds);
  std::printf("%-44s %9.3f s %9.0f MB/s\n", ".npy float64 (readDataSet)", doubleSeconds,
              megabytes(doublePath) / doubleSeconds);
  std::printf("%-44s %9.3f s %9.0f MB/s\n", ".npy float32 (readDataSet)", floatSeconds,
              megabytes(floatPath) / floatSeconds);
  return 0;
}
