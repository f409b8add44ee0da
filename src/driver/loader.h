// The data set loader of the specified program.
#pragma once

#include <istream>

#include "driver/work_arrays.h"

namespace aor {

// Fills `points` row by row from whitespace-separated decimal numbers, in passes of
// rows x cols extractions. End of input is examined only before a pass, so every pass
// makes all its attempts; each pass restarts at row 0. An extraction stores a number only
// when it succeeds, so a failed one never touches its entry. A stream that fails before
// the end of the input (a token it cannot convert, a read error) ends the loading too.
void loadPoints(std::istream& in, PointMatrix& points);

}  // namespace aor
