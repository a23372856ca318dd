#include "../simd/fp_rules.h"

#include "pixel_values.h"

#include <cmath>

#include "../levels/update_seeds.h"

namespace {

// Per-pixel hoisted values of pixels first .. end - 1: the norm
// sqrt(sum p_b*p_b) and the band sum, in band order, and whether the pixel's
// distribution p_b / sum is non-negative. Skips a null target. Pixel
// first + i's values lie at spectra + i * B.
void hoist_pixels(const double* spectra, int32_t B, int64_t first, int64_t end, const PixelValues& values) {
    for (int64_t p = first; p < end; ++p) {
        const double* pixel = spectra + (p - first) * B;
        if (values.norm != nullptr) {
            values.norm[p] = spectrum_norm(pixel, B);
        }
        if (values.sum != nullptr) {
            const double sum = spectrum_band_sum(pixel, B);
            values.sum[p] = sum;
            bool nonnegative = true;
            for (int32_t b = 0; b < B && nonnegative; ++b) {
                const double a = pixel[b] / sum;
                nonnegative = !std::isnan(a) && !std::signbit(a);
            }
            values.nonnegative[p] = nonnegative ? 1 : 0;
        }
    }
}

}  // namespace

// hoist_pixels for rows first_row .. end_row - 1 of the problem's image, or
// through its reader a piece of a row at a time into room
// (read_chunk_pixels pixels).
void hoist_pixel_rows(const ClusteringProblem& problem, double* room, int32_t first_row, int32_t end_row,
                      const PixelValues& values) {
    const int32_t W = problem.W, B = problem.B;
    for (int32_t y = first_row; y < end_row; ++y) {
        const int64_t row_pixel = static_cast<int64_t>(y) * W;
        if (problem.reader == nullptr) {
            hoist_pixels(problem.image + row_pixel * B, B, row_pixel, row_pixel + W, values);
            continue;
        }
        for (int32_t x = 0; x < W; x += read_chunk_pixels) {
            const int32_t end_x = W - x < read_chunk_pixels ? W : x + read_chunk_pixels;
            problem.reader->read(*problem.reader, y, x, end_x, room);
            hoist_pixels(room, B, row_pixel + x, row_pixel + end_x, values);
        }
    }
}

