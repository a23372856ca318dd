// The update step of the clustering loop, for one range of seeds at a time.
#ifndef TAVLIN_ENGINE_UPDATE_SEEDS_H
#define TAVLIN_ENGINE_UPDATE_SEEDS_H

#include <cstdint>

#include "superpixel.h"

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

// The additions to the sums (add_rows_to_sums, add_pixels_to_sums) and the
// whole update of a seed range are compiled in every level's unit
// (seed_sums_body.h, level_kernels.h).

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
