// The assignment step of the clustering loop, one image row at a time.
#ifndef TAVLIN_ENGINE_ASSIGN_PIXELS_H
#define TAVLIN_ENGINE_ASSIGN_PIXELS_H

#include <cstdint>

#include "superpixel.h"

// Pixels of one row evaluated together; a row is taken in segments of this many.
constexpr int32_t segment_pixels = 16;

// What the assignment of one iteration reads and writes. The hoisted values are
// the running sums of the straightforward evaluation, taken in the same order:
// pixel_norm[p] = sqrt(sum p_b*p_b) and pixel_sum[p] = sum p_b per pixel,
// seed_norm[k] = sqrt(sum s_b*s_b) per seed and seed_distribution[k*B + b] =
// s_b / (sum s_b). Seeds covering row y are row_seeds[row_start[y] ..
// row_start[y + 1] - 1], in increasing index; seed k covers the columns
// window_x_lo[k] <= x < window_x_hi[k] of those rows.
struct AssignmentInput {
    SpectralImage image;
    int32_t W, H, B;
    DistanceKind kind;
    const double* seed_x;
    const double* seed_y;
    const double* seed_spectra;
    const double* seed_distribution;
    const double* seed_norm;
    const double* pixel_norm;
    const double* pixel_sum;
    const int32_t* window_x_lo;
    const int32_t* window_x_hi;
    const int64_t* row_start;
    const int32_t* row_seeds;
    double spatial_factor;
    double spectral_factor;
    double* best_distance;
    int32_t* labels;
};

// Segment planes of B * segment_pixels doubles that assign_row needs for a kind.
int32_t segment_planes(DistanceKind kind);

// Resets best_distance on row y and lets every covering seed, in increasing
// index, claim the row's pixels by strict greater-than; writes only row y of
// best_distance and labels. Assumes segment holds segment_planes(kind) planes.
void assign_row(const AssignmentInput& in, int32_t y, double* segment);

#endif
