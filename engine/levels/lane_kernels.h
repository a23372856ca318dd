// A seed's work on the lanes of a row segment besides the block sums: the
// spatial terms, the Euclidean stop limits, the cosines and the offers. The
// kernels are written once over the vector types (lane_kernel_body.h) and
// compiled in every level's unit; what they share is declared here.
#ifndef TAVLIN_ENGINE_LANE_KERNELS_H
#define TAVLIN_ENGINE_LANE_KERNELS_H

#include <cstdint>

#include "assign_pixels.h"
#include "block_kernels.h"

// Lane arrays of one segment have room for its lanes and the rest of the
// last block.
constexpr int32_t lane_room = segment_pixels + block_lanes;

// One seed's lanes lo .. hi - 1 of the segment at column segment_x (pixel
// first_pixel), the seed at column sx and dy rows away.
struct SeedLanes {
    int32_t k;
    int32_t lo, hi;
    double sx, dy;
    const double* seed;
};

// The candidate ((best - spatial) / g)^2 of a stop limit is raised by this
// much, so that the rounding of its own operations does not leave it just
// short.
constexpr double limit_margin = 1.0 + 0x1p-40;

// A sum of squares from which on a Euclidean pair at spatial term `spatial`
// cannot claim a pixel whose best so far is `best` (see lane_kernels.cpp).
// Assumes g finite and above 0, and spatial finite.
double stop_limit(double spatial, double best, double g);

#endif
