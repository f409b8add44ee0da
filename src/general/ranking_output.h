// The ranking as CSV or in the fixed-size program's report form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "driver/work_arrays.h"
#include "general/options.h"

namespace aor::general {

// Sorts `scores` exactly as the report writer does (ascending, NaN last, the same
// unstable std::sort), so that equal inputs give the same order of tied points.
void rankScores(ScoreList& scores);

// A number in the shortest form that reads back to the same double.
std::string formatShortest(double value);

// Writes the ranked `scores` to `file`: CSV whose first line is the header
// rank,point,score,first_moment,second_moment (rank and point 1-based, the moments of the
// record's point from `firstMoments` and `secondMoments`), so that any CSV reader takes it as
// it is, or the report's lines (formatReportLine). Returns a message naming `displayName`
// when a write fails. The lines are formatted in blocks on `threads` threads and written in
// order: the same bytes for any thread count.
std::optional<std::string> writeRankingOutput(std::FILE* file, const ScoreList& scores,
                                              const FirstMomentSums& firstMoments,
                                              const SecondMoments& secondMoments,
                                              OutputFormat format, const std::string& displayName,
                                              int32_t threads = 1);

}  // namespace aor::general
