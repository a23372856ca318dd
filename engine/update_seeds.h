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
};

// Moves seeds first_seed .. end_seed - 1 to the mean position and spectrum of
// the pixels carrying their label, every sum in raster order, each mean a product
// with the reciprocal count; then hoists their norms and distributions. Writes
// only those seeds' entries. Assumes every label is -1 or a valid seed index.
void update_seed_range(SpectralImage image, int32_t W, int32_t H, int32_t B, const int32_t* labels,
                       int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& buffers);

// The hoisted values of seeds first_seed .. end_seed - 1: the norm sqrt(sum s_b*s_b)
// and the distribution s_b / (sum s_b), both sums in band order. Skips a null target.
void hoist_seed_range(const double* seed_spectra, int32_t B, int32_t first_seed, int32_t end_seed,
                      double* seed_norm, double* seed_distribution);

#endif
