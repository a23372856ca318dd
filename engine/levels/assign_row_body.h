// The row assignment of one level, compiled in every level's unit
// (level_unit.h, inside the level's namespace; no include guard, on purpose).
//
// A row is taken in segments of up to segment_pixels consecutive pixels
// (the kind's segment_span), copied once into the segment buffer and shared
// by all seeds that cover them: the raw spectra in blocks (see block_lanes;
// lanes past the segment's end repeat its last pixel), so that one seed is
// evaluated against a block's pixels at once; for the divergences also the
// band-normalised spectra, pixel after pixel. Each lane is an independent
// (pixel, seed) pair with its own running sums in band order, so the results
// are those of one evaluation at a time.

// Pixels between a segment's end and the first pixel it prefetches: the lines
// of the very next pixels, issued at the end of a segment, were found not to
// arrive in time, and much further ahead they fall out of the cache again.
constexpr int64_t prefetch_skip = 32;

// The spectra of a segment's length of pixels from prefetch_skip pixels after
// the segment (or up to the image's end), prefetched while the segment
// computes so that they have arrived by the time their segment is filled.
// Through a reader there is nothing to prefetch here: the segment's values
// were just read into the thread's room, and the reader asks for the cube's
// lines of the pixels it reads next itself.
inline PrefetchCursor segment_prefetch(const AssignmentInput& in, int64_t first_pixel, int32_t lanes, int32_t span) {
    if (in.reader != nullptr) return PrefetchCursor{nullptr, nullptr};
    const int64_t ahead_first = first_pixel + lanes + prefetch_skip;
    const int64_t ahead_start = ahead_first < in.pixel_count ? ahead_first : in.pixel_count;
    const int64_t pixels_after = in.pixel_count - ahead_start;
    const int64_t ahead_pixels = pixels_after < span ? pixels_after : span;
    const double* ahead = in.image + ahead_start * in.B;
    return PrefetchCursor{ahead, ahead + ahead_pixels * in.B};
}

// Lets the seeds covering the segment of row y at column x claim its pixels
// by the distance of kind `kind`; pixel x + i's values lie at pixels + i * B.
template <DistanceKind kind>
void assign_segment(const AssignmentInput& in, int32_t y, int32_t x, int32_t lanes, int32_t span,
                    const double* pixels, const RowScratch& scratch) {
    const int32_t B = in.B;
    RowSegment segment;
    segment.x = x;
    segment.lanes = lanes;
    segment.first_pixel = static_cast<int64_t>(y) * in.W + x;
    double* raw = reads_blocks(in.kind) ? scratch.segment : nullptr;
    double* distribution =
        reads_distributions(in.kind)
            ? scratch.segment + (raw != nullptr ? static_cast<int64_t>(B) * segment_pixels : 0)
            : nullptr;
    segment.raw = raw;
    segment.distribution = distribution;
    segment.ahead = segment_prefetch(in, segment.first_pixel, lanes, span);
    LaneScratch lanes_scratch;
    lanes_scratch.grouped = 0;
    bool filled = false;
    const int32_t candidate_count = segment_candidates(in, y, x, lanes, scratch.candidates);
    for (int32_t c = 0; c < candidate_count; ++c) {
        const int32_t k = scratch.candidates[c];
        SeedLanes s;
        s.k = k;
        const int32_t lo = in.window_x_lo[k] - x;
        const int32_t hi = in.window_x_hi[k] - x;
        s.lo = lo > 0 ? lo : 0;
        s.hi = hi < lanes ? hi : lanes;
        if (s.lo >= s.hi) continue;
        if (!filled) {
            if (raw != nullptr) fill_blocks(pixels, B, 0, lanes, raw);
            if (distribution != nullptr) {
                fill_distributions(pixels, in.pixel_sum + segment.first_pixel, B, 0, lanes, distribution);
            }
            filled = true;
        }
        s.sx = in.seed_x[k];
        s.dy = static_cast<double>(in.y0 + y) - in.seed_y[k];
        s.seed = in.seed_spectra + static_cast<int64_t>(k) * B;
        evaluate_seed<kind>(in, segment, s, lanes_scratch);
    }
    finish_segment_seeds(in, segment, lanes_scratch);
    // The lines the kernels did not get to: the segment that will need them
    // is still prefetch_skip pixels away.
    while (segment.ahead.next < segment.ahead.end) prefetch_line(segment.ahead);
}

template <DistanceKind kind, bool adds_to_sums>
void assign_row_at(const AssignmentInput& in, int32_t y, const RowScratch& scratch, const UpdateBuffers* sums) {
    const int32_t W = in.W;
    const int64_t row_pixel = static_cast<int64_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) in.best_distance[row_pixel + x] = DBL_MAX;
    const uint8_t* row_mask = in.mask != nullptr ? in.mask + row_pixel : nullptr;
    if (row_mask != nullptr) {
        // A pixel outside the mask starts at -inf, which no distance beats:
        // it is never claimed, and the early stops give up on it at once.
        // Its label stays -1, so it never counts towards a seed either.
        int32_t inside = 0;
        for (int32_t x = 0; x < W; ++x) {
            if (row_mask[x] == 0) {
                in.best_distance[row_pixel + x] = -infinity;
            } else {
                ++inside;
            }
        }
        if (inside == 0) return;
    }
    // The row's values: in the dense image, or read a segment at a time into
    // the thread's room.
    const double* row_values = in.reader == nullptr ? in.image + row_pixel * in.B : nullptr;
    if (in.row_start[y] == in.row_start[y + 1]) {
        if (adds_to_sums) {
            add_pixels_to_sums(row_values, in.reader, scratch.pixels, W, in.B, in.labels, y, 0, W, 0, in.n, *sums);
        }
        return;
    }
    const int32_t span = find_distance_kind(in.kind)->segment_span;
    for (int32_t x = 0; x < W; x += span) {
        const int32_t lanes = W - x < span ? W - x : span;
        // A segment wholly outside the mask costs nothing.
        if (row_mask != nullptr) {
            bool any_inside = false;
            for (int32_t i = 0; i < lanes && !any_inside; ++i) any_inside = row_mask[x + i] != 0;
            if (!any_inside) continue;
        }
        const double* pixels = scratch.pixels;
        if (in.reader == nullptr) {
            pixels = row_values + static_cast<int64_t>(x) * in.B;
        } else {
            in.reader->read(*in.reader, y, x, x + lanes, scratch.pixels);
        }
        assign_segment<kind>(in, y, x, lanes, span, pixels, scratch);
        if (adds_to_sums) {
            add_pixels_to_sums(pixels, nullptr, nullptr, W, in.B, in.labels, y, x, x + lanes, 0, in.n, *sums);
        }
    }
}

template <DistanceKind kind>
void assign_row(const AssignmentInput& in, int32_t y, const RowScratch& scratch) {
    assign_row_at<kind, false>(in, y, scratch, nullptr);
}

template <DistanceKind kind>
void assign_row_adding(const AssignmentInput& in, int32_t y, const RowScratch& scratch,
                       const UpdateBuffers& seed_sums) {
    assign_row_at<kind, true>(in, y, scratch, &seed_sums);
}

// The row assigners of every kind of the table, kind k at k - 1.
template <int32_t... index>
constexpr KindRowAssigners row_assigners(KindIndices<index...>) {
    return {{{assign_row<static_cast<DistanceKind>(index + 1)>,
              assign_row_adding<static_cast<DistanceKind>(index + 1)>}...}};
}
