// The evaluation of one seed against a row segment, kind by kind: the parts
// every level shares, compiled once. The per-level part (the block sums, lane
// kernels and pair loops of each kind, with the engine's own log, acos and
// tan) is kind_evaluation_body.h, in every level's unit.
#ifndef TAVLIN_ENGINE_KIND_EVALUATION_H
#define TAVLIN_ENGINE_KIND_EVALUATION_H

#include <cstdint>

#include "assign_pixels.h"
#include "block_kernels.h"
#include "lane_kernels.h"
#include "../base/superpixel.h"

// A segment of a row as its seeds see it: lanes pixels from column x (pixel
// first_pixel), their raw spectra in blocks and their distributions (null
// when the kind reads none), and the image lines to prefetch while the seeds
// compute.
struct RowSegment {
    int32_t x;
    int32_t lanes;
    int64_t first_pixel;
    const double* raw;
    const double* distribution;
    PrefetchCursor ahead;
};

// Whether a kind reads a segment's raw spectra (in blocks) and its pixels'
// distributions.
bool reads_blocks(DistanceKind kind);
bool reads_distributions(DistanceKind kind);

#endif
