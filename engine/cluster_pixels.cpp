#include "cluster_pixels.h"

#include <atomic>
#include <cmath>

#include "assign_pixels.h"
#include "distance_kinds.h"
#include "scratch.h"
#include "thread_count.h"
#include "update_seeds.h"
#include "worker_threads.h"

// Every pixel is evaluated against the seeds whose window covers it in
// increasing seed index, which with the strict greater-than test picks the
// winner of a seed-by-seed sweep and makes the rows independent: the assignment
// runs over rows on several threads, the update over disjoint seed ranges so that
// each seed's sums still run in raster order. All scratch memory is taken and
// released on the calling thread.

namespace {

// Search windows of the seeds: columns in window_x_lo/hi, rows as lists of the
// covering seeds in increasing index. Assumes row_seeds has room for the sum
// of the clipped window heights. Gives the number of pixels the windows cover.
int64_t build_windows(const double* seed_x, const double* seed_y, int32_t n, int32_t S, int32_t W, int32_t H,
                      int32_t* window_x_lo, int32_t* window_x_hi, int32_t* window_y_lo, int32_t* window_y_hi,
                      int64_t* row_start, int32_t* row_seeds) {
    for (int32_t y = 0; y <= H; ++y) row_start[y] = 0;
    int64_t covered = 0;
    for (int32_t k = 0; k < n; ++k) {
        int32_t x_lo = static_cast<int32_t>(seed_x[k] - S);
        int32_t y_lo = static_cast<int32_t>(seed_y[k] - S);
        int32_t x_hi = static_cast<int32_t>(seed_x[k] + S);
        int32_t y_hi = static_cast<int32_t>(seed_y[k] + S);
        if (x_lo < 0) x_lo = 0;
        if (y_lo < 0) y_lo = 0;
        if (x_hi > W) x_hi = W;
        if (y_hi > H) y_hi = H;
        if (x_lo >= x_hi) y_hi = y_lo;
        window_x_lo[k] = x_lo;
        window_x_hi[k] = x_hi;
        window_y_lo[k] = y_lo;
        window_y_hi[k] = y_hi;
        if (y_lo < y_hi) covered += static_cast<int64_t>(x_hi - x_lo) * (y_hi - y_lo);
        for (int32_t y = y_lo; y < y_hi; ++y) ++row_start[y + 1];
    }
    for (int32_t y = 0; y < H; ++y) row_start[y + 1] += row_start[y];
    // Fill each row's list in seed order, using row_start[y] as its cursor, then
    // shift the cursors back into start positions.
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t y = window_y_lo[k]; y < window_y_hi[k]; ++y) row_seeds[row_start[y]++] = k;
    }
    for (int32_t y = H; y > 0; --y) row_start[y] = row_start[y - 1];
    row_start[0] = 0;
    return covered;
}

// Per-pixel hoisted values of rows first_row .. end_row - 1: the norm
// sqrt(sum p_b*p_b) and the band sum, in band order, and whether the pixel's
// distribution p_b / sum is non-negative. Skips a null target.
void hoist_pixel_rows(SpectralImage image, int32_t W, int32_t B, int32_t first_row, int32_t end_row,
                      double* pixel_norm, double* pixel_sum, uint8_t* pixel_nonnegative) {
    for (int64_t p = static_cast<int64_t>(first_row) * W; p < static_cast<int64_t>(end_row) * W; ++p) {
        const double* pixel = image + p * B;
        if (pixel_norm != nullptr) {
            pixel_norm[p] = spectrum_norm(pixel, B);
        }
        if (pixel_sum != nullptr) {
            const double sum = spectrum_band_sum(pixel, B);
            pixel_sum[p] = sum;
            bool nonnegative = true;
            for (int32_t b = 0; b < B && nonnegative; ++b) {
                const double a = pixel[b] / sum;
                nonnegative = !std::isnan(a) && !std::signbit(a);
            }
            pixel_nonnegative[p] = nonnegative ? 1 : 0;
        }
    }
}

// The widest vectors, in doubles and at most `cap`, that the processor runs.
// Doubles per vector of the kernels at a level: 8 (AVX-512), 4 (AVX2) or 2.
int32_t level_vector_width(SimdLevel level) {
    switch (level) {
        case simd_avx512: return 8;
        case simd_avx2: return 4;
        default: return 2;
    }
}

// The start of part t of count items split into parts nearly equal parts.
int32_t part_start(int32_t count, int32_t parts, int32_t t) {
    return static_cast<int32_t>(static_cast<int64_t>(count) * t / parts);
}

}  // namespace

bool cluster_pixels(const ClusteringProblem& problem, const EngineOptions& options,
                    const ScratchAllocator& allocator) {
    SpectralImage image = problem.image;
    double* seed_spectra = problem.seed_spectra;
    const int32_t B = problem.B;
    double* seed_x = problem.seed_x;
    double* seed_y = problem.seed_y;
    const int32_t W = problem.W;
    const int32_t H = problem.H;
    const int32_t n = problem.n;
    LabelMap labels = problem.labels;
    const int32_t S = problem.S;
    const double m = problem.m;
    const DistanceKind distance_kind = problem.distance_kind;
    int64_t* evaluation_count = options.evaluation_count;
    const int32_t thread_count = options.threads > 0 ? options.threads : choose_thread_count(W, H, B);
    if (evaluation_count != nullptr) *evaluation_count = 0;
    if (n <= 0) {
        // No seed claims a pixel and there is no seed to move.
        return true;
    }
    const DistanceKindInfo& kind_info = *find_distance_kind(distance_kind);
    const int32_t threads =
        thread_count < 1 ? 1 : (thread_count > maximum_thread_count ? maximum_thread_count : thread_count);
    // More threads than rows would find no work in the assignment.
    const int32_t team = threads < H ? threads : (H < 1 ? 1 : H);
    const bool needs_norms = kind_info.needs_norms;
    const bool needs_distributions = kind_info.needs_distributions;

    const int64_t pixel_count = static_cast<int64_t>(W) * H;
    const int64_t spectrum_count = static_cast<int64_t>(n) * B;
    const int64_t window_height = S < 1 ? 0 : (2 * static_cast<int64_t>(S) < H ? 2 * static_cast<int64_t>(S) : H);
    const int64_t segment_size = segment_doubles(distance_kind, B);

    Workspace scratch(allocator);
    double* best_distance = scratch.array<double>(pixel_count);
    UpdateBuffers u;
    u.member_count = scratch.array<double>(n);
    u.inverse_count = scratch.array<double>(n);
    u.spectrum_sum = scratch.array<double>(spectrum_count);
    u.x_sum = scratch.array<double>(n);
    u.y_sum = scratch.array<double>(n);
    u.seed_norm = needs_norms ? scratch.array<double>(n) : nullptr;
    u.seed_distribution = needs_distributions ? scratch.array<double>(spectrum_count) : nullptr;
    u.seed_nonnegative = needs_distributions ? scratch.array<uint8_t>(n) : nullptr;
    double* pixel_norm = needs_norms ? scratch.array<double>(pixel_count) : nullptr;
    double* pixel_sum = needs_distributions ? scratch.array<double>(pixel_count) : nullptr;
    uint8_t* pixel_nonnegative = needs_distributions ? scratch.array<uint8_t>(pixel_count) : nullptr;
    int32_t* window_x_lo = scratch.array<int32_t>(n);
    int32_t* window_x_hi = scratch.array<int32_t>(n);
    int32_t* window_y_lo = scratch.array<int32_t>(n);
    int32_t* window_y_hi = scratch.array<int32_t>(n);
    int64_t* row_start = scratch.array<int64_t>(static_cast<int64_t>(H) + 1);
    int32_t* row_seeds = scratch.array<int32_t>(static_cast<int64_t>(n) * window_height);
    double* segments = scratch.array<double>(segment_size * team);
    int32_t* candidates = scratch.array<int32_t>(static_cast<int64_t>(n) * team);

    AssignmentInput in;
    in.image = image;
    in.W = W;
    in.H = H;
    in.B = B;
    in.n = n;
    in.pixel_count = pixel_count;
    in.kind = distance_kind;
    const SimdLevel level = resolve_simd_level(options.simd_level);
    in.vector_width = level_vector_width(level < kind_info.widest_level ? level : kind_info.widest_level);
    u.wide_vectors = in.vector_width >= 8;
    in.seed_x = seed_x;
    in.seed_y = seed_y;
    in.seed_spectra = seed_spectra;
    in.seed_distribution = u.seed_distribution;
    in.seed_norm = u.seed_norm;
    in.pixel_norm = pixel_norm;
    in.pixel_sum = pixel_sum;
    in.pixel_nonnegative = pixel_nonnegative;
    in.seed_nonnegative = u.seed_nonnegative;
    in.window_x_lo = window_x_lo;
    in.window_x_hi = window_x_hi;
    in.row_start = row_start;
    in.row_seeds = row_seeds;
    in.spatial_factor = m / static_cast<double>(S);
    in.spectral_factor = 1.0 - m;
    in.best_distance = best_distance;
    in.labels = labels;
    in.mask = problem.mask;

    const bool hoist_pixels = needs_norms || needs_distributions;
    if (hoist_pixels) {
        hoist_seed_range(seed_spectra, B, 0, n, u.seed_norm, u.seed_distribution, u.seed_nonnegative);
    }

    // The host is asked before every iteration but the first, on the calling
    // thread; a stop leaves every thread between the same two phases.
    auto should_stop = [&](int32_t iteration) {
        return iteration > 0 && options.interrupted != nullptr && options.interrupted(options.interrupt_context);
    };
    bool stopped = false;
    if (team == 1) {
        for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
            if (should_stop(iteration)) {
                stopped = true;
                break;
            }
            const int64_t covered = build_windows(seed_x, seed_y, n, S, W, H, window_x_lo, window_x_hi,
                                                  window_y_lo, window_y_hi, row_start, row_seeds);
            if (evaluation_count != nullptr) *evaluation_count += covered;
            // Rows in order, each added to the sums while its spectra are still
            // in cache; the first iteration hoists each row's pixel values
            // just before the row is assigned.
            reset_seed_sums(B, 0, n, u);
            for (int32_t y = 0; y < H; ++y) {
                if (hoist_pixels && iteration == 0) {
                    hoist_pixel_rows(image, W, B, y, y + 1, pixel_norm, pixel_sum, pixel_nonnegative);
                }
                assign_row(in, y, segments, candidates, &u);
            }
            finish_seed_range(B, 0, n, seed_x, seed_y, seed_spectra, u);
        }
    } else {
        // One team of threads for the whole call, meeting between the phases:
        // the calling thread lays out the windows, all take rows of the
        // assignment as they come, then each updates its own range of seeds.
        PhaseBarrier barrier;
        std::atomic<int32_t> next_row(0);
        std::atomic<bool> stop(false);
        run_together(team, barrier, [&](int32_t t, int32_t count) {
            if (hoist_pixels) {
                hoist_pixel_rows(image, W, B, part_start(H, count, t), part_start(H, count, t + 1), pixel_norm,
                                 pixel_sum, pixel_nonnegative);
            }
            double* segment = segments + segment_size * t;
            for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
                if (t == 0) {
                    if (should_stop(iteration)) stop.store(true);
                    const int64_t covered = build_windows(seed_x, seed_y, n, S, W, H, window_x_lo, window_x_hi,
                                                          window_y_lo, window_y_hi, row_start, row_seeds);
                    if (evaluation_count != nullptr) *evaluation_count += covered;
                    next_row.store(0);
                }
                barrier_wait(barrier);
                if (stop.load()) break;
                for (int32_t y = next_row.fetch_add(1); y < H; y = next_row.fetch_add(1)) {
                    assign_row(in, y, segment, candidates + static_cast<int64_t>(n) * t, nullptr);
                }
                barrier_wait(barrier);
                update_seed_range(image, W, H, B, labels, part_start(n, count, t), part_start(n, count, t + 1),
                                  seed_x, seed_y, seed_spectra, u);
                barrier_wait(barrier);
            }
        });
        stopped = stop.load();
    }

    return !stopped;
}
