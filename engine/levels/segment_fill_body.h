// Copies of a row segment's pixels in the layouts the kernels read, compiled
// in every level's unit (level_unit.h, inside the level's namespace; no
// include guard, on purpose). Every level gives the same doubles.

// The raw spectra of pixels first_pixel .. first_pixel + lanes - 1 of an
// image of B bands, in blocks (see block_lanes), the last block padded with
// the last pixel. Assumes 1 <= lanes and room for the padded blocks. The
// AVX2 and AVX-512 levels move four pixels by four bands at a time,
// transposed in registers.
void fill_blocks(const double* image, int32_t B, int64_t first_pixel, int32_t lanes, double* raw) {
    constexpr int32_t L = block_lanes;
    const int32_t padded = (lanes + L - 1) / L * L;
#if TAVLIN_UNIT_LEVEL >= 2
    for (int32_t i0 = 0; i0 < padded; i0 += 4) {
        const double* pixel[4];
        for (int32_t r = 0; r < 4; ++r) {
            pixel[r] = image + (first_pixel + (i0 + r < lanes ? i0 + r : lanes - 1)) * B;
        }
        double* lanes_out = raw + static_cast<int64_t>(i0 / L) * B * L + i0 % L;
        int32_t b = 0;
        for (; b + 4 <= B; b += 4) {
            const __m256d p0 = _mm256_loadu_pd(pixel[0] + b);
            const __m256d p1 = _mm256_loadu_pd(pixel[1] + b);
            const __m256d p2 = _mm256_loadu_pd(pixel[2] + b);
            const __m256d p3 = _mm256_loadu_pd(pixel[3] + b);
            const __m256d low01 = _mm256_unpacklo_pd(p0, p1);
            const __m256d high01 = _mm256_unpackhi_pd(p0, p1);
            const __m256d low23 = _mm256_unpacklo_pd(p2, p3);
            const __m256d high23 = _mm256_unpackhi_pd(p2, p3);
            double* out = lanes_out + static_cast<int64_t>(b) * L;
            _mm256_storeu_pd(out, _mm256_permute2f128_pd(low01, low23, 0x20));
            _mm256_storeu_pd(out + L, _mm256_permute2f128_pd(high01, high23, 0x20));
            _mm256_storeu_pd(out + 2 * L, _mm256_permute2f128_pd(low01, low23, 0x31));
            _mm256_storeu_pd(out + 3 * L, _mm256_permute2f128_pd(high01, high23, 0x31));
        }
        for (; b < B; ++b) {
            for (int32_t r = 0; r < 4; ++r) lanes_out[static_cast<int64_t>(b) * L + r] = pixel[r][b];
        }
    }
#else
    for (int32_t i = 0; i < padded; ++i) {
        const double* pixel = image + (first_pixel + (i < lanes ? i : lanes - 1)) * B;
        double* lane = raw + static_cast<int64_t>(i / L) * B * L + i % L;
        for (int32_t b = 0; b < B; ++b) lane[static_cast<int64_t>(b) * L] = pixel[b];
    }
#endif
}

// The band-normalised spectra a_b = p_b / pixel_sum[p] of the same pixels,
// pixel after pixel, B doubles each.
void fill_distributions(const double* image, const double* pixel_sum, int32_t B, int64_t first_pixel,
                        int32_t lanes, double* distribution) {
    for (int32_t i = 0; i < lanes; ++i) {
        const int64_t p = first_pixel + i;
        const double* pixel = image + p * B;
        const double sum = pixel_sum[p];
        double* a = distribution + static_cast<int64_t>(i) * B;
        for (int32_t b = 0; b < B; ++b) a[b] = pixel[b] / sum;
    }
}
