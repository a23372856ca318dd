// The update step of the clustering loop, for one range of seeds at a time.
#ifndef TAVLIN_ENGINE_UPDATE_SEEDS_H
#define TAVLIN_ENGINE_UPDATE_SEEDS_H

#include <cstdint>

#include "../base/superpixel.h"

struct PixelReader;

// The per-seed sums of the update and the seed values hoisted for the next
// assignment (see AssignmentInput); arrays of n, or n*B for the spectral ones.
struct UpdateBuffers {
    double* member_count;
    double* inverse_count;
    double* spectrum_sum;
    double* x_sum;
    double* y_sum;
    double* seed_norm;          // null when the kind needs no seed norm
    double* seed_distribution;  // null when the kind needs no seed distribution
    uint8_t* seed_nonnegative;  // with seed_distribution: 1 when no band of it is NaN or has its sign bit set
    // The scene coordinates of pixel (0, 0), which the coordinate sums add
    // to every pixel's (ClusteringProblem).
    int64_t x0;
    int64_t y0;
};

// Sets the sums and counts of seeds first_seed .. end_seed - 1 to 0.
void reset_seed_sums(int32_t B, int32_t first_seed, int32_t end_seed, const UpdateBuffers& buffers);

// The additions to the sums (add_pixels_to_sums on one thread, add_seed_span
// and add_row_range on a team) are compiled in every level's unit
// (seed_sums_body.h, team_sums_body.h, level_kernels.h).

// Adds the pixels x = first_x .. end_x - 1 of row y that carry label `seed`
// to that seed's sums, in order: row_values holds the row's spectra (pixel
// x's bands from row_values + x * B), or when reader is not null it reads
// them, read_chunk_pixels pixels at a time into room; row_labels holds the
// row's labels. Assumes the seed's pixels before them were added already.
typedef void (*SeedSpanAdder)(const double* row_values, const PixelReader* reader, double* room,
                              const int32_t* row_labels, int32_t B, int32_t y, int32_t seed, int32_t first_x,
                              int32_t end_x, const UpdateBuffers& sums);

// Adds the pixels of rows first_row .. end_row - 1 whose label lies in
// first_seed .. end_seed - 1 to their seeds' sums, in raster order. Assumes
// the pixels before them were added already. The values come from image, or
// when reader is not null from it, as for SeedSpanAdder.
typedef void (*RowRangeAdder)(SpectralImage image, const PixelReader* reader, double* room, int32_t W, int32_t B,
                              const int32_t* labels, int32_t first_row, int32_t end_row, int32_t first_seed,
                              int32_t end_seed, const UpdateBuffers& sums);

// Turns the sums of seeds first_seed .. end_seed - 1 into their means, then
// hoists their norms and distributions. A seed without pixels keeps its
// position and spectrum.
void finish_seed_range(int32_t B, int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& buffers);

// The norm of a spectrum: sqrt of the running sum of its squared bands, in
// band order, as the spectral angle forms it. Assumes B >= 0.
double spectrum_norm(const double* spectrum, int32_t B);

// The running sum of a spectrum's bands, in band order, as the divergence
// forms it. Assumes B >= 0.
double spectrum_band_sum(const double* spectrum, int32_t B);

// The hoisted values of seeds first_seed .. end_seed - 1: the norm sqrt(sum s_b*s_b)
// and the distribution s_b / (sum s_b), both sums in band order, and whether
// the distribution is non-negative. Skips a null target.
void hoist_seed_range(const double* seed_spectra, int32_t B, int32_t first_seed, int32_t end_seed,
                      double* seed_norm, double* seed_distribution, uint8_t* seed_nonnegative);

#endif
