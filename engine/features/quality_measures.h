// Quality measures of a superpixel label map, against a truth map where one
// is needed. Label maps follow superpixel_features.h: superpixels 0 .. count -
// 1, -1 for an unassigned pixel. A truth map holds 0 for background and
// segments 1 .. truth_count; each truth value is one segment (disconnected
// parts included). Background pixels are left out of the measures that take a
// truth map, except that boundary_recall counts the edges of segments against
// background. Every count is an exact integer; each result is formed from them
// by the operations stated, so it is the same to the bit on every host.
#ifndef TAVLIN_ENGINE_QUALITY_MEASURES_H
#define TAVLIN_ENGINE_QUALITY_MEASURES_H

#include <cstdint>

#include "../base/scratch.h"
#include "superpixel_features.h"

// Undersegmentation error, the corrected form:
//   UE = (sum over superpixels S, sum over truth segments G that S overlaps,
//         of min(|S n G|, |S| - |S n G|)) / N
// where only pixels of non-zero truth count: |S| is the number of S's pixels
// with non-zero truth and N the number of pixels with non-zero truth. An
// unassigned pixel belongs to no superpixel and adds nothing to the sum (as a
// superpixel of one pixel would), but counts in N. The sum is an exact
// integer, divided once by N; NaN when N = 0. 0 is perfect; each superpixel
// adds at most half its size. Scratch: 8 bytes per pixel.
double undersegmentation_error(const LabelImage& labels, const LabelImage& truth, Workspace& workspace);

// Boundary recall with a tolerance of r pixels:
//   BR = (truth boundary pixels with a superpixel boundary pixel within
//         Chebyshev distance r, i.e. in the (2r + 1) x (2r + 1) square
//         around it) / (truth boundary pixels)
// A pixel is a superpixel boundary pixel when its right or lower neighbour
// has another label (unassigned counting as a label of its own). It is a
// truth boundary pixel when its right or lower neighbour has another truth
// and at least one of the two is a segment (non-zero): the edge of a segment
// against background is a boundary (the segment ends there), while background
// has no boundaries inside it. One division of the two exact counts; NaN when
// there is no truth boundary pixel. Assumes r >= 0. Scratch: 3 bytes per
// pixel.
double boundary_recall(const LabelImage& labels, const LabelImage& truth, int64_t r, Workspace& workspace);

// Compactness, the isoperimetric quotient weighted by size:
//   CO = (sum over superpixels i in increasing order of n_i * q_i) / N,
//   q_i = ((4 * pi) * n_i) / (P_i * P_i)
// with n_i the pixel count, P_i the perimeter of superpixel_features (pixel
// sides facing another label or the border), N the number of assigned pixels,
// each product and quotient one double operation in the order written, and
// pi the double nearest to it. Empty superpixels are skipped; NaN when N = 0.
// A square of pixels gives q = pi / 4, the largest for pixel shapes. Assumes
// labels lie in -1 .. count - 1. Scratch: 16 bytes per superpixel.
double compactness(const LabelImage& labels, int32_t count, Workspace& workspace);

#endif
