// The estimator as a Python extension module: one run on a NumPy array of points.
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "estimation/fitted_model.h"
#include "estimation/methods.h"
#include "io/coincident_points.h"
#include "io/point_checks.h"
#include "planning/method_choice.h"
#include "planning/method_table.h"
#include "planning/run_limits.h"
#include "planning/run_plan.h"
#include "planning/run_request.h"
#include "random/projections.h"

namespace py = pybind11;

namespace aor::python {

namespace {

using planning::Method;
using planning::RunParameter;

// The detector's names of the parameters and of a method setting, in its messages.
constexpr planning::Spelling kPythonSpelling{
    {"n_projections", "n_copies", "n_groups", "n_threads", "random_state", "n_neighbors"},
    "method='",
    "'",
    "pass",
    {RunParameter::kProjections, RunParameter::kCopies, RunParameter::kGroups},
    "projection_kind"};

constexpr std::array<RunParameter, 3> kMethodParameters{
    RunParameter::kProjections, RunParameter::kCopies, RunParameter::kGroups};

// The bound of the shape's sizes, which PointRows holds as 32-bit counts.
constexpr planning::ParameterBound kSizeBound{0, planning::kInt32Max};

// rand() and srand() are process-global: a run seeds them and then draws from them, so two
// runs in one process must never interleave.
std::mutex gRunLock;

// True in the child of a fork made after the module was loaded, and in that child's own
// children. GNU OpenMP's worker threads do not survive fork, but its bookkeeping does: a
// parallel region of more than one thread in the child waits for the parent's workers for
// ever. A region of one thread does not touch them, so runs there take one thread (a test
// forks after a multi-threaded fit and checks that the child's run ends). Every fork counts,
// not only one after a run of this module: other modules (scikit-learn's) share GNU OpenMP.
std::atomic<bool> gForked{false};

// The child's side of every fork (pthread_atfork): only the forking thread lives on there.
void afterForkInChild() {
  gForked.store(true);
  // A run of another thread of the parent may have held the lock at the fork; that thread
  // does not exist in the child, which would otherwise wait for it for ever.
  new (&gRunLock) std::mutex();
}

// The address of the first coordinate the last run read, so that a test can tell that the
// caller's buffer itself was read and not a copy of it.
std::atomic<std::uintptr_t> gLastPointsAddress{0};

// How often, at most, a run takes the GIL to look for a pending signal (Ctrl-C).
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);

// A refusal in the detector's words: the planning layer's, after the kind's prefix.
std::string refusalText(const planning::Refusal& refusal) {
  switch (refusal.kind) {
    case planning::RefusalKind::kInexact:
      return "the run cannot be exact: " + refusal.message;
    case planning::RefusalKind::kTooLarge:
      return "the run does not fit in memory: " + refusal.message;
    case planning::RefusalKind::kUnusedParameter:
    case planning::RefusalKind::kUnusedByChoice:
    case planning::RefusalKind::kOutOfBounds:
    case planning::RefusalKind::kFrontEndRule:
    case planning::RefusalKind::kNoNewPoints:
      break;
  }
  return refusal.message;
}

// Every refusal is a ValueError with those words.
[[noreturn]] void raise(const planning::Refusal& refusal) {
  throw py::value_error(refusalText(refusal));
}

void requireBound(const std::string& name, const planning::ParameterBound& bound, int64_t value) {
  if (const auto refusal = planning::checkBound(name, bound, value)) {
    raise(*refusal);
  }
}

// The refusal of n x d points whose counts PointRows cannot hold; nothing when both fit.
std::optional<planning::Refusal> shapeBoundRefusal(int64_t pointCount, int64_t dimension) {
  if (auto refusal = planning::checkBound("the number of points", kSizeBound, pointCount)) {
    return refusal;
  }
  return planning::checkBound("the number of coordinates", kSizeBound, dimension);
}

void requireShapeBounds(int64_t pointCount, int64_t dimension) {
  if (const auto refusal = shapeBoundRefusal(pointCount, dimension)) {
    raise(*refusal);
  }
}

// The team of a run asked for `requested` threads (already within their bounds): one in a
// forked child (gForked), where the scores are the same as with any other count.
int32_t runThreads(int64_t requested) {
  return gForked.load() ? 1 : static_cast<int32_t>(requested);
}

// The parameter of that detector name; nothing for any other.
std::optional<RunParameter> parameterNamed(const std::string& name) {
  for (std::size_t p = 0; p < planning::kRunParameterCount; ++p) {
    if (name == kPythonSpelling.parameters[p]) {
      return static_cast<RunParameter>(p);
    }
  }
  return std::nullopt;
}

RunParameter requireParameter(const std::string& name) {
  if (const auto parameter = parameterNamed(name)) {
    return *parameter;
  }
  throw py::value_error("no run parameter is named " + name);
}

Method requireMethod(const std::string& name) {
  if (const auto method = planning::methodNamed(name)) {
    return *method;
  }
  throw py::value_error("no method is named " + name);
}

// A request of `method` in which the parameters named in `given` are set (projection_kind
// among them); their values are checked apart, so the least value of each (and the default
// kind) stands in for it.
planning::RunRequest requestGiving(const std::string& method,
                                   const std::vector<std::string>& given) {
  planning::RunRequest request;
  request.method = requireMethod(method);
  for (const std::string& name : given) {
    if (name == kPythonSpelling.projectionKind) {
      request.projectionKind = planning::kPairsDefaultProjectionKind;
      continue;
    }
    const RunParameter parameter = requireParameter(name);
    const auto least = static_cast<int32_t>(planning::boundOf(parameter).low);
    if (parameter == RunParameter::kProjections) {
      request.projections = least;
    } else if (parameter == RunParameter::kCopies) {
      request.copiesPerGroup = least;
    } else if (parameter == RunParameter::kGroups) {
      request.groups = least;
    } else if (parameter == RunParameter::kNeighbors) {
      request.neighbors = least;
    }
  }
  return request;
}

// The refusal of a parameter given that `method` does not use (auto takes projections until
// it has chosen); nothing when every given one is used.
std::optional<std::string> unusedParameter(const std::string& method,
                                           const std::vector<std::string>& given) {
  if (auto refusal = planning::unusedParameter(requestGiving(method, given), kPythonSpelling)) {
    return std::move(refusal->message);
  }
  return std::nullopt;
}

// The method that runs for `method` on n x d points (auto's choice), and the refusal when
// auto chose exact and projections or a projection kind were given.
py::tuple chooseMethod(const std::string& method, int32_t pointCount, int32_t dimension,
                       const std::vector<std::string>& given) {
  const planning::MethodChoice choice =
      planning::chooseMethod(requestGiving(method, given), pointCount, dimension, kPythonSpelling);
  if (choice.refusal) {
    return py::make_tuple(py::none(), choice.refusal->message);
  }
  return py::make_tuple(std::string(planning::methodName(choice.plan->method)), py::none());
}

// The refusal of `value` for the parameter `name`, when it lies outside the parameter's
// bounds; `value` may be any Python integer, also one wider than 64 bits.
std::optional<std::string> boundRefusal(const std::string& name, const py::int_& value) {
  const planning::ParameterBound& bound = planning::boundOf(requireParameter(name));
  int overflow = 0;
  const long long narrow = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) {
    const std::string text = py::str(static_cast<const py::object&>(value));
    return planning::outOfBounds(name, bound, text).message;
  }
  if (auto refusal = planning::checkBound(name, bound, narrow)) {
    return std::move(refusal->message);
  }
  return std::nullopt;
}

// The refusal, in estimate's words, of n x d points whose counts PointRows cannot hold;
// nothing when both fit. Asked with X's shape before X is converted.
std::optional<std::string> shapeRefusal(int64_t pointCount, int64_t dimension) {
  if (const auto refusal = shapeBoundRefusal(pointCount, dimension)) {
    return refusalText(*refusal);
  }
  return std::nullopt;
}

// The refusal of the float64 row-major copy of X (`conversionBytes`, 0 when the run reads X
// where it lies) beside the `run` bytes of the run's own arrays, when both do not fit in the
// available memory together.
std::optional<std::string> conversionRefusal(uint64_t conversionBytes, uint64_t run) {
  const std::optional<uint64_t> available = planning::availableMemory();
  if (conversionBytes == 0 || !available) {
    return std::nullopt;
  }
  // In 128 bits: both parts may be saturated at the largest uint64_t.
  if (static_cast<unsigned __int128>(conversionBytes) + run <= *available) {
    return std::nullopt;
  }
  return "the run does not fit in memory: X converted to float64 in row-major order takes " +
         planning::formatBytes(conversionBytes) + " and the run needs " +
         planning::formatBytes(run) + " beyond it, but only " + planning::formatBytes(*available) +
         " are available; pass a C-contiguous float64 array, which is read where it lies, or "
         "fewer points";
}

// The refusal, in estimate's words, of a run of `method` (as chosen: exact, pairs or sketch)
// with the parameter values it uses on n x d points, when its sums cannot be exact or its
// arrays do not fit in the available memory; nothing when it can run. `conversionBytes` is
// the float64 row-major copy of X that the detector makes before the run (0 when the run
// reads X where it lies): the copy and the run's arrays must fit together, and the detector
// asks this with X's shape before converting X, so that a refused shape costs no copy.
std::optional<std::string> fitRefusal(const std::string& method, int32_t pointCount,
                                      int32_t dimension, std::optional<int32_t> projections,
                                      std::optional<int32_t> copies, std::optional<int32_t> groups,
                                      int32_t threads, uint64_t conversionBytes,
                                      std::optional<int32_t> neighbors) {
  planning::RunRequest request;
  request.method = requireMethod(method);
  request.projections = projections;
  request.copiesPerGroup = copies;
  request.groups = groups;
  request.neighbors = neighbors;
  request.threads = runThreads(threads);
  planning::RunPreparation how;
  how.spelling = kPythonSpelling;
  const planning::PreparedRun prepared = planning::prepareRun(request, pointCount, dimension, how);
  if (prepared.refusal) {
    return refusalText(*prepared.refusal);
  }
  return conversionRefusal(
      conversionBytes,
      planning::estimateMemory(prepared.plan->shape, prepared.plan->method).beyondPoints);
}

// fitRefusal for scoring n_points x n_features as new points against `referenceCount` fitted
// ones (novelty=True): the shape's bounds, then the query run's exactness and memory, then
// the conversion's copy with the run's arrays.
std::optional<std::string> newPointsRefusal(const std::string& method, int64_t referenceCount,
                                            int64_t pointCount, int64_t dimension,
                                            std::optional<int32_t> projections, int32_t threads,
                                            uint64_t conversionBytes) {
  if (const auto refusal = shapeBoundRefusal(pointCount, dimension)) {
    return refusalText(*refusal);
  }
  planning::RunRequest request;
  request.method = requireMethod(method);
  request.projections = projections;
  request.threads = runThreads(threads);
  planning::RunPreparation how;
  how.spelling = kPythonSpelling;
  const planning::PreparedRun prepared = planning::prepareQueryRun(
      request, static_cast<int32_t>(referenceCount), static_cast<int32_t>(pointCount),
      static_cast<int32_t>(dimension), "novelty=True", how);
  if (prepared.refusal) {
    return refusalText(*prepared.refusal);
  }
  return conversionRefusal(conversionBytes,
                           planning::estimateQueryMemory(*prepared.plan).beyondPoints);
}

// X's first value that is not a finite number, refused as a ValueError.
void checkFinite(const PointRows& points) {
  if (const auto bad = findNonFinite(points)) {
    const char* what = std::isnan(bad->value) ? "NaN" : (bad->value > 0 ? "inf" : "-inf");
    throw py::value_error("X contains " + std::string(what) + " at row " +
                          std::to_string(bad->row) + ", column " + std::to_string(bad->column) +
                          "; every coordinate must be a finite number");
  }
}

// Every refusal of the points is a ValueError naming the reason, before any work.
void checkPoints(const PointRows& points) {
  if (points.rows < 3) {
    throw py::value_error("X has " + std::to_string(points.rows) +
                          " points; angles between pairs of other points need at least 3");
  }
  if (points.cols < 1) {
    throw py::value_error("X has no coordinates (0 columns)");
  }
  checkFinite(points);
}

// A float64 array in row-major (C) order and aligned is read where it lies (numpy.require
// returns it unchanged); anything else is converted once into such an array, which then
// lives as long as the run.
py::array_t<double> rowMajorDoubles(const py::object& x) {
  const py::object converted = py::module_::import("numpy").attr("require")(x, "float64", "CA");
  return py::reinterpret_borrow<py::array_t<double>>(converted);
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

// The projection kind of a request ("orthogonal", "gaussian"; None leaves the method's
// default), refused as the general front end refuses it when the method does not use one.
void setProjectionKind(planning::RunRequest& request,
                       const std::optional<std::string>& projectionKind) {
  if (!projectionKind) {
    return;
  }
  request.projectionKind = projectionKindNamed(*projectionKind);
  if (!request.projectionKind) {
    throw py::value_error(std::string(kPythonSpelling.projectionKind) +
                          " must be \"orthogonal\" or \"gaussian\", got " + *projectionKind);
  }
  if (auto refusal = planning::unusedParameter(request, kPythonSpelling)) {
    raise(*refusal);
  }
}

// The three arrays a run returns, made with the GIL held and filled without it: only their
// buffers are written.
class ResultArrays {
 public:
  explicit ResultArrays(int32_t count)
      : scores_(static_cast<py::ssize_t>(count)),
        first_(static_cast<py::ssize_t>(count)),
        second_(static_cast<py::ssize_t>(count)),
        score_(scores_.mutable_data()),
        firstData_(first_.mutable_data()),
        secondData_(second_.mutable_data()),
        count_(count) {}

  void fill(const MethodResult& moments) {
    for (const IndexedValue& record : moments.scores) {
      score_[record.index] = record.value;
    }
    for (int32_t k = 0; k < count_; ++k) {
      firstData_[k] = moments.firstMoments[static_cast<std::size_t>(k)];
      secondData_[k] = moments.secondMoments[static_cast<std::size_t>(k)];
    }
  }

  py::tuple release() {
    return py::make_tuple(std::move(scores_), std::move(first_), std::move(second_));
  }

 private:
  py::array_t<double> scores_;
  py::array_t<double> first_;
  py::array_t<double> second_;
  double* score_;
  double* firstData_;
  double* secondData_;
  int32_t count_;
};

// Scores, first and second moments of every point, in point order, by `method` (exact,
// pairs, sketch or weighted; auto is chosen by the caller), with the method's defaults for
// the parameters given as None. Exact and weighted draw no random numbers and ignore the
// seed and the projection, copy and group counts. A projection kind ("orthogonal",
// "gaussian") is for pairs alone and refused by the others, as the general front end refuses
// it; `neighbors` (weighted alone) takes the pairs of each point's that many nearest, None all
// pairs.
py::tuple estimate(const py::object& x, const std::string& methodText,
                   std::optional<int64_t> projections, std::optional<int64_t> copies,
                   std::optional<int64_t> groups, int64_t threads, uint32_t seed,
                   const std::optional<std::string>& projectionKind,
                   std::optional<int64_t> neighbors) {
  const std::optional<Method> named = planning::methodNamed(methodText);
  if (!named || *named == Method::kAuto) {
    throw py::value_error("the method must be exact, pairs, sketch or weighted, got " + methodText);
  }
  const Method method = *named;
  const py::array_t<double> array = rowMajorDoubles(x);
  if (array.ndim() != 2) {
    throw py::value_error("X must be two-dimensional (points x coordinates), got " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  requireShapeBounds(array.shape(0), array.shape(1));
  planning::RunRequest request;
  request.method = method;
  const std::array<std::optional<int64_t>, 3> values{projections, copies, groups};
  for (std::size_t k = 0; k < kMethodParameters.size(); ++k) {
    if (values[k]) {
      const RunParameter parameter = kMethodParameters[k];
      requireBound(planning::spelled(kPythonSpelling, parameter), planning::boundOf(parameter),
                   *values[k]);
    }
  }
  requireBound(planning::spelled(kPythonSpelling, RunParameter::kThreads),
               planning::boundOf(RunParameter::kThreads), threads);
  if (neighbors) {
    requireBound(planning::spelled(kPythonSpelling, RunParameter::kNeighbors),
                 planning::boundOf(RunParameter::kNeighbors), *neighbors);
    request.neighbors = static_cast<int32_t>(*neighbors);
  }
  request.projections = projections;
  request.copiesPerGroup = copies;
  request.groups = groups;
  // One thread in a forked child (gForked): the scores do not depend on the count.
  request.threads = runThreads(threads);
  request.seed = seed;
  setProjectionKind(request, projectionKind);

  const PointRows points(array.data(), static_cast<int32_t>(array.shape(0)),
                         static_cast<int32_t>(array.shape(1)));
  checkPoints(points);
  planning::RunPreparation how;
  how.spelling = kPythonSpelling;
  const planning::PreparedRun prepared =
      planning::prepareRun(request, points.rows, points.cols, how);
  if (prepared.refusal) {
    raise(*prepared.refusal);
  }
  const planning::MethodPlan& plan = *prepared.plan;

  ResultArrays arrays(points.rows);
  {
    py::gil_scoped_release released;
    // Taken without the GIL: a run waiting for the GIL in its signal check while another
    // thread holds the GIL and waits here would never end.
    const std::lock_guard<std::mutex> lock(gRunLock);
    gLastPointsAddress.store(reinterpret_cast<std::uintptr_t>(points.data));

    // The general front end's runs (planning::runMethod): the same sequence of rand() draws
    // and stages, so the same scores to the bit. Ctrl-C is looked for between the sketch's
    // batches, the pairs run's stages and blocks of rows, and the exact run's points.
    SignalCheck check;
    planning::RunHooks hooks;
    hooks.progress = [&check](int64_t, int64_t) { check(); };
    hooks.checkpoint = [&check] { check(); };
    const MethodResult moments = planning::runMethod(points, plan, prepared.seed.seed, hooks);
    // Still without the GIL: only the new arrays' buffers are written.
    arrays.fill(moments);
  }
  return arrays.release();
}

// A two-dimensional float64 array's rows as points, `name` in the refusals.
PointRows pointRowsOf(const py::array_t<double>& array, const char* name) {
  if (array.ndim() != 2) {
    throw py::value_error(std::string(name) +
                          " must be two-dimensional (points x coordinates), got " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  requireBound("the number of points", kSizeBound, array.shape(0));
  requireBound("the number of coordinates", kSizeBound, array.shape(1));
  return {array.data(), static_cast<int32_t>(array.shape(0)), static_cast<int32_t>(array.shape(1))};
}

// Fitted models made by this process (NoveltyModel), for the tests that a scoring fits none.
std::atomic<int64_t> gModelsFitted{0};

// A model fitted on the reference set R for novelty=True: made once by the detector's fit and
// kept, so that every later batch of new points is scored without fitting again. It holds R
// (the detector's own copy) and what the fit kept of it; by `method` (exact, pairs or weighted)
// with the parameters of the fit. The refusals are the planning layer's, in the detector's
// words.
class NoveltyModel {
 public:
  NoveltyModel(const py::object& r, const std::string& methodText,
               std::optional<int64_t> projections, int64_t threads, uint32_t seed,
               const std::optional<std::string>& projectionKind, std::optional<int64_t> neighbors)
      : referenceArray_(rowMajorDoubles(r)),
        reference_(pointRowsOf(referenceArray_, "the reference set")),
        seed_(seed) {
    const std::optional<Method> named = planning::methodNamed(methodText);
    if (!named || *named == Method::kAuto) {
      throw py::value_error("the method must be exact, pairs or weighted, got " + methodText);
    }
    if (reference_.rows < 2) {
      throw py::value_error("the reference set has " + std::to_string(reference_.rows) +
                            " points; scoring new points needs at least 2");
    }
    checkFinite(reference_);  // the reference is the fitted X: refused in fit's words
    request_.method = *named;
    if (projections) {
      requireBound(planning::spelled(kPythonSpelling, RunParameter::kProjections),
                   planning::boundOf(RunParameter::kProjections), *projections);
      request_.projections = static_cast<int32_t>(*projections);
    }
    if (neighbors) {
      requireBound(planning::spelled(kPythonSpelling, RunParameter::kNeighbors),
                   planning::boundOf(RunParameter::kNeighbors), *neighbors);
      request_.neighbors = static_cast<int32_t>(*neighbors);
    }
    request_.seed = seed;
    setProjectionKind(request_, projectionKind);
    // The plan of one new point: the method is given, so only the fit check depends on the
    // number of new points, and each scoring checks it again for its own.
    plan_ = prepare(1, threads);
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(gRunLock);
    SignalCheck check;
    model_ = planning::fitPlannedModel(reference_, plan_, seed_, [&check] { check(); });
    gModelsFitted.fetch_add(1);
  }

  // Scores, first and second moments of every point of X as a new point, in point order.
  py::tuple score(const py::object& x, int64_t threads) const {
    const py::array_t<double> queryArray = rowMajorDoubles(x);
    const PointRows queries = pointRowsOf(queryArray, "X");
    if (queries.cols != reference_.cols) {
      throw py::value_error("X has " + std::to_string(queries.cols) +
                            " features, but the detector was fitted with " +
                            std::to_string(reference_.cols));
    }
    requireFinite(queries, "X");
    return run(queries, Exclusion::kNone, prepare(queries.rows, threads).shape.threadCount);
  }

  // The scores, first and second moments of the reference set itself, each point's own
  // index left out: the fitted run of the method, to the bit.
  py::tuple fittedScores(int64_t threads) const {
    return run(reference_, Exclusion::kOwnIndex, prepare(1, threads).shape.threadCount);
  }

  uint64_t bytes() const { return model_->bytes(); }

 private:
  static void requireFinite(const PointRows& points, const char* what) {
    if (const auto bad = findNonFinite(points)) {
      throw py::value_error(std::string(what) + " contains a value that is not finite at row " +
                            std::to_string(bad->row) + ", column " + std::to_string(bad->column));
    }
  }

  // The model's scores of `queries` on a team of `threads`, with the GIL released and the
  // run lock held; Ctrl-C is looked for at the model's checkpoints.
  py::tuple run(const PointRows& queries, Exclusion exclusion, int32_t threads) const {
    ResultArrays arrays(queries.rows);
    {
      py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(gRunLock);
      gLastPointsAddress.store(reinterpret_cast<std::uintptr_t>(queries.data));
      SignalCheck check;
      ScoringHooks hooks;
      hooks.checkpoint = [&check] { check(); };
      hooks.threadCount = threads;
      arrays.fill(model_->score(queries, exclusion, hooks));
    }
    return arrays.release();
  }

  // The plan for m new points on `threads` (one in a forked child), or the refusal raised.
  planning::MethodPlan prepare(int32_t queryCount, int64_t threads) const {
    requireBound(planning::spelled(kPythonSpelling, RunParameter::kThreads),
                 planning::boundOf(RunParameter::kThreads), threads);
    planning::RunRequest request = request_;
    request.threads = runThreads(threads);
    planning::RunPreparation how;
    how.spelling = kPythonSpelling;
    const planning::PreparedRun prepared = planning::prepareQueryRun(
        request, reference_.rows, std::max(queryCount, 1), reference_.cols, "novelty=True", how);
    if (prepared.refusal) {
      raise(*prepared.refusal);
    }
    return *prepared.plan;
  }

  py::array_t<double> referenceArray_;
  PointRows reference_;
  planning::RunRequest request_;
  planning::MethodPlan plan_;
  uint32_t seed_;
  std::unique_ptr<FittedModel> model_;
};

// Scores, first and second moments of every point of X scored as a new point against the
// reference set R, in point order: a NoveltyModel fitted for the one call.
py::tuple estimateNewPoints(const py::object& r, const py::object& x, const std::string& methodText,
                            std::optional<int64_t> projections, int64_t threads, uint32_t seed,
                            const std::optional<std::string>& projectionKind,
                            std::optional<int64_t> neighbors) {
  const NoveltyModel model(r, methodText, projections, threads, seed, projectionKind, neighbors);
  return model.score(x, threads);
}

// The refusal of novelty=True with `method` (sketch cannot score new points), or None.
std::optional<std::string> noveltyRefusal(const std::string& method) {
  planning::RunRequest request;
  request.method = requireMethod(method);
  if (auto refusal =
          planning::chooseQueryMethod(request, 3, 1, 1, "novelty=True", kPythonSpelling).refusal) {
    return std::move(refusal->message);
  }
  return std::nullopt;
}

// The points of X that coincide with another point, as the programs find them: their count
// and the first kListedCoincidentPoints of them (0-based, ascending).
py::tuple coincidentPoints(const py::object& x) {
  const py::array_t<double> array = rowMajorDoubles(x);
  if (array.ndim() != 2) {
    throw py::value_error("X must be two-dimensional (points x coordinates)");
  }
  requireShapeBounds(array.shape(0), array.shape(1));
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
  // The project's version, as the programs' --version prints it.
  module.attr("__version__") = AOR_VERSION;
  module.def("estimate", &aor::python::estimate, py::arg("X"), py::arg("method"),
             py::arg("n_projections"), py::arg("n_copies"), py::arg("n_groups"),
             py::arg("n_threads"), py::arg("seed"), py::arg("projection_kind") = py::none(),
             py::arg("n_neighbors") = py::none(),
             "Scores, first and second moments of every point of X, in point order, by the "
             "method exact, pairs, sketch or weighted; projection_kind (pairs only) "
             "\"orthogonal\" or \"gaussian\", None for the default; n_neighbors: weighted's "
             "nearest neighbours, None for all pairs.");
  module.def("estimate_new_points", &aor::python::estimateNewPoints, py::arg("R"), py::arg("X"),
             py::arg("method"), py::arg("n_projections"), py::arg("n_threads"), py::arg("seed"),
             py::arg("projection_kind") = py::none(), py::arg("n_neighbors") = py::none(),
             "Scores, first and second moments of every point of X as a new point against the "
             "reference set R, in point order, by the method exact, pairs or weighted; "
             "projection_kind (pairs only) and n_neighbors (weighted only) as for estimate.");
  py::class_<aor::python::NoveltyModel>(
      module, "NoveltyModel",
      "A model fitted once on the reference set R, which scores any batch of new points.")
      .def(py::init<const py::object&, const std::string&, std::optional<int64_t>, int64_t,
                    uint32_t, const std::optional<std::string>&, std::optional<int64_t>>(),
           py::arg("R"), py::arg("method"), py::arg("n_projections"), py::arg("n_threads"),
           py::arg("seed"), py::arg("projection_kind") = py::none(),
           py::arg("n_neighbors") = py::none())
      .def("score", &aor::python::NoveltyModel::score, py::arg("X"), py::arg("n_threads"),
           "Scores, first and second moments of every point of X as a new point, in point "
           "order.")
      .def("fitted_scores", &aor::python::NoveltyModel::fittedScores, py::arg("n_threads"),
           "Scores, first and second moments of the reference set itself, in point order, each "
           "point's own index left out: the method's fitted run.")
      .def_property_readonly("nbytes", &aor::python::NoveltyModel::bytes,
                             "Bytes the model holds beyond the reference set.");
  module.def(
      "models_fitted", [] { return aor::python::gModelsFitted.load(); },
      "How many novelty models this process has fitted.");
  module.def("novelty_refusal", &aor::python::noveltyRefusal, py::arg("method"),
             "The refusal of novelty=True with `method`, or None.");
  module.def("unused_parameter", &aor::python::unusedParameter, py::arg("method"), py::arg("given"),
             "The refusal of a parameter named in `given` that `method` does not use, or None.");
  module.def("choose_method", &aor::python::chooseMethod, py::arg("method"), py::arg("n_points"),
             py::arg("n_features"), py::arg("given"),
             "(the method that runs, None) for n_points x n_features, or (None, the refusal) "
             "when auto chose exact and projections were given.");
  module.def("bound_refusal", &aor::python::boundRefusal, py::arg("name"), py::arg("value"),
             "The refusal of an integer outside the bounds of the parameter `name`, or None.");
  module.def("shape_refusal", &aor::python::shapeRefusal, py::arg("n_points"),
             py::arg("n_features"),
             "The refusal of a shape whose counts the run cannot hold, or None.");
  module.def("new_points_refusal", &aor::python::newPointsRefusal, py::arg("method"),
             py::arg("n_reference"), py::arg("n_points"), py::arg("n_features"),
             py::arg("n_projections"), py::arg("n_threads"), py::arg("conversion_bytes"),
             "fit_refusal for scoring n_points x n_features as new points against n_reference "
             "fitted points with the fitted method, or None.");
  module.def("fit_refusal", &aor::python::fitRefusal, py::arg("method"), py::arg("n_points"),
             py::arg("n_features"), py::arg("n_projections"), py::arg("n_copies"),
             py::arg("n_groups"), py::arg("n_threads"), py::arg("conversion_bytes"),
             py::arg("n_neighbors") = py::none(),
             "The refusal of a run of the chosen method on n_points x n_features that cannot "
             "be exact or does not fit in memory with a copy of conversion_bytes, or None.");
  module.def(
      "forked", [] { return aor::python::gForked.load(); },
      "Whether this process is a child of a fork made after the module was loaded, "
      "where runs take one thread.");
  // Registered once, when the module is loaded: every later fork's child is known.
  if (pthread_atfork(nullptr, nullptr, &aor::python::afterForkInChild) != 0) {
    throw std::runtime_error("could not register the module's fork handler");
  }
  module.def("seed_from_clock", &aor::planning::seedFromClock,
             "A seed from the clock, as the general front end takes one without --seed.");
  // Every parameter's bounds, and each method's parameters with their defaults.
  py::dict bounds;
  for (std::size_t p = 0; p < aor::planning::kRunParameterCount; ++p) {
    const aor::planning::ParameterBound& bound = aor::planning::kParameterBounds[p];
    bounds[aor::python::kPythonSpelling.parameters[p]] = py::make_tuple(bound.low, bound.high);
  }
  module.attr("BOUNDS") = bounds;
  py::dict defaults;
  for (const aor::planning::Method method :
       {aor::planning::Method::kExact, aor::planning::Method::kPairs,
        aor::planning::Method::kSketch, aor::planning::Method::kWeighted}) {
    py::dict used;
    for (const aor::planning::RunParameter parameter : aor::python::kMethodParameters) {
      if (aor::planning::usesParameter(method, parameter)) {
        used[py::str(aor::planning::spelled(aor::python::kPythonSpelling, parameter))] =
            aor::planning::defaultOf(method, parameter);
      }
    }
    // Weighted's neighbours: None, all pairs of other points.
    if (aor::planning::usesParameter(method, aor::planning::RunParameter::kNeighbors)) {
      used[py::str(aor::planning::spelled(aor::python::kPythonSpelling,
                                          aor::planning::RunParameter::kNeighbors))] = py::none();
    }
    defaults[aor::planning::methodName(method)] = used;
  }
  module.attr("DEFAULTS") = defaults;
  // The method table's rows in their order: name, whether it draws random numbers, whether
  // auto may choose it, whether it scores new points.
  py::list table;
  for (const aor::planning::MethodRow& row : aor::planning::kMethodTable) {
    table.append(
        py::make_tuple(row.name, row.drawsRandomNumbers, row.autoMayChoose, row.model.has_value()));
  }
  module.attr("METHOD_TABLE") = py::tuple(table);
  module.attr("DEFAULT_THREADS") = aor::planning::kDefaultThreads;
  // The names of the pairs method's projection kinds, and the one it takes by default.
  module.attr("PROJECTION_KINDS") =
      py::make_tuple(aor::projectionKindName(aor::ProjectionKind::kOrthogonal),
                     aor::projectionKindName(aor::ProjectionKind::kGaussian));
  module.attr("DEFAULT_PROJECTION_KIND") =
      aor::projectionKindName(aor::planning::kPairsDefaultProjectionKind);
  module.def("coincident_points", &aor::python::coincidentPoints, py::arg("X"),
             "The count of points of X that coincide with another and the first of them.");
  module.def(
      "last_points_address", [] { return aor::python::gLastPointsAddress.load(); },
      "The address of the first coordinate the last run read (for tests of zero copy).");
}
