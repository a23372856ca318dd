// The additions to the seed sums of the update, compiled in every level's
// unit (level_unit.h, inside the level's namespace; no include guard, on
// purpose). The sums themselves are the same at every level: each seed's
// sums take its pixels one by one in raster order.

// Adds the spectra of the run of `count` pixels from `first` to the B sums at
// `sums`: band block by band block, each block of sums held in registers
// across the run, every sum still taking the pixels one by one in order.
inline void add_run_by_blocks(const double* first, int32_t count, int32_t B, double* sums) {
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

#if TAVLIN_UNIT_LEVEL == 3
// add_run_by_blocks with 8 bands to a vector and 64 bands in registers at a
// time: eight independent chains of additions per pixel instead of one. The
// bands left over go a vector at a time, the last one masked.
inline void add_run(const double* first, int32_t count, int32_t B, double* sums) {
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
#else
inline void add_run(const double* first, int32_t count, int32_t B, double* sums) {
    add_run_by_blocks(first, count, B, sums);
}
#endif

// Adds the spectra of pixels x .. run_end - 1 of row y to the B sums at
// `sums`, pixel after pixel: from values, which hold pixel values_x + i at
// values + i * B, or when reader is not null read through it, up to
// read_chunk_pixels pixels at a time into room (a run split in pieces adds
// its pixels in the same order).
inline void add_run_of_row(const double* values, int32_t values_x, const PixelReader* reader, double* room,
                           int32_t y, int32_t x, int32_t run_end, int32_t B, double* sums) {
    if (reader == nullptr) {
        add_run(values + static_cast<int64_t>(x - values_x) * B, run_end - x, B, sums);
        return;
    }
    for (int32_t piece = x; piece < run_end; piece += read_chunk_pixels) {
        const int32_t piece_end = run_end - piece < read_chunk_pixels ? run_end : piece + read_chunk_pixels;
        reader->read(*reader, y, piece, piece_end, room);
        add_run(room, piece_end - piece, B, sums);
    }
}

// Adds pixels x = first_x .. end_x - 1 of row y whose label lies in
// first_seed .. end_seed - 1 to their seed's sums, in raster order. Assumes
// the pixels before them were added already. Pixel first_x + i's values lie
// at values + i * B; when reader is not null, it reads them instead, up to
// read_chunk_pixels pixels at a time into room (a run split in pieces adds
// its pixels in the same order).
void add_pixels_to_sums(const double* values, const PixelReader* reader, double* room, int32_t W, int32_t B,
                        const int32_t* labels, int32_t y, int32_t first_x, int32_t end_x, int32_t first_seed,
                        int32_t end_seed, const UpdateBuffers& u) {
    // A run of neighbouring pixels with the same label is added at once (see
    // add_run_by_blocks).
    const int64_t row_pixel = static_cast<int64_t>(y) * W;
    int32_t x = first_x;
    while (x < end_x) {
        const int32_t l = labels[row_pixel + x];
        int32_t run_end = x + 1;
        while (run_end < end_x && labels[row_pixel + run_end] == l) ++run_end;
        if (l >= first_seed && l < end_seed) {
            add_run_of_row(values, first_x, reader, room, y, x, run_end, B,
                           u.spectrum_sum + static_cast<int64_t>(l) * B);
            for (int32_t r = x; r < run_end; ++r) {
                u.x_sum[l] += static_cast<double>(u.x0 + r);
                u.y_sum[l] += static_cast<double>(u.y0 + y);
                u.member_count[l] += 1.0;
            }
        }
        x = run_end;
    }
}
