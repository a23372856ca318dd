// The seed grid: grid step, seed placement and the starting seed set.
#ifndef TAVLIN_ENGINE_SEED_GRID_H
#define TAVLIN_ENGINE_SEED_GRID_H

#include <cstdint>

#include "../readers/pixel_reader.h"
#include "../base/superpixel.h"

// The grid step S: sqrt(N / K) in doubles, plus 0.5, truncated.
// Gives 0 (no seed) for K <= 0, where the quotient is not a positive number.
int32_t grid_step(int32_t pixel_count, int32_t superpixel_count);

// Lays a regular grid of step S over a W x H image, spreading the leftover
// pixels of each axis between the strips; writes the seed pixel indices row by
// row into seed_indices (room for W*H entries) and stores their count in n.
// Assumes W, H >= 0.
void place_seeds(int32_t S, int32_t W, int32_t H, int32_t* seed_indices, int32_t& n);

// Fills seed positions and spectra from the first n seed pixel indices.
// Assumes n >= 1 implies W >= 1 and every index lies inside the image.
void init_seed_set(SpectralImage image, int32_t B, int32_t W, const int32_t* seed_indices, int32_t n,
                   double* seed_x, double* seed_y, double* seed_spectra);

// The same with the pixels' values read through a reader (pixel_reader.h).
void init_seed_set_read(const PixelReader& reader, const int32_t* seed_indices, int32_t n, double* seed_x,
                        double* seed_y, double* seed_spectra);

#endif
