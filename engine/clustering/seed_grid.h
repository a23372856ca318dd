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

// The count grid, the front ends' default: `columns` seeds along x and
// `rows` along y, their product the nearest such product to the target T =
// K * W * H / inside (K when every pixel is inside; at most W * H, at least
// 1), among the candidates: for columns within one of round(W / step)
// (step = sqrt(W * H / T)), columns with rows = round(T / columns); for rows
// within one of round(H / step), columns = round(T / rows) with rows (each
// held to 1 .. W and 1 .. H); ties to the squarest cell (the smaller |W * rows -
// H * columns|), then to fewer columns. Seed (i, j) sits at x = floor((2j + 1)
// W / (2 columns)), y = floor((2i + 1) H / (2 rows)), the middle pixel of
// its cell. The window's half-side and the spatial divisor S are the step of
// the cells' mean area, round(sqrt(W * H / (columns * rows))), raised to
// half of the longer cell side rounded up, so that every pixel lies in the
// window of its cell's seed. All zero (no seed) when K <= 0, inside <= 0,
// W <= 0 or H <= 0. In 64 bits, for the windows of a larger scene (the
// plan's grid, tiles.cpp) as for a whole image; assumes W * H <= 2^52 and
// inside <= W * H.
struct CountGrid {
    int64_t columns = 0;
    int64_t rows = 0;
    int64_t S = 0;
};
CountGrid count_grid(int64_t inside, int64_t K, int64_t W, int64_t H);

// Writes the count grid's seed pixel indices row by row into seed_indices
// (room for columns * rows entries) and stores their count in n.
void place_count_seeds(const CountGrid& grid, int32_t W, int32_t H, int32_t* seed_indices, int32_t& n);

// The count grid's x of seed column j (y of seed row i: the same with H and
// rows), in 64 bits.
int64_t count_grid_position(int64_t j, int64_t extent, int64_t seeds);

// Fills seed positions and spectra from the first n seed pixel indices.
// Assumes n >= 1 implies W >= 1 and every index lies inside the image.
void init_seed_set(SpectralImage image, int32_t B, int32_t W, const int32_t* seed_indices, int32_t n,
                   double* seed_x, double* seed_y, double* seed_spectra);

// The same with the pixels' values read through a reader (pixel_reader.h).
void init_seed_set_read(const PixelReader& reader, const int32_t* seed_indices, int32_t n, double* seed_x,
                        double* seed_y, double* seed_spectra);

#endif
