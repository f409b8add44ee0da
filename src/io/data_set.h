// Data sets of any size: text with one point per line, or a NumPy .npy array; the sizes are
// taken from the file. The format is chosen by the input's first bytes.
#pragma once

#include <istream>

#include "io/data_set_result.h"

namespace aor::general {

// Reads a data set. Input that starts with the .npy magic bytes (kNpyMagic) is a NumPy
// array (readNpyDataSet in npy_data_set.h); anything else is text (readTextDataSet in
// text_data_set.h), read in blocks on `threads` threads. Fewer than `minimumPoints` points
// (or none) are refused.
DataSetResult readDataSet(std::istream& in, int threads = 1,
                          int32_t minimumPoints = kMinimumPointCount);

}  // namespace aor::general
