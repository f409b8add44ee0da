// One row per method: the facts the command line, the planning steps, the MPI program and the
// Python package read about a method, kept in one place.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "estimation/fitted_model.h"
#include "planning/run_request.h"

namespace aor::planning {

// What a run divided among processes divides: the sketch's groups of copies, the pairs
// method's rows of pairs of projections, or the points (new points for --reference).
enum class MethodShare { kSketchGroups, kPairRows, kPoints };

struct MethodRow {
  Method method;
  const char* name;  // for --method, the metadata and Python's `method`
  // The parameters it uses, by RunParameter; a value given for another is refused. Auto's
  // row holds what it accepts before it has chosen (projections: it may choose pairs).
  std::array<bool, kRunParameterCount> uses;
  bool drawsRandomNumbers;  // takes a seed (from the clock when none is given)
  bool autoMayChoose;       // one of auto's choices
  bool needsExactSums;      // integer sums that must stay below 2^53 (checkExactSums)
  MethodShare share;        // what a run divided among processes divides
  // Its fitted model, which scores new points and is the fitted run; none: the method scores
  // only the points of its own set.
  std::optional<ModelMethod> model;
};

// Uses, in RunParameter's order: projections, copies, groups, threads, seed, neighbours.
inline constexpr std::array<MethodRow, 5> kMethodTable{{
    {Method::kAuto,
     "auto",
     {true, false, false, true, true, false},
     true,
     false,
     true,
     MethodShare::kPairRows,
     std::nullopt},
    {Method::kSketch,
     "sketch",
     {true, true, true, true, true, false},
     true,
     false,
     true,
     MethodShare::kSketchGroups,
     std::nullopt},
    {Method::kPairs,
     "pairs",
     {true, false, false, true, true, false},
     true,
     true,
     true,
     MethodShare::kPairRows,
     ModelMethod::kPairs},
    {Method::kExact,
     "exact",
     {false, false, false, true, false, false},
     false,
     true,
     false,
     MethodShare::kPoints,
     ModelMethod::kExact},
    {Method::kWeighted,
     "weighted",
     {false, false, false, true, false, true},
     false,
     false,
     false,
     MethodShare::kPoints,
     ModelMethod::kWeighted},
}};

// The row of `method` (in the order of the enum, so that a method's row is at its index).
constexpr const MethodRow& methodRow(Method method) {
  return kMethodTable[static_cast<std::size_t>(method)];
}

}  // namespace aor::planning
