/*
 * Lays out the starting seeds of a segmentation by either of two grids and fills their positions
 * and spectra. One path takes a step from grid_step and lets place_seeds fit whole strips of that
 * width. The other lets count_grid choose the numbers of columns and rows first, and
 * place_count_seeds puts a seed in the middle of each cell. Both write pixel indices y * W + x row
 * by row, so the caller may drop some before one of the two init functions turns the rest into
 * seeds, numbered in the order of the list.
 */
#include "../simd/fp_rules.h"

#include "seed_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int32_t grid_step(int32_t pixel_count, int32_t superpixel_count) {
    if (superpixel_count <= 0) {
        return 0;
    }
    // For 1000 pixels and 300 superpixels the quotient is 3.33, its root 1.83, and the step 2.
    // Asking for more than four times as many superpixels as pixels gives a root below 0.5 and so
    // step 0, for which place_seeds places nothing.
    const double quotient = static_cast<double>(pixel_count) / static_cast<double>(superpixel_count);
    return static_cast<int32_t>(std::sqrt(quotient) + 0.5);
}

namespace {

// Number of whole strips of width S along an extent and the pixels they leave
// over: the rounded double quotient, taken back by one when it overshoots.
// The product S*count is formed in 64 bits so that extents near the 32-bit
// limit cannot overflow; the results are those of 32-bit arithmetic otherwise.
void strip_count(int32_t extent, int32_t S, int32_t& count, int32_t& remainder) {
    count = static_cast<int32_t>(static_cast<double>(extent) / static_cast<double>(S) + 0.5);
    int64_t rest = static_cast<int64_t>(extent) - static_cast<int64_t>(S) * count;
    // With S = 5, an extent of 17 gives 3 strips and 2 pixels over. An extent of 18 first rounds
    // to 4 strips, 2 pixels too many, and is taken back to 3 with 3 over. An extent of 3 ends at 0
    // strips.
    if (rest < 0) {
        count -= 1;
        rest = static_cast<int64_t>(extent) - static_cast<int64_t>(S) * count;
    }
    remainder = static_cast<int32_t>(rest);
}

}  // namespace

void place_seeds(int32_t S, int32_t W, int32_t H, int32_t* seed_indices, int32_t& n) {
    n = 0;
    if (S < 1) {
        return;
    }
    int32_t seed_columns = 0;
    int32_t column_remainder = 0;
    int32_t seed_rows = 0;
    int32_t row_remainder = 0;
    strip_count(W, S, seed_columns, column_remainder);
    strip_count(H, S, seed_rows, row_remainder);
    // An axis shorter than its first strip has no seed, and the spreads below would divide by
    // zero.
    if (seed_columns <= 0 || seed_rows <= 0) {
        return;
    }
    // Each strip is shifted by its share of the leftover pixels. For W = 18 and S = 5 the spread
    // is 3 / 3 = 1, which puts the seeds at x = 2, 8 and 14. The shift stays below the remainder,
    // so the last seed stays inside the image.
    const double column_spread = static_cast<double>(column_remainder) / static_cast<double>(seed_columns);
    const double row_spread = static_cast<double>(row_remainder) / static_cast<double>(seed_rows);
    const int32_t seed_offset = S / 2;

    int32_t written = 0;
    for (int32_t r = 0; r < seed_rows; ++r) {
        const int32_t row_extra = static_cast<int32_t>(static_cast<double>(r) * row_spread);
        const int32_t y = r * S + row_extra + seed_offset;
        for (int32_t c = 0; c < seed_columns; ++c) {
            const int32_t column_extra = static_cast<int32_t>(static_cast<double>(c) * column_spread);
            const int32_t x = c * S + column_extra + seed_offset;
            seed_indices[written++] = y * W + x;
        }
    }
    n = seed_columns * seed_rows;
}

CountGrid count_grid(int64_t inside, int64_t K, int64_t W, int64_t H) {
    CountGrid grid;
    if (K <= 0 || inside <= 0 || W <= 0 || H <= 0) return grid;
    const int64_t N = W * H;
    // K is scaled up by the share of pixels outside the mask, since the seeds falling there are
    // lost. With 50 of 100 pixels inside and K = 8, the target is 16 cells over the whole
    // rectangle.
    const double wanted = static_cast<double>(K) * static_cast<double>(N) / static_cast<double>(inside);
    // The comparison is made in doubles before rounding, so a very large K is capped at one seed
    // per pixel without being converted to an integer.
    const int64_t T = wanted >= static_cast<double>(N) ? N : std::max<int64_t>(1, std::llround(wanted));
    const double step = std::sqrt(static_cast<double>(N) / static_cast<double>(T));
    // Candidates: three column counts about W / step, each with the rows
    // nearest T over it, and three row counts about H / step, each with the
    // columns nearest T over it (a scene a few cells high or wide).
    int64_t best_columns = 0;
    int64_t best_rows = 0;
    int64_t best_miss = 0;
    int64_t best_shape = 0;
    const auto offer = [&](int64_t c, int64_t r) {
        // Both counts are held to the image before they are scored, so the miss is that of the
        // grid really laid. A zero from rounding T / c becomes 1 here.
        c = std::min<int64_t>(std::max<int64_t>(c, 1), W);
        r = std::min<int64_t>(std::max<int64_t>(r, 1), H);
        const int64_t miss = std::llabs(r * c - T);
        const int64_t shape = std::llabs(W * r - H * c);
        // A zero best_columns means that nothing has been accepted yet, as every offered count is
        // at least 1.
        if (best_columns == 0 || miss < best_miss || (miss == best_miss && shape < best_shape) ||
            (miss == best_miss && shape == best_shape && c < best_columns)) {
            best_columns = c;
            best_rows = r;
            best_miss = miss;
            best_shape = shape;
        }
    };
    const int64_t middle_columns = std::llround(static_cast<double>(W) / step);
    const int64_t middle_rows = std::llround(static_cast<double>(H) / step);
    for (int64_t d = -1; d <= 1; ++d) {
        const int64_t c = std::min<int64_t>(std::max<int64_t>(middle_columns + d, 1), W);
        offer(c, std::llround(static_cast<double>(T) / static_cast<double>(c)));
        const int64_t r = std::min<int64_t>(std::max<int64_t>(middle_rows + d, 1), H);
        offer(std::llround(static_cast<double>(T) / static_cast<double>(r)), r);
    }
    grid.columns = best_columns;
    grid.rows = best_rows;
    // grid_step's rounding (sqrt of the quotient in doubles, plus 0.5,
    // truncated), in 64 bits.
    const double cell_area = static_cast<double>(N) / static_cast<double>(best_columns * best_rows);
    const int64_t area_step = static_cast<int64_t>(std::sqrt(cell_area) + 0.5);
    // Half the cell's width, rounded up. For W = 100, H = 2 and T = 10 the grid is 10 columns by 1
    // row, whose mean area gives step 4. A window of 4 each side of x = 5 would cover 1 to 8 and
    // miss 0 and 9; half_x = 5 covers the cell.
    const int64_t half_x = (W + 2 * best_columns - 1) / (2 * best_columns);
    const int64_t half_y = (H + 2 * best_rows - 1) / (2 * best_rows);
    grid.S = std::max(std::max(area_step, half_x), std::max<int64_t>(half_y, 1));
    return grid;
}

int64_t count_grid_position(int64_t j, int64_t extent, int64_t seeds) {
    // Multiplying before dividing keeps the fraction: an extent of 10 with 4 seeds gives 1, 3, 6
    // and 8. For j below seeds the result is below extent. seeds must not be zero.
    return (2 * j + 1) * extent / (2 * seeds);
}

void place_count_seeds(const CountGrid& grid, int32_t W, int32_t H, int32_t* seed_indices, int32_t& n) {
    n = 0;
    // A grid of zeros skips the loops, so no position is computed with a zero divisor.
    for (int64_t i = 0; i < grid.rows; ++i) {
        const int64_t y = count_grid_position(i, H, grid.rows);
        for (int64_t j = 0; j < grid.columns; ++j) {
            const int64_t x = count_grid_position(j, W, grid.columns);
            seed_indices[n++] = static_cast<int32_t>(y * W + x);
        }
    }
}

void init_seed_set(SpectralImage image, int32_t B, int32_t W, const int32_t* seed_indices, int32_t n,
                   double* seed_x, double* seed_y, double* seed_spectra) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = seed_indices[k];
        seed_x[k] = static_cast<double>(p % W);
        seed_y[k] = static_cast<double>(p / W);
        // The offsets are formed in 64 bits because a pixel index times B can exceed 32.
        const int64_t source = static_cast<int64_t>(p) * B;
        const int64_t target = static_cast<int64_t>(k) * B;
        for (int32_t b = 0; b < B; ++b) {
            seed_spectra[target + b] = image[source + b];
        }
    }
}

void init_seed_set_read(const PixelReader& reader, const int32_t* seed_indices, int32_t n, double* seed_x,
                        double* seed_y, double* seed_spectra) {
    const int32_t W = reader.W;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = seed_indices[k];
        const int32_t x = p % W;
        const int32_t y = p / W;
        seed_x[k] = static_cast<double>(x);
        seed_y[k] = static_cast<double>(y);
        // The one-pixel range x to x + 1 is read straight into the seed's own B entries.
        reader.read(reader, y, x, x + 1, seed_spectra + static_cast<int64_t>(k) * reader.B);
    }
}
