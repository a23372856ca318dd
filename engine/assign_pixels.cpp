#include "assign_pixels.h"

#include <algorithm>
#include <limits>
#include <cfloat>

#include "distance_kinds.h"
#include "kind_evaluation.h"
#include "segment_fill.h"

// A row is taken in segments of up to segment_pixels consecutive pixels
// (the kind's segment_span), copied once into the segment buffer and shared
// by all seeds that cover them: the raw spectra in blocks (see block_lanes;
// lanes past the segment's end repeat its last pixel), so that one seed is
// evaluated against a block's pixels at once; for the divergences also the
// band-normalised spectra, pixel after pixel. Each lane is an independent
// (pixel, seed) pair with its own running sums in band order, so the results
// are those of one evaluation at a time.

namespace {

// Pixels between a segment's end and the first pixel it prefetches: the lines
// of the very next pixels, issued at the end of a segment, were found not to
// arrive in time, and much further ahead they fall out of the cache again.
constexpr int64_t prefetch_skip = 32;

// The seeds of row y whose windows reach columns x .. x + lanes - 1, nearest
// to the segment's middle first: the likely winners come early, so the early
// stops of the others bite. Gives their number. The row's seeds come in
// order of their first column, and a window reaching column x starts after
// x - widest, so only the seeds from there to the segment's end are looked
// at: the work per segment stays bounded by the seeds near it, however long
// the row. The order of the candidates changes no result (see offer).
int32_t segment_candidates(const AssignmentInput& in, int32_t y, int32_t x, int32_t lanes, int32_t* candidates) {
    const int32_t* first = in.row_seeds + in.row_start[y];
    const int32_t* end = in.row_seeds + in.row_start[y + 1];
    const int64_t reach_from = static_cast<int64_t>(x) - *in.widest_window;
    const int32_t* j = std::partition_point(first, end, [&](int32_t k) { return in.window_x_lo[k] <= reach_from; });
    int32_t count = 0;
    for (; j < end && in.window_x_lo[*j] < x + lanes; ++j) {
        if (in.window_x_hi[*j] > x) candidates[count++] = *j;
    }
    const double middle = static_cast<double>(x) + 0.5 * static_cast<double>(lanes);
    const double row_y = static_cast<double>(y);
    std::sort(candidates, candidates + count, [&](int32_t a, int32_t b) {
        const double ax = in.seed_x[a] - middle, ay = in.seed_y[a] - row_y;
        const double bx = in.seed_x[b] - middle, by = in.seed_y[b] - row_y;
        return ax * ax + ay * ay < bx * bx + by * by;
    });
    return count;
}

// The spectra of a segment's length of pixels from prefetch_skip pixels after
// the segment (or up to the image's end), prefetched while the segment
// computes so that they have arrived by the time their segment is filled.
PrefetchCursor segment_prefetch(const AssignmentInput& in, int64_t first_pixel, int32_t lanes, int32_t span) {
    const int64_t ahead_first = first_pixel + lanes + prefetch_skip;
    const int64_t ahead_start = ahead_first < in.pixel_count ? ahead_first : in.pixel_count;
    const int64_t pixels_after = in.pixel_count - ahead_start;
    const int64_t ahead_pixels = pixels_after < span ? pixels_after : span;
    const double* ahead = in.image + ahead_start * in.B;
    return PrefetchCursor{ahead, ahead + ahead_pixels * in.B};
}

// Lets the seeds covering the segment of row y at column x claim its pixels.
template <SimdLevel level>
void assign_segment(const AssignmentInput& in, int32_t y, int32_t x, int32_t lanes, int32_t span,
                    const RowScratch& scratch) {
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
    bool filled = false;
    const int32_t candidate_count = segment_candidates(in, y, x, lanes, scratch.candidates);
    for (int32_t c = 0; c < candidate_count; ++c) {
        const int32_t k = scratch.candidates[c];
        SeedLanes s;
        s.k = k;
        s.lo = std::max(in.window_x_lo[k] - x, 0);
        s.hi = std::min(in.window_x_hi[k] - x, lanes);
        if (s.lo >= s.hi) continue;
        if (!filled) {
            if (raw != nullptr) fill_blocks<level>(in.image, B, segment.first_pixel, lanes, raw);
            if (distribution != nullptr) {
                fill_distributions(in.image, in.pixel_sum, B, segment.first_pixel, lanes, distribution);
            }
            filled = true;
        }
        s.sx = in.seed_x[k];
        s.dy = static_cast<double>(y) - in.seed_y[k];
        s.seed = in.seed_spectra + static_cast<int64_t>(k) * B;
        evaluate_seed<level>(in, segment, s, lanes_scratch);
    }
    finish_segment_seeds<level>(in, segment, lanes_scratch);
    // The lines the kernels did not get to: the segment that will need them
    // is still prefetch_skip pixels away.
    while (segment.ahead.next < segment.ahead.end) prefetch_line(segment.ahead);
}

template <SimdLevel level, bool adds_to_sums>
void assign_row_at(const AssignmentInput& in, int32_t y, const RowScratch& scratch, const UpdateBuffers* sums) {
    const int32_t W = in.W;
    const int64_t row_pixel = static_cast<int64_t>(y) * W;
    std::fill(in.best_distance + row_pixel, in.best_distance + row_pixel + W, DBL_MAX);
    const uint8_t* row_mask = in.mask != nullptr ? in.mask + row_pixel : nullptr;
    if (row_mask != nullptr) {
        // A pixel outside the mask starts at -inf, which no distance beats:
        // it is never claimed, and the early stops give up on it at once.
        // Its label stays -1, so it never counts towards a seed either.
        int32_t inside = 0;
        for (int32_t x = 0; x < W; ++x) {
            if (row_mask[x] == 0) {
                in.best_distance[row_pixel + x] = -std::numeric_limits<double>::infinity();
            } else {
                ++inside;
            }
        }
        if (inside == 0) return;
    }
    if (in.row_start[y] == in.row_start[y + 1]) {
        if (adds_to_sums) add_pixels_to_sums(in.image, W, in.B, in.labels, y, 0, W, 0, in.n, *sums);
        return;
    }
    const int32_t span = find_distance_kind(in.kind)->segment_span;
    for (int32_t x = 0; x < W; x += span) {
        const int32_t lanes = W - x < span ? W - x : span;
        // A segment wholly outside the mask costs nothing.
        if (row_mask != nullptr && std::all_of(row_mask + x, row_mask + x + lanes, [](uint8_t v) { return v == 0; })) {
            continue;
        }
        assign_segment<level>(in, y, x, lanes, span, scratch);
        if (adds_to_sums) add_pixels_to_sums(in.image, W, in.B, in.labels, y, x, x + lanes, 0, in.n, *sums);
    }
}

template <SimdLevel level>
void assign_row(const AssignmentInput& in, int32_t y, const RowScratch& scratch) {
    assign_row_at<level, false>(in, y, scratch, nullptr);
}

template <SimdLevel level>
void assign_row_adding(const AssignmentInput& in, int32_t y, const RowScratch& scratch,
                       const UpdateBuffers& seed_sums) {
    assign_row_at<level, true>(in, y, scratch, &seed_sums);
}

template <SimdLevel level>
RowAssigners assigners_of() {
    return RowAssigners{assign_row<level>, assign_row_adding<level>};
}

}  // namespace

int64_t segment_doubles(DistanceKind kind, int32_t B) {
    return (reads_blocks(kind) ? static_cast<int64_t>(B) * segment_pixels : 0) +
           (reads_distributions(kind) ? static_cast<int64_t>(B) * segment_pixels : 0);
}

RowAssigners row_assigners(SimdLevel level) {
    switch (level) {
#ifdef TAVLIN_HAVE_AVX2
        case simd_avx512: return assigners_of<simd_avx512>();
        case simd_avx2: return assigners_of<simd_avx2>();
#endif
#ifdef TAVLIN_HAVE_SSE2
        case simd_sse2: return assigners_of<simd_sse2>();
#endif
        default: return assigners_of<simd_portable>();
    }
}
