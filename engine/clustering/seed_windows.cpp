#include "../simd/fp_rules.h"

#include "seed_windows.h"

namespace {

// The image's part x0 <= x < x0 + extent (scene coordinates) of the scene
// window from the truncation of `lo` to the truncation of `hi`, in image
// coordinates. The scene's own clip at 0 and at its far edge lies outside
// the image's part of it, so the part alone clips it.
void image_part(double lo, double hi, int64_t x0, int32_t extent, int32_t& first, int32_t& end) {
    const int64_t scene_lo = static_cast<int64_t>(lo) - x0;
    const int64_t scene_hi = static_cast<int64_t>(hi) - x0;
    first = static_cast<int32_t>(scene_lo < 0 ? 0 : (scene_lo > extent ? extent : scene_lo));
    end = static_cast<int32_t>(scene_hi < 0 ? 0 : (scene_hi > extent ? extent : scene_hi));
}

}  // namespace

int64_t build_windows(const ClusteringProblem& problem, const Windows& w) {
    const int32_t W = problem.W, H = problem.H, S = problem.S;
    for (int32_t y = 0; y <= H; ++y) w.row_start[y] = 0;
    int64_t covered = 0;
    for (int32_t k = 0; k < problem.n; ++k) {
        int32_t x_lo, x_hi, y_lo, y_hi;
        image_part(problem.seed_x[k] - S, problem.seed_x[k] + S, problem.x0, W, x_lo, x_hi);
        image_part(problem.seed_y[k] - S, problem.seed_y[k] + S, problem.y0, H, y_lo, y_hi);
        if (x_lo >= x_hi) y_hi = y_lo;
        w.x_lo[k] = x_lo;
        w.x_hi[k] = x_hi;
        w.y_lo[k] = y_lo;
        w.y_hi[k] = y_hi;
        if (y_lo < y_hi) covered += static_cast<int64_t>(x_hi - x_lo) * (y_hi - y_lo);
        for (int32_t y = y_lo; y < y_hi; ++y) ++w.row_start[y + 1];
    }
    for (int32_t y = 0; y < H; ++y) w.row_start[y + 1] += w.row_start[y];
    // The seeds with a window in order of its first column, ties in index
    // order (a counting sort, which keeps that order).
    for (int32_t x = 0; x <= W; ++x) w.column_start[x] = 0;
    int32_t widest = 0;
    for (int32_t k = 0; k < problem.n; ++k) {
        if (w.y_lo[k] >= w.y_hi[k]) continue;
        ++w.column_start[w.x_lo[k] + 1];
        if (w.x_hi[k] - w.x_lo[k] > widest) widest = w.x_hi[k] - w.x_lo[k];
    }
    for (int32_t x = 0; x < W; ++x) w.column_start[x + 1] += w.column_start[x];
    const int64_t with_window = w.column_start[W];
    for (int32_t k = 0; k < problem.n; ++k) {
        if (w.y_lo[k] < w.y_hi[k]) w.by_column[w.column_start[w.x_lo[k]]++] = k;
    }
    *w.widest = widest;
    // Fill each row's list in that order, using row_start[y] as its cursor,
    // then shift the cursors back into start positions.
    for (int64_t j = 0; j < with_window; ++j) {
        const int32_t k = w.by_column[j];
        for (int32_t y = w.y_lo[k]; y < w.y_hi[k]; ++y) w.seeds[w.row_start[y]++] = k;
    }
    for (int32_t y = H; y > 0; --y) w.row_start[y] = w.row_start[y - 1];
    w.row_start[0] = 0;
    return covered;
}


int64_t window_seed_room(int32_t n, int32_t H, int32_t S) {
    const int64_t height = S < 1 ? 0 : (2 * static_cast<int64_t>(S) + 1 < H ? 2 * static_cast<int64_t>(S) + 1 : H);
    return static_cast<int64_t>(n) * height;
}
