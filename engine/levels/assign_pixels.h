// The assignment step of the clustering loop, one image row at a time.
#ifndef TAVLIN_ENGINE_ASSIGN_PIXELS_H
#define TAVLIN_ENGINE_ASSIGN_PIXELS_H

#include <cstdint>

#include "../readers/pixel_reader.h"
#include "../base/superpixel.h"
#include "update_seeds.h"

// Pixels of one row evaluated together at most; a row is taken in segments of
// this many (fewer for some kinds).
constexpr int32_t segment_pixels = 64;

// What the assignment of one iteration reads and writes. The hoisted values are
// the running sums of the straightforward evaluation, taken in the same order:
// pixel_norm[p] = sqrt(sum p_b*p_b) and pixel_sum[p] = sum p_b per pixel,
// seed_norm[k] = sqrt(sum s_b*s_b) per seed and seed_distribution[k*B + b] =
// s_b / (sum s_b). pixel_nonnegative[p] and seed_nonnegative[k] are 1 when
// every band of the pixel's (seed's) distribution is +0, positive or +inf, so
// that every divergence term is 0 or more (or NaN). Seeds covering row y are
// row_seeds[row_start[y] .. row_start[y + 1] - 1], in increasing
// window_x_lo; seed k covers the columns window_x_lo[k] <= x <
// window_x_hi[k] of those rows, and no window spans more than
// *widest_window columns (a pointer, as the windows change every iteration).
struct AssignmentInput {
    SpectralImage image;
    const PixelReader* reader;  // when not null, the values come from it, not from image
    int32_t W, H, B, n;
    int64_t pixel_count;
    DistanceKind kind;
    const double* seed_x;
    const double* seed_y;
    const double* seed_spectra;
    const double* seed_distribution;
    const double* seed_norm;
    const double* pixel_norm;
    const double* pixel_sum;
    const uint8_t* pixel_nonnegative;
    const uint8_t* seed_nonnegative;
    const int32_t* window_x_lo;
    const int32_t* window_x_hi;
    const int64_t* row_start;
    const int32_t* row_seeds;
    const int32_t* widest_window;
    double spatial_factor;
    double spectral_factor;
    double* best_distance;
    int32_t* labels;
    const uint8_t* mask;  // null, or W*H entries: 0 marks a pixel no seed may claim
    int64_t x0, y0;       // the scene coordinates of pixel (0, 0) (ClusteringProblem)
};

// Doubles of the per-thread segment buffer that a row needs for a kind.
int64_t segment_doubles(DistanceKind kind, int32_t B);

// One thread's scratch for its rows: the segment buffer of segment_doubles,
// room for n candidate seeds, and when the image comes from a reader room
// for a segment's values (segment_pixels * B doubles; else null).
struct RowScratch {
    double* segment;
    int32_t* candidates;
    double* pixels;
};

// Resets best_distance on row y and lets every covering seed claim the row's
// pixels, the pixel ending with the lowest-index seed at the smallest combined
// distance (see offer); writes only row y of best_distance and labels.
typedef void (*RowAssigner)(const AssignmentInput& in, int32_t y, const RowScratch& scratch);

// The same, adding every pixel of the row to its seed's sums as soon as its
// segment is settled, while its spectra are still in cache; the rows must
// then come in raster order.
typedef void (*RowAssignerWithSums)(const AssignmentInput& in, int32_t y, const RowScratch& scratch,
                                    const UpdateBuffers& seed_sums);

// The seeds of row y whose windows reach columns x .. x + lanes - 1, nearest
// to the segment's middle first, into candidates; gives their number. The
// order of the candidates changes no result (see offer).
int32_t segment_candidates(const AssignmentInput& in, int32_t y, int32_t x, int32_t lanes, int32_t* candidates);

#endif
