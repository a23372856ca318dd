// The update step of the clustering loop, for one range of seeds at a time.
#ifndef TAVLIN_ENGINE_UPDATE_SEEDS_H
#define TAVLIN_ENGINE_UPDATE_SEEDS_H

#include <cmath>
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
    bool wide_vectors;          // the sums may use AVX-512 (the processor runs it)
};

// Sets the sums and counts of seeds first_seed .. end_seed - 1 to 0.
void reset_seed_sums(int32_t B, int32_t first_seed, int32_t end_seed, const UpdateBuffers& buffers);

// Adds the pixels of rows first_row .. end_row - 1 whose label lies in
// first_seed .. end_seed - 1 to their seed's sums, in raster order. Assumes
// the rows before first_row were added already, or first_row = 0.
void add_rows_to_sums(SpectralImage image, int32_t W, int32_t B, const int32_t* labels, int32_t first_row,
                      int32_t end_row, int32_t first_seed, int32_t end_seed, const UpdateBuffers& buffers);

// Adds pixels x = first_x .. end_x - 1 of row y, as add_rows_to_sums.
void add_pixels_to_sums(SpectralImage image, int32_t W, int32_t B, const int32_t* labels, int32_t y,
                        int32_t first_x, int32_t end_x, int32_t first_seed, int32_t end_seed,
                        const UpdateBuffers& buffers);

// Turns the sums of seeds first_seed .. end_seed - 1 into their means, then
// hoists their norms and distributions. A seed without pixels keeps its
// position and spectrum.
void finish_seed_range(int32_t B, int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& buffers);

// Moves seeds first_seed .. end_seed - 1 to the mean position and spectrum of
// the pixels carrying their label, every sum in raster order, each mean a product
// with the reciprocal count; then hoists their norms and distributions. Writes
// only those seeds' entries. Assumes every label is -1 or a valid seed index.
void update_seed_range(SpectralImage image, int32_t W, int32_t H, int32_t B, const int32_t* labels,
                       int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& buffers);

// The norm of a spectrum: sqrt of the running sum of its squared bands, in
// band order, as the spectral angle forms it. Assumes B >= 0.
inline double spectrum_norm(const double* spectrum, int32_t B) {
    double squares = 0.0;
    for (int32_t b = 0; b < B; ++b) squares += spectrum[b] * spectrum[b];
    return std::sqrt(squares);
}

// The running sum of a spectrum's bands, in band order, as the divergence
// forms it. Assumes B >= 0.
inline double spectrum_band_sum(const double* spectrum, int32_t B) {
    double sum = 0.0;
    for (int32_t b = 0; b < B; ++b) sum += spectrum[b];
    return sum;
}

// The hoisted values of seeds first_seed .. end_seed - 1: the norm sqrt(sum s_b*s_b)
// and the distribution s_b / (sum s_b), both sums in band order, and whether
// the distribution is non-negative. Skips a null target.
void hoist_seed_range(const double* seed_spectra, int32_t B, int32_t first_seed, int32_t end_seed,
                      double* seed_norm, double* seed_distribution, uint8_t* seed_nonnegative);

#endif
