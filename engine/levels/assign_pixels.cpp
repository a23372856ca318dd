#include "../simd/fp_rules.h"

#include "assign_pixels.h"

#include <algorithm>

#include "kind_evaluation.h"

// The seeds of row y whose windows reach columns x .. x + lanes - 1, nearest
// to the segment's middle first (for the kinds whose sums may stop early):
// the likely winners come early, so the early stops of the others bite.
// Gives their number. The row's seeds come in
// order of their first column, and a window reaching column x starts after
// x - widest, so only the seeds from there to the segment's end are looked
// at: the work per segment stays bounded by the seeds near it, however long
// the row. The order of the candidates changes no result (see offer).
namespace {

// Candidates sorted by insertion at most; more go through std::sort.
constexpr int32_t sorted_by_insertion = 96;

}  // namespace

int32_t segment_candidates(const AssignmentInput& in, int32_t y, int32_t x, int32_t lanes, int32_t* candidates) {
    const int32_t* first = in.row_seeds + in.row_start[y];
    const int32_t* end = in.row_seeds + in.row_start[y + 1];
    const int64_t reach_from = static_cast<int64_t>(x) - *in.widest_window;
    const int32_t* j = std::partition_point(first, end, [&](int32_t k) { return in.window_x_lo[k] <= reach_from; });
    int32_t count = 0;
    for (; j < end && in.window_x_lo[*j] < x + lanes; ++j) {
        if (in.window_x_hi[*j] > x) candidates[count++] = *j;
    }
    // The angle's sums never stop early, so its candidates' order buys
    // nothing.
    if (in.kind == angle_kind) return count;
    const double middle = static_cast<double>(in.x0 + x) + 0.5 * static_cast<double>(lanes);
    const double row_y = static_cast<double>(in.y0 + y);
    const auto key = [&](int32_t k) {
        const double dx = in.seed_x[k] - middle, dy = in.seed_y[k] - row_y;
        return dx * dx + dy * dy;
    };
    if (count > sorted_by_insertion) {
        std::sort(candidates, candidates + count, [&](int32_t a, int32_t b) { return key(a) < key(b); });
        return count;
    }
    // The usual few: each key taken once, then sorted by insertion.
    double keys[sorted_by_insertion];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = candidates[i];
        const double d = key(k);
        int32_t j = i;
        for (; j > 0 && keys[j - 1] > d; --j) {
            keys[j] = keys[j - 1];
            candidates[j] = candidates[j - 1];
        }
        keys[j] = d;
        candidates[j] = k;
    }
    return count;
}

int64_t segment_doubles(DistanceKind kind, int32_t B) {
    return (reads_blocks(kind) ? static_cast<int64_t>(B) * segment_pixels : 0) +
           (reads_distributions(kind) ? static_cast<int64_t>(B) * segment_pixels : 0);
}
