// The evaluation of one seed against a row segment, kind by kind.
#ifndef TAVLIN_ENGINE_KIND_EVALUATION_H
#define TAVLIN_ENGINE_KIND_EVALUATION_H

#include <cstdint>

#include "assign_pixels.h"
#include "block_kernels.h"
#include "lane_kernels.h"
#include "simd_level.h"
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

// Lane arrays of one segment, room for its lanes and the rest of the last
// block; and the Euclidean seeds waiting to be summed together (see
// seed_group_sums).
constexpr int32_t lane_room = segment_pixels + block_lanes;
struct LaneScratch {
    double sums[lane_room];
    double spatial[lane_room];
    double limit[lane_room];
    double angle[lane_room];
    int32_t grouped = 0;
    SeedLanes group[most_grouped_seeds];
    double group_spatial[most_grouped_seeds][lane_room];
    double group_limit[most_grouped_seeds][lane_room];
    double group_sums[most_grouped_seeds][lane_room];
};

// Whether a kind reads a segment's raw spectra (in blocks) and its pixels'
// distributions.
bool reads_blocks(DistanceKind kind);
bool reads_distributions(DistanceKind kind);

// Lets seed s offer its distances to its lanes of the segment (see offer).
// A level that sums Euclidean seeds in groups may leave the offers of s for
// finish_segment_seeds.
template <SimdLevel level>
void evaluate_seed(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes);

// The offers evaluate_seed left waiting; call once a segment's seeds are done.
template <SimdLevel level>
void finish_segment_seeds(const AssignmentInput& in, RowSegment& segment, LaneScratch& lanes);

#endif
