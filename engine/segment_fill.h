// Copies of a row segment's pixels in the layouts the kernels read.
#ifndef TAVLIN_ENGINE_SEGMENT_FILL_H
#define TAVLIN_ENGINE_SEGMENT_FILL_H

#include <cstdint>

#include "simd_level.h"
#include "simd_support.h"

// The raw spectra of pixels first_pixel .. first_pixel + lanes - 1 of an
// image of B bands, in blocks (see block_lanes), the last block padded with
// the last pixel. Assumes 1 <= lanes and room for the padded blocks.
void fill_blocks_portable(const double* image, int32_t B, int64_t first_pixel, int32_t lanes, double* raw);
#ifdef TAVLIN_HAVE_AVX2
// The same, four pixels by four bands at a time, transposed in registers.
void fill_blocks_avx2(const double* image, int32_t B, int64_t first_pixel, int32_t lanes, double* raw);
#endif

// The blocks as a level fills them; every level gives the same doubles.
template <SimdLevel level>
void fill_blocks(const double* image, int32_t B, int64_t first_pixel, int32_t lanes, double* raw) {
#ifdef TAVLIN_HAVE_AVX2
    if constexpr (level >= simd_avx2) {
        fill_blocks_avx2(image, B, first_pixel, lanes, raw);
        return;
    }
#endif
    fill_blocks_portable(image, B, first_pixel, lanes, raw);
}

// The band-normalised spectra a_b = p_b / pixel_sum[p] of the same pixels,
// pixel after pixel, B doubles each.
void fill_distributions(const double* image, const double* pixel_sum, int32_t B, int64_t first_pixel,
                        int32_t lanes, double* distribution);

#endif
