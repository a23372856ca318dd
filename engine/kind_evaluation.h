// The evaluation of one seed against a row segment, kind by kind: the parts
// every level shares, compiled once. The per-level part (the block sums and
// lane kernels of each kind) is kind_evaluation_body.h, in every level's unit.
#ifndef TAVLIN_ENGINE_KIND_EVALUATION_H
#define TAVLIN_ENGINE_KIND_EVALUATION_H

#include <cstdint>

#include "assign_pixels.h"
#include "block_kernels.h"
#include "lane_kernels.h"
#include "superpixel.h"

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

// The angles acos(values[i]) of lanes lo .. hi - 1, in place.
void lane_angles(double* values, int32_t lo, int32_t hi);

// The divergence kinds' offers of seed s to its lanes of the segment, pair by
// pair; the divergence with tangent takes the lanes' dot products with the
// seed from `dots`.
void offer_divergences(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s);
void offer_divergence_tangents(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s,
                               const double* dots);

#endif
