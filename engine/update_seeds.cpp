#include "update_seeds.h"

#include "simd_support.h"

#include <cmath>

#ifdef TAVLIN_HAVE_AVX2
#include <immintrin.h>
#endif

void hoist_seed_range(const double* seed_spectra, int32_t B, int32_t first_seed, int32_t end_seed,
                      double* seed_norm, double* seed_distribution, uint8_t* seed_nonnegative) {
    for (int32_t k = first_seed; k < end_seed; ++k) {
        const double* seed = seed_spectra + static_cast<int64_t>(k) * B;
        if (seed_norm != nullptr) {
            seed_norm[k] = spectrum_norm(seed, B);
        }
        if (seed_distribution != nullptr) {
            const double sum = spectrum_band_sum(seed, B);
            double* distribution = seed_distribution + static_cast<int64_t>(k) * B;
            bool nonnegative = true;
            for (int32_t b = 0; b < B; ++b) {
                distribution[b] = seed[b] / sum;
                nonnegative = nonnegative && !std::isnan(distribution[b]) && !std::signbit(distribution[b]);
            }
            seed_nonnegative[k] = nonnegative ? 1 : 0;
        }
    }
}

void reset_seed_sums(int32_t B, int32_t first_seed, int32_t end_seed, const UpdateBuffers& u) {
    for (int32_t k = first_seed; k < end_seed; ++k) {
        u.member_count[k] = 0.0;
        u.x_sum[k] = 0.0;
        u.y_sum[k] = 0.0;
    }
    const int64_t first_element = static_cast<int64_t>(first_seed) * B;
    const int64_t end_element = static_cast<int64_t>(end_seed) * B;
    for (int64_t e = first_element; e < end_element; ++e) {
        u.spectrum_sum[e] = 0.0;
    }
}

void add_rows_to_sums(SpectralImage image, int32_t W, int32_t B, const int32_t* labels, int32_t first_row,
                      int32_t end_row, int32_t first_seed, int32_t end_seed, const UpdateBuffers& u) {
    for (int32_t y = first_row; y < end_row; ++y) {
        add_pixels_to_sums(image, W, B, labels, y, 0, W, first_seed, end_seed, u);
    }
}

namespace {

// Adds the spectra of the run of `count` pixels from `first` to the B sums at
// `sums`: band block by band block, each block of sums held in registers
// across the run, every sum still taking the pixels one by one in order.
void add_run_portable(const double* first, int32_t count, int32_t B, double* sums) {
    constexpr int32_t band_block = 8;
    int32_t b = 0;
    for (; b + band_block <= B; b += band_block) {
        double block[band_block];
        for (int32_t j = 0; j < band_block; ++j) block[j] = sums[b + j];
        const double* pixel = first + b;
        for (int32_t r = 0; r < count; ++r, pixel += B) {
            for (int32_t j = 0; j < band_block; ++j) block[j] += pixel[j];
        }
        for (int32_t j = 0; j < band_block; ++j) sums[b + j] = block[j];
    }
    for (; b < B; ++b) {
        double sum = sums[b];
        const double* pixel = first + b;
        for (int32_t r = 0; r < count; ++r, pixel += B) sum += *pixel;
        sums[b] = sum;
    }
}

#ifdef TAVLIN_HAVE_AVX2
#define TAVLIN_AVX512 1
// add_run_portable with 8 bands to a vector and 64 bands in registers at a
// time: eight independent chains of additions per pixel instead of one. The
// bands left over go a vector at a time, the last one masked.
TAVLIN_TARGET("avx512f") void add_run_avx512(const double* first, int32_t count, int32_t B,
                                                       double* sums) {
    constexpr int32_t V = 8;
    int32_t b = 0;
    for (; b + 8 * V <= B; b += 8 * V) {
        __m512d block[V];
        for (int v = 0; v < V; ++v) block[v] = _mm512_loadu_pd(sums + b + 8 * v);
        const double* pixel = first + b;
        for (int32_t r = 0; r < count; ++r, pixel += B) {
            for (int v = 0; v < V; ++v) block[v] = _mm512_add_pd(block[v], _mm512_loadu_pd(pixel + 8 * v));
        }
        for (int v = 0; v < V; ++v) _mm512_storeu_pd(sums + b + 8 * v, block[v]);
    }
    for (; b < B; b += 8) {
        const __mmask8 mask = static_cast<__mmask8>(B - b >= 8 ? 0xffu : (1u << (B - b)) - 1u);
        __m512d block = _mm512_maskz_loadu_pd(mask, sums + b);
        const double* pixel = first + b;
        for (int32_t r = 0; r < count; ++r, pixel += B) {
            block = _mm512_add_pd(block, _mm512_maskz_loadu_pd(mask, pixel));
        }
        _mm512_mask_storeu_pd(sums + b, mask, block);
    }
}
#endif

}  // namespace

void add_pixels_to_sums(SpectralImage image, int32_t W, int32_t B, const int32_t* labels, int32_t y,
                        int32_t first_x, int32_t end_x, int32_t first_seed, int32_t end_seed,
                        const UpdateBuffers& u) {
    // A run of neighbouring pixels with the same label is added at once (see
    // add_run_portable).
    const int64_t row_pixel = static_cast<int64_t>(y) * W;
    int32_t x = first_x;
    while (x < end_x) {
        const int32_t l = labels[row_pixel + x];
        int32_t run_end = x + 1;
        while (run_end < end_x && labels[row_pixel + run_end] == l) ++run_end;
        if (l >= first_seed && l < end_seed) {
            const double* first = image + (row_pixel + x) * B;
            double* sums = u.spectrum_sum + static_cast<int64_t>(l) * B;
#ifdef TAVLIN_AVX512
            if (u.wide_vectors) {
                add_run_avx512(first, run_end - x, B, sums);
            } else {
                add_run_portable(first, run_end - x, B, sums);
            }
#else
            add_run_portable(first, run_end - x, B, sums);
#endif
            for (int32_t r = x; r < run_end; ++r) {
                u.x_sum[l] += static_cast<double>(r);
                u.y_sum[l] += static_cast<double>(y);
                u.member_count[l] += 1.0;
            }
        }
        x = run_end;
    }
}

void finish_seed_range(int32_t B, int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& u) {
    // The mean of no pixels is no position: a seed that holds none keeps its
    // position and spectrum.
    for (int32_t k = first_seed; k < end_seed; ++k) {
        if (u.member_count[k] > 0.0) u.inverse_count[k] = 1.0 / u.member_count[k];
    }
    for (int32_t k = first_seed; k < end_seed; ++k) {
        if (!(u.member_count[k] > 0.0)) continue;
        double* spectrum = seed_spectra + static_cast<int64_t>(k) * B;
        const double* sums = u.spectrum_sum + static_cast<int64_t>(k) * B;
        for (int32_t b = 0; b < B; ++b) {
            spectrum[b] = sums[b] * u.inverse_count[k];
        }
        seed_x[k] = u.x_sum[k] * u.inverse_count[k];
        seed_y[k] = u.y_sum[k] * u.inverse_count[k];
    }
    hoist_seed_range(seed_spectra, B, first_seed, end_seed, u.seed_norm, u.seed_distribution, u.seed_nonnegative);
}

void update_seed_range(SpectralImage image, int32_t W, int32_t H, int32_t B, const int32_t* labels,
                       int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& u) {
    if (first_seed >= end_seed) {
        return;
    }
    reset_seed_sums(B, first_seed, end_seed, u);
    add_rows_to_sums(image, W, B, labels, 0, H, first_seed, end_seed, u);
    finish_seed_range(B, first_seed, end_seed, seed_x, seed_y, seed_spectra, u);
}
