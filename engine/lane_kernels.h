// A seed's work on the lanes of a row segment besides the block sums: the
// spatial terms, the Euclidean stop limits, the cosines and the offers. The
// AVX-512 level does eight lanes at a time; every other level lane by lane,
// with the same operations on each lane's doubles.
#ifndef TAVLIN_ENGINE_LANE_KERNELS_H
#define TAVLIN_ENGINE_LANE_KERNELS_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "assign_pixels.h"
#include "block_kernels.h"
#include "simd_level.h"
#include "simd_support.h"

// Lets seed k claim pixel p when the combined distance spatial + (1 - m) * d
// is below the pixel's best so far, or equal to a best that a seed of higher
// index set in this iteration. Whatever order the seeds come in, the pixel so
// ends with the lowest-index seed among those at the smallest distance, as a
// sweep in index order with a strict greater-than test gives it; NaN, +inf and
// the largest finite double never claim.
inline void offer(const AssignmentInput& in, int64_t p, int32_t k, double spatial, double d) {
    const double combined = spatial + in.spectral_factor * d;
    const double best = in.best_distance[p];
    if (best > combined || (best == combined && best < DBL_MAX && k < in.labels[p])) {
        in.best_distance[p] = combined;
        in.labels[p] = k;
    }
}

// The spatial term r * (m / S) of pixel column x against a seed at column sx,
// dy = y - sy rows away; r = sqrt(dx*dx + dy*dy).
inline double spatial_term(const AssignmentInput& in, int32_t x, double dy, double sx) {
    const double dx = static_cast<double>(x) - sx;
    const double r = std::sqrt(dx * dx + dy * dy);
    return r * in.spatial_factor;
}

// A sum of squares from which on a Euclidean pair at spatial term `spatial`
// cannot claim a pixel whose best so far is `best` (see lane_kernels.cpp).
// Assumes g finite and above 0, and spatial finite.
double stop_limit(double spatial, double best, double g);

// One seed's lanes lo .. hi - 1 of the segment at column segment_x (pixel
// first_pixel), the seed at column sx and dy rows away.
struct SeedLanes {
    int32_t k;
    int32_t lo, hi;
    double sx, dy;
    const double* seed;
};

#ifdef TAVLIN_HAVE_AVX2
TAVLIN_TARGET("avx512f")
void prepare_lanes_avx512(const AssignmentInput& in, int64_t first_pixel, int32_t segment_x, const SeedLanes& s,
                          bool may_stop, double* lane_spatial, double* lane_limit);
template <bool squares>
TAVLIN_TARGET("avx512f")
void offer_lanes_avx512(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s,
                        const double* lane_spatial, const double* values);
TAVLIN_TARGET("avx512f")
void cosines_avx512(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, double seed_norm,
                    const double* sums, double* cosines);
#endif

// The lane set-up of a seed for the blocks of its lanes: lane_spatial[i] the
// spatial term and, with may_stop, lane_limit[i] the Euclidean stop limit of
// lane i; the lanes of the touched blocks outside lo .. hi - 1 get a spatial
// term of 0 and a limit of -inf, so they never keep a block going.
template <SimdLevel level>
void prepare_lanes(const AssignmentInput& in, int64_t first_pixel, int32_t segment_x, const SeedLanes& s,
                   bool may_stop, double* lane_spatial, double* lane_limit) {
#ifdef TAVLIN_HAVE_AVX2
    if constexpr (level == simd_avx512) {
        prepare_lanes_avx512(in, first_pixel, segment_x, s, may_stop, lane_spatial, lane_limit);
        return;
    }
#endif
    const int32_t block_lo = s.lo / block_lanes * block_lanes;
    const int32_t block_hi = (s.hi + block_lanes - 1) / block_lanes * block_lanes;
    for (int32_t i = block_lo; i < block_hi; ++i) {
        const bool inside = i >= s.lo && i < s.hi;
        lane_spatial[i] = inside ? spatial_term(in, segment_x + i, s.dy, s.sx) : 0.0;
        if (may_stop) {
            lane_limit[i] = inside ? stop_limit(lane_spatial[i], in.best_distance[first_pixel + i], in.spectral_factor)
                                   : -std::numeric_limits<double>::infinity();
        }
    }
}

// offer for lanes lo .. hi - 1, the spectral distance of lane i being
// sqrt(values[i]) with squares (the Euclidean sums), else values[i]. Each
// lane is its own pixel, so the lanes' offers are independent.
template <SimdLevel level, bool squares>
void offer_lanes(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, const double* lane_spatial,
                 const double* values) {
#ifdef TAVLIN_HAVE_AVX2
    if constexpr (level == simd_avx512) {
        offer_lanes_avx512<squares>(in, first_pixel, s, lane_spatial, values);
        return;
    }
#endif
    for (int32_t i = s.lo; i < s.hi; ++i) {
        offer(in, first_pixel + i, s.k, lane_spatial[i], squares ? std::sqrt(values[i]) : values[i]);
    }
}

// The cosines sums[i] / (seed_norm * pixel_norm) of lanes lo .. hi - 1 from
// their dot products.
template <SimdLevel level>
void lane_cosines(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, double seed_norm,
                  const double* sums, double* cosines) {
#ifdef TAVLIN_HAVE_AVX2
    if constexpr (level == simd_avx512) {
        cosines_avx512(in, first_pixel, s, seed_norm, sums, cosines);
        return;
    }
#endif
    for (int32_t i = s.lo; i < s.hi; ++i) cosines[i] = sums[i] / (seed_norm * in.pixel_norm[first_pixel + i]);
}

#endif
