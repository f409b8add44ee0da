// The random projection vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/work_arrays.h"

namespace aor {

// Fills every element of `projections` in storage order with nextGaussian draws from one
// fresh generator created from `seed`, then releases the generator.
void fillProjectionsFromSeed(ProjectionMatrix& projections, uint32_t seed);

// Takes two rand() values for the seed (seedFromRand), then fillProjectionsFromSeed.
void fillProjections(ProjectionMatrix& projections);

// How the directions of a run that orders points along them are drawn: independent Gaussian
// vectors, or blocks of orthonormal vectors made from those same draws. The fixed program and
// the sketch always take the Gaussian vectors.
enum class ProjectionKind { kOrthogonal, kGaussian };

// "orthogonal", "gaussian".
const char* projectionKindName(ProjectionKind kind);

// The kind of that name; nothing for any other text.
std::optional<ProjectionKind> projectionKindNamed(std::string_view name);

// Replaces each block of `cols` consecutive rows (the last block holding what is left) by the
// Q factor of its thin QR factorisation, taken with R's diagonal positive, which makes the
// factorisation unique: the rows of a block become orthonormal, row k spanning with rows
// 0..k-1 what the first k+1 rows spanned before (Gram-Schmidt order). With Gaussian rows each
// block is then a uniformly random orthonormal frame (or the first rows of one), so every row
// is uniform on the sphere while the rows within a block are negatively correlated.
// Computed on the calling thread alone, in a fixed order: the result depends only on the
// input and the build, not on any thread count. A row of zeros (only a degenerate input has
// one) is left as the factorisation gives it.
void orthonormalizeBlocks(ProjectionMatrix& projections);

// An upper bound of the bytes orthonormalizeBlocks allocates, beyond the matrix itself, for
// `rows` x `cols` directions (one block at a time: about cols x min(rows, cols) doubles);
// saturated at the largest uint64_t.
uint64_t orthonormalizeScratchBytes(int32_t rows, int32_t cols);

// The directions of `kind`: fillProjections (two rand() values, the same Gaussian draws in the
// same order for both kinds), then, for kOrthogonal, orthonormalizeBlocks. The one draw of
// the directions of a pairs run, wherever they are needed.
void fillProjectionsOfKind(ProjectionMatrix& projections, ProjectionKind kind);

}  // namespace aor
