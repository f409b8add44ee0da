// The ranking and its report file.
#pragma once

#include <optional>
#include <string>

#include "driver/work_arrays.h"

namespace aor {

inline constexpr const char* kReportFileName = "_aPARALLEL.txt";

// One report line without its end of line: index + 1, a blank, and the value in the
// default floating-point format of a text stream (6 significant digits, general notation).
std::string formatReportLine(const IndexedValue& record);

// Sorts `scores` ascending by value (NaN last, otherwise lessByValue; not stable) and
// writes one line per record to `path` (an OutputFile: a regular file is replaced only
// once complete), each line flushed when complete. Returns an empty optional on success,
// otherwise a message naming `displayName` and the reason; a regular file then keeps its
// earlier content.
std::optional<std::string> writeRanking(ScoreList& scores, const std::string& path,
                                        const std::string& displayName);

// The specified program's form: the report file "_aPARALLEL.txt" in the working directory.
std::optional<std::string> writeRanking(ScoreList& scores);

}  // namespace aor
