// The estimator as a Python extension module: one run on a NumPy array of points.
#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "driver/coincident_points.h"
#include "driver/pipeline.h"
#include "estimation/scores.h"
#include "general/method_choice.h"
#include "general/run_limits.h"

namespace py = pybind11;

namespace aor::python {

namespace {

constexpr int64_t kInt32Max = 2147483647;

// rand() and srand() are process-global: a run seeds them and then draws from them, so two
// runs in one process must never interleave.
std::mutex gRunLock;

// The address of the first coordinate the last run read, so that a test can tell that the
// caller's buffer itself was read and not a copy of it.
std::atomic<std::uintptr_t> gLastPointsAddress{0};

// How often, at most, a run takes the GIL to look for a pending signal (Ctrl-C).
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);

// The first coordinate that is NaN or infinite, as "NaN at row R, column C"; nothing when
// every coordinate is finite.
std::optional<std::string> findNonFinite(const PointRows& points) {
  for (int32_t r = 0; r < points.rows; ++r) {
    const double* row = points.row(r);
    for (int32_t c = 0; c < points.cols; ++c) {
      if (!std::isfinite(row[c])) {
        const char* what = std::isnan(row[c]) ? "NaN" : (row[c] > 0 ? "inf" : "-inf");
        return std::string(what) + " at row " + std::to_string(r) + ", column " + std::to_string(c);
      }
    }
  }
  return std::nullopt;
}

RunShape shapeFor(const PointRows& points, int64_t projections, int64_t copies, int64_t groups,
                  int64_t threads) {
  RunShape shape;
  shape.pointCount = points.rows;
  shape.dimension = points.cols;
  shape.projectionCount = static_cast<int32_t>(projections);
  shape.copiesPerGroup = static_cast<int32_t>(copies);
  shape.groupCount = static_cast<int32_t>(groups);
  shape.threadCount = threads == 0 ? omp_get_num_procs() : static_cast<int32_t>(threads);
  return shape;
}

void requireRange(const char* name, int64_t value, int64_t low, int64_t high) {
  if (value < low || value > high) {
    throw py::value_error(std::string(name) + " must be between " + std::to_string(low) + " and " +
                          std::to_string(high) + ", got " + std::to_string(value));
  }
}

// Every refusal is a ValueError naming the reason; the points are checked before any work.
// The exact method has no integer sums, as in the general front end.
void checkRun(const PointRows& points, const RunShape& shape, general::Method method) {
  if (points.rows < 3) {
    throw py::value_error("X has " + std::to_string(points.rows) +
                          " points; angles between pairs of other points need at least 3");
  }
  if (points.cols < 1) {
    throw py::value_error("X has no coordinates (0 columns)");
  }
  if (const auto bad = findNonFinite(points)) {
    throw py::value_error("X contains " + *bad + "; every coordinate must be a finite number");
  }
  if (method != general::Method::kExact) {
    if (const auto inexact = general::checkExactSums(shape)) {
      throw py::value_error("the run cannot be exact: " + *inexact);
    }
  }
  const general::MemoryEstimate memory = general::estimateMemory(shape, method);
  if (const auto available = general::availableMemory()) {
    if (const auto tooLarge = general::checkMemoryFits(memory, *available)) {
      throw py::value_error("the run does not fit in memory: " + *tooLarge);
    }
  }
}

// A float64 array in row-major (C) order and aligned is read where it lies (numpy.require
// returns it unchanged); anything else is converted once into such an array, which then
// lives as long as the run.
py::array_t<double> rowMajorDoubles(const py::object& x) {
  const py::object converted = py::module_::import("numpy").attr("require")(x, "float64", "CA");
  return py::reinterpret_borrow<py::array_t<double>>(converted);
}

general::Method methodNamed(const std::string& name) {
  for (const general::Method method :
       {general::Method::kExact, general::Method::kPairs, general::Method::kSketch}) {
    if (name == general::methodName(method)) {
      return method;
    }
  }
  throw py::value_error("the method must be exact, pairs or sketch, got " + name);
}

// Takes the GIL now and then (at most every kSignalCheckInterval) to look for a pending
// signal (Ctrl-C); on one it throws the Python error (KeyboardInterrupt), which stops the run
// and reaches the caller. Only ever called on the calling thread, between units of work.
class SignalCheck {
 public:
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheck_ < kSignalCheckInterval) {
      return;
    }
    lastCheck_ = now;
    const py::gil_scoped_acquire acquired;
    if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
  }

 private:
  std::chrono::steady_clock::time_point lastCheck_ = std::chrono::steady_clock::now();
};

// Scores, first and second moments of every point, in point order, by `method` (exact,
// pairs or sketch). The exact method draws no random numbers and ignores the seed and the
// projection, copy and group counts.
py::tuple estimate(const py::object& x, const std::string& methodText, int64_t projections,
                   int64_t copies, int64_t groups, int64_t threads, uint32_t seed) {
  const general::Method method = methodNamed(methodText);
  const py::array_t<double> array = rowMajorDoubles(x);
  if (array.ndim() != 2) {
    throw py::value_error("X must be two-dimensional (points x coordinates), got " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  requireRange("the number of points", array.shape(0), 0, kInt32Max);
  requireRange("the number of coordinates", array.shape(1), 0, kInt32Max);
  requireRange("n_projections", projections, 2, kInt32Max);
  requireRange("n_copies", copies, 1, kInt32Max);
  requireRange("n_groups", groups, 1, kInt32Max);
  requireRange("n_threads", threads, 0, 1024);

  const PointRows points(array.data(), static_cast<int32_t>(array.shape(0)),
                         static_cast<int32_t>(array.shape(1)));
  const RunShape shape = shapeFor(points, projections, copies, groups, threads);
  checkRun(points, shape, method);

  const auto n = static_cast<py::ssize_t>(shape.pointCount);
  py::array_t<double> scores(n);
  py::array_t<double> firstMoments(n);
  py::array_t<double> secondMoments(n);
  double* score = scores.mutable_data();
  double* first = firstMoments.mutable_data();
  double* second = secondMoments.mutable_data();
  {
    py::gil_scoped_release released;
    // Taken without the GIL: a run waiting for the GIL in its signal check while another
    // thread holds the GIL and waits here would never end.
    const std::lock_guard<std::mutex> lock(gRunLock);
    gLastPointsAddress.store(reinterpret_cast<std::uintptr_t>(points.data));

    // The general front end's runs (driver/pipeline.h): the same sequence of rand() draws
    // and stages, so the same scores to the bit. Ctrl-C is looked for between the sketch's
    // batches, the pairs run's stages and blocks of rows, and the exact run's points.
    SignalCheck check;
    MomentsAndScores moments;
    switch (method) {
      case general::Method::kExact:
        moments = computeExactMoments(points, shape.threadCount, {}, [&check] { check(); });
        break;
      case general::Method::kPairs:
        moments = estimateByPairs(points, shape, seed, [&check] { check(); });
        break;
      case general::Method::kAuto:  // resolved by the caller
      case general::Method::kSketch:
        moments = estimateBySketch(points, shape, seed, [&check](int64_t, int64_t) { check(); });
        break;
    }

    // Still without the GIL: only the new arrays' buffers are written.
    for (const IndexedValue& record : moments.scores) {
      score[record.index] = record.value;
    }
    for (int32_t p = 0; p < shape.pointCount; ++p) {
      first[p] = moments.firstMoments[static_cast<std::size_t>(p)];
      second[p] = moments.secondMoments[static_cast<std::size_t>(p)];
    }
  }
  return py::make_tuple(std::move(scores), std::move(firstMoments), std::move(secondMoments));
}

// The points of X that coincide with another point, as the programs find them: their count
// and the first kListedCoincidentPoints of them (0-based, ascending).
py::tuple coincidentPoints(const py::object& x) {
  const py::array_t<double> array = rowMajorDoubles(x);
  if (array.ndim() != 2) {
    throw py::value_error("X must be two-dimensional (points x coordinates)");
  }
  requireRange("the number of points", array.shape(0), 0, kInt32Max);
  requireRange("the number of coordinates", array.shape(1), 0, kInt32Max);
  const PointRows points(array.data(), static_cast<int32_t>(array.shape(0)),
                         static_cast<int32_t>(array.shape(1)));
  CoincidentPoints coincident;
  {
    py::gil_scoped_release released;
    coincident = findCoincidentPoints(points);
  }
  py::list listed;
  for (const int32_t p : coincident.listed) {
    listed.append(p);
  }
  return py::make_tuple(coincident.count, listed);
}

}  // namespace

}  // namespace aor::python

PYBIND11_MODULE(_core, module) {
  module.doc() = "The angle-variance estimator on NumPy arrays (the package's core).";
  module.def("estimate", &aor::python::estimate, py::arg("X"), py::arg("method"),
             py::arg("n_projections"), py::arg("n_copies"), py::arg("n_groups"),
             py::arg("n_threads"), py::arg("seed"),
             "Scores, first and second moments of every point of X, in point order, by the "
             "method exact, pairs or sketch.");
  module.def(
      "automatic_method",
      [](int32_t pointCount, int32_t dimension) {
        return std::string(
            aor::general::methodName(aor::general::automaticMethod(pointCount, dimension)));
      },
      py::arg("n_points"), py::arg("n_features"),
      "The method the general front end's --method auto takes for n_points x n_features.");
  // The general front end's defaults per method.
  module.attr("PAIRS_PROJECTIONS") = aor::general::kPairsDefaultProjections;
  module.attr("SKETCH_PROJECTIONS") = aor::kProjectionCount;
  module.attr("SKETCH_COPIES") = aor::kCopiesPerGroup;
  module.attr("SKETCH_GROUPS") = aor::kGroupCount;
  module.def("coincident_points", &aor::python::coincidentPoints, py::arg("X"),
             "The count of points of X that coincide with another and the first of them.");
  module.def(
      "last_points_address", [] { return aor::python::gLastPointsAddress.load(); },
      "The address of the first coordinate the last run read (for tests of zero copy).");
}
