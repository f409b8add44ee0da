// NumPy .npy arrays as data sets: float64 or float32, little-endian, C order, format
// versions 1.0, 2.0 and 3.0.
#pragma once

#include <string_view>

#include "io/data_set_result.h"
#include "io/input_blocks.h"

namespace aor::general {

// The first bytes of every .npy file; readDataSet takes an input that starts with them for
// one.
inline constexpr std::string_view kNpyMagic = "\x93NUMPY";

// Reads a .npy array from `input`, whose first bytes `firstBytes` (starting with kNpyMagic)
// have already been taken from it. A two-dimensional array of shape (n, d) is n points of
// d coordinates; a one-dimensional array of n values is n points of one coordinate. The
// header is a dictionary of exactly 'descr' ('<f8' or '<f4'), 'fortran_order' (False) and
// 'shape'; the data must be exactly what the shape gives, every value finite, and the
// points at least `minimumPoints` (and always one). The data
// is read in one piece straight into the points (float32 values through a bounded buffer,
// widened exactly), with memory added as the data arrives, so a header that promises more
// than the input holds costs no more than the input.
void readNpyDataSet(InputBlocks& input, std::string_view firstBytes, DataSetResult& result,
                    int32_t minimumPoints = kMinimumPointCount);

}  // namespace aor::general
