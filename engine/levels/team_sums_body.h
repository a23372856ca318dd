// The additions of a team's seed sums (run_on_team in cluster_pixels.cpp),
// compiled in every level's unit (level_unit.h, inside the level's
// namespace; no include guard, on purpose) after the other bodies, which
// they leave where they were: one seed's pixels of a row, and rows for a
// range of seeds. Each makes the additions add_pixels_to_sums
// (seed_sums_body.h) makes, in the same order.

// Adds the pixels x = first_x .. end_x - 1 of row y that carry label `seed`
// to that seed's sums, each run of them at once, the same additions in the
// same order as add_pixels_to_sums makes for the seed: row_values holds the
// row's spectra (pixel x's bands from row_values + x * B), or when reader is
// not null it reads them, read_chunk_pixels pixels at a time into room;
// row_labels holds the row's labels. Assumes the seed's pixels before them
// were added already.
void add_seed_span(const double* row_values, const PixelReader* reader, double* room, const int32_t* row_labels,
                   int32_t B, int32_t y, int32_t seed, int32_t first_x, int32_t end_x, const UpdateBuffers& u) {
    double* sums = u.spectrum_sum + static_cast<int64_t>(seed) * B;
    double x_sum = u.x_sum[seed], y_sum = u.y_sum[seed], count = u.member_count[seed];
    const double row = static_cast<double>(u.y0 + y);
    int32_t x = first_x;
    while (x < end_x) {
        if (row_labels[x] != seed) {
            ++x;
            continue;
        }
        int32_t run_end = x + 1;
        while (run_end < end_x && row_labels[run_end] == seed) ++run_end;
        add_run_of_row(row_values, 0, reader, room, y, x, run_end, B, sums);
        for (int32_t r = x; r < run_end; ++r) {
            x_sum += static_cast<double>(u.x0 + r);
            y_sum += row;
            count += 1.0;
        }
        x = run_end;
    }
    u.x_sum[seed] = x_sum;
    u.y_sum[seed] = y_sum;
    u.member_count[seed] = count;
}

// Adds the pixels of rows first_row .. end_row - 1 whose label lies in
// first_seed .. end_seed - 1 to their seeds' sums, in raster order. Assumes
// the pixels before them were added already.
void add_row_range(SpectralImage image, const PixelReader* reader, double* room, int32_t W, int32_t B,
                   const int32_t* labels, int32_t first_row, int32_t end_row, int32_t first_seed, int32_t end_seed,
                   const UpdateBuffers& u) {
    if (first_seed >= end_seed) return;
    for (int32_t y = first_row; y < end_row; ++y) {
        const double* row_values = reader == nullptr ? image + static_cast<int64_t>(y) * W * B : nullptr;
        add_pixels_to_sums(row_values, reader, room, W, B, labels, y, 0, W, first_seed, end_seed, u);
    }
}
