#include "fp_rules.h"

#include "cluster_pixels.h"
#include "fp_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "assign_pixels.h"
#include "distance_kinds.h"
#include "level_check.h"
#include "level_kernels.h"
#include "scratch.h"
#include "thread_count.h"
#include "update_seeds.h"
#include "worker_threads.h"

// Every pixel is evaluated against the seeds whose window covers it, and the
// claim rule (see offer) picks the winner a seed-by-seed sweep in index order
// with the strict greater-than test would, whatever order they come in. That
// makes the rows independent: the assignment runs over rows on several
// threads, and a row's labels are final once its own assignment is done. Each
// row is then added to the sums of the seeds it holds by the thread that
// assigned it, while its spectra are still in cache, in a wavefront per seed
// that keeps each seed's sums in raster order (see assign_rows_adding). All
// scratch memory is taken and released on the calling thread.

namespace {

// The seeds' search windows: columns x_lo[k] <= x < x_hi[k] and rows
// y_lo[k] <= y < y_hi[k] of seed k, and per row the list of the covering
// seeds in increasing x_lo (ties in increasing index), row y's at
// seeds[row_start[y] .. row_start[y+1]-1], so that a segment finds the few
// seeds reaching it by a search rather than a scan of the whole row; widest
// is the most columns a window spans. by_column and column_start are the
// counting sort's room.
struct Windows {
    int32_t* x_lo;
    int32_t* x_hi;
    int32_t* y_lo;
    int32_t* y_hi;
    int64_t* row_start;
    int32_t* seeds;
    int32_t* by_column;
    int64_t* column_start;
    int32_t* widest;
};

// Lays out the windows of the problem's seeds as they stand. Assumes
// w.seeds has room for the sum of the clipped window heights. Gives the number
// of pixels the windows cover.
int64_t build_windows(const ClusteringProblem& problem, const Windows& w) {
    const int32_t W = problem.W, H = problem.H, S = problem.S;
    for (int32_t y = 0; y <= H; ++y) w.row_start[y] = 0;
    int64_t covered = 0;
    for (int32_t k = 0; k < problem.n; ++k) {
        int32_t x_lo = static_cast<int32_t>(problem.seed_x[k] - S);
        int32_t y_lo = static_cast<int32_t>(problem.seed_y[k] - S);
        int32_t x_hi = static_cast<int32_t>(problem.seed_x[k] + S);
        int32_t y_hi = static_cast<int32_t>(problem.seed_y[k] + S);
        if (x_lo < 0) x_lo = 0;
        if (y_lo < 0) y_lo = 0;
        if (x_hi > W) x_hi = W;
        if (y_hi > H) y_hi = H;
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

// The pixels' hoisted values (see AssignmentInput); null when the kind needs
// none of them.
struct PixelValues {
    double* norm;
    double* sum;
    uint8_t* nonnegative;
};

// Per-pixel hoisted values of rows first_row .. end_row - 1: the norm
// sqrt(sum p_b*p_b) and the band sum, in band order, and whether the pixel's
// distribution p_b / sum is non-negative. Skips a null target.
void hoist_pixel_rows(SpectralImage image, int32_t W, int32_t B, int32_t first_row, int32_t end_row,
                      const PixelValues& values) {
    for (int64_t p = static_cast<int64_t>(first_row) * W; p < static_cast<int64_t>(end_row) * W; ++p) {
        const double* pixel = image + p * B;
        if (values.norm != nullptr) {
            values.norm[p] = spectrum_norm(pixel, B);
        }
        if (values.sum != nullptr) {
            const double sum = spectrum_band_sum(pixel, B);
            values.sum[p] = sum;
            bool nonnegative = true;
            for (int32_t b = 0; b < B && nonnegative; ++b) {
                const double a = pixel[b] / sum;
                nonnegative = !std::isnan(a) && !std::signbit(a);
            }
            values.nonnegative[p] = nonnegative ? 1 : 0;
        }
    }
}

// The pixels of one row that carry one seed's label: columns first_x ..
// end_x - 1 hold all of them (and maybe others'); previous_row is the row
// before this one that holds the seed's label in this iteration, or -1.
struct LabelSpan {
    int32_t seed;
    int32_t first_x;
    int32_t end_x;
    int32_t previous_row;
};

// The spans of the seeds whose labels occur on a row of W labels, in
// increasing seed, into spans (room for W); gives their number. Labels below
// 0 belong to no seed.
int32_t row_label_spans(const int32_t* row_labels, int32_t W, LabelSpan* spans) {
    int32_t count = 0;
    for (int32_t x = 0; x < W;) {
        const int32_t l = row_labels[x];
        int32_t end = x + 1;
        while (end < W && row_labels[end] == l) ++end;
        if (l >= 0) spans[count++] = LabelSpan{l, x, end, -1};
        x = end;
    }
    std::sort(spans, spans + count, [](const LabelSpan& a, const LabelSpan& b) {
        return a.seed < b.seed || (a.seed == b.seed && a.first_x < b.first_x);
    });
    int32_t merged = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (merged > 0 && spans[merged - 1].seed == spans[j].seed) {
            spans[merged - 1].end_x = spans[j].end_x;
        } else {
            spans[merged++] = spans[j];
        }
    }
    return merged;
}

// The rows a thread may hold assigned but not yet added: when the rows
// before one are slow to come (their thread was descheduled, say), the
// thread assigns the next rows meanwhile instead of waiting idle. A few, so
// that their spectra are mostly still in cache when they are added.
constexpr int32_t pending_rows_per_thread = 3;

// The wavefront of a team's seed sums. Rows enter in raster order: a row
// enters once the row before it has, looks up for each of its seeds the last
// row that entered with that seed (seed_entered_row), and records itself
// there. It then adds its pixels to a seed once that row's additions to the
// seed are done (seed_added_row). Entering is a few stores per seed of the
// row; the additions of neighbouring rows to different seeds overlap.
// A seed's place in the wavefront and its position sums, each on a cache
// line of its own: neighbouring seeds are added by different threads at the
// same time, and threads waiting for a seed's turn read its place while its
// adder writes the sums. The spectra's sums stay in UpdateBuffers; the
// position sums are copied there before the means are taken.
struct alignas(64) SeedTurn {
    std::atomic<int32_t> added_row;  // the last row whose pixels are in the sums, or -1
    alignas(64) double x_sum;
    double y_sum;
    double member_count;
};

struct SeedWavefront {
    std::atomic<int32_t> entered_rows;
    int32_t* seed_entered_row;
    SeedTurn* turns;
    LabelSpan* spans;  // W for each of a thread's pending rows (pending_rows_per_thread), per thread
};

// Everything a call works in besides the problem's own arrays; the per-thread
// parts (segments, candidates, spans) once for each of `team` threads.
struct ClusteringScratch {
    double* best_distance;
    UpdateBuffers sums;
    PixelValues pixels;
    Windows windows;
    double* segments;
    int64_t segment_size;
    int32_t* candidates;
    SeedWavefront* wavefront;  // null on one thread
};

ClusteringScratch take_scratch(Workspace& scratch, const ClusteringProblem& problem, const DistanceKindInfo& kind,
                               int32_t team) {
    const int32_t n = problem.n, B = problem.B, H = problem.H;
    const int64_t pixel_count = static_cast<int64_t>(problem.W) * H;
    const int64_t spectrum_count = static_cast<int64_t>(n) * B;
    const int64_t S = problem.S;
    // A window spans 2S rows, or 2S + 1 when rounding takes sy + S up to the
    // next whole number while sy - S stays below it (sy just under a whole
    // number).
    const int64_t window_height = S < 1 ? 0 : (2 * S + 1 < H ? 2 * S + 1 : H);
    ClusteringScratch s;
    s.best_distance = scratch.array<double>(pixel_count);
    s.sums.member_count = scratch.array<double>(n);
    s.sums.inverse_count = scratch.array<double>(n);
    s.sums.spectrum_sum = scratch.array<double>(spectrum_count);
    s.sums.x_sum = scratch.array<double>(n);
    s.sums.y_sum = scratch.array<double>(n);
    s.sums.seed_norm = kind.needs_norms ? scratch.array<double>(n) : nullptr;
    s.sums.seed_distribution = kind.needs_distributions ? scratch.array<double>(spectrum_count) : nullptr;
    s.sums.seed_nonnegative = kind.needs_distributions ? scratch.array<uint8_t>(n) : nullptr;
    s.pixels.norm = kind.needs_norms ? scratch.array<double>(pixel_count) : nullptr;
    s.pixels.sum = kind.needs_distributions ? scratch.array<double>(pixel_count) : nullptr;
    s.pixels.nonnegative = kind.needs_distributions ? scratch.array<uint8_t>(pixel_count) : nullptr;
    s.windows.x_lo = scratch.array<int32_t>(n);
    s.windows.x_hi = scratch.array<int32_t>(n);
    s.windows.y_lo = scratch.array<int32_t>(n);
    s.windows.y_hi = scratch.array<int32_t>(n);
    s.windows.row_start = scratch.array<int64_t>(static_cast<int64_t>(H) + 1);
    s.windows.seeds = scratch.array<int32_t>(static_cast<int64_t>(n) * window_height);
    s.windows.by_column = scratch.array<int32_t>(n);
    s.windows.column_start = scratch.array<int64_t>(static_cast<int64_t>(problem.W) + 1);
    s.windows.widest = scratch.array<int32_t>(1);
    s.segment_size = segment_doubles(problem.distance_kind, B);
    s.segments = scratch.array<double>(s.segment_size * team);
    s.candidates = scratch.array<int32_t>(static_cast<int64_t>(n) * team);
    s.wavefront = nullptr;
    if (team > 1) {
        s.wavefront = new (scratch.array<SeedWavefront>(1)) SeedWavefront();
        s.wavefront->seed_entered_row = scratch.array<int32_t>(n);
        // A line more than n seeds' turns, for the alignment to a whole line.
        char* room = scratch.array<char>(static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(SeedTurn)) +
                                         static_cast<int64_t>(alignof(SeedTurn)));
        const uintptr_t line = alignof(SeedTurn);
        SeedTurn* turns = reinterpret_cast<SeedTurn*>((reinterpret_cast<uintptr_t>(room) + line - 1) / line * line);
        for (int32_t k = 0; k < n; ++k) new (turns + k) SeedTurn();
        s.wavefront->turns = turns;
        s.wavefront->spans = scratch.array<LabelSpan>(static_cast<int64_t>(problem.W) * pending_rows_per_thread * team);
    }
    return s;
}

AssignmentInput assignment_input(const ClusteringProblem& problem, const ClusteringScratch& s) {
    AssignmentInput in;
    in.image = problem.image;
    in.W = problem.W;
    in.H = problem.H;
    in.B = problem.B;
    in.n = problem.n;
    in.pixel_count = static_cast<int64_t>(problem.W) * problem.H;
    in.kind = problem.distance_kind;
    in.seed_x = problem.seed_x;
    in.seed_y = problem.seed_y;
    in.seed_spectra = problem.seed_spectra;
    in.seed_distribution = s.sums.seed_distribution;
    in.seed_norm = s.sums.seed_norm;
    in.pixel_norm = s.pixels.norm;
    in.pixel_sum = s.pixels.sum;
    in.pixel_nonnegative = s.pixels.nonnegative;
    in.seed_nonnegative = s.sums.seed_nonnegative;
    in.window_x_lo = s.windows.x_lo;
    in.window_x_hi = s.windows.x_hi;
    in.row_start = s.windows.row_start;
    in.row_seeds = s.windows.seeds;
    in.widest_window = s.windows.widest;
    in.spatial_factor = problem.m / static_cast<double>(problem.S);
    in.spectral_factor = 1.0 - problem.m;
    in.best_distance = s.best_distance;
    in.labels = problem.labels;
    in.mask = problem.mask;
    return in;
}

// The start of part t of count items split into parts nearly equal parts.
int32_t part_start(int32_t count, int32_t parts, int32_t t) {
    return static_cast<int32_t>(static_cast<int64_t>(count) * t / parts);
}

// One call's loop, as its threads share it.
struct ClusteringRun {
    const ClusteringProblem& problem;
    const EngineOptions& options;
    const ClusteringScratch& scratch;
    const AssignmentInput& in;
    const LevelKernels& kernels;
    bool hoists_pixels;

    // The host is asked before every iteration but the first, on the calling
    // thread; a stop leaves every thread between the same two phases.
    bool should_stop(int32_t iteration) const {
        return iteration > 0 && options.interrupted != nullptr && options.interrupted(options.interrupt_context);
    }

    void lay_out_windows() const {
        const int64_t covered = build_windows(problem, scratch.windows);
        if (options.evaluation_count != nullptr) *options.evaluation_count += covered;
    }
};

// The loop on the calling thread alone: rows in order, each added to the sums
// while its spectra are still in cache; the first iteration hoists each row's
// pixel values just before the row is assigned.
bool run_on_calling_thread(const ClusteringRun& run) {
    const ClusteringProblem& p = run.problem;
    const RowScratch row_scratch{run.scratch.segments, run.scratch.candidates};
    for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
        if (run.should_stop(iteration)) return false;
        run.lay_out_windows();
        reset_seed_sums(p.B, 0, p.n, run.scratch.sums);
        for (int32_t y = 0; y < p.H; ++y) {
            if (run.hoists_pixels && iteration == 0) hoist_pixel_rows(p.image, p.W, p.B, y, y + 1, run.scratch.pixels);
            run.kernels.rows.assign_and_add(run.in, y, row_scratch, run.scratch.sums);
        }
        finish_seed_range(p.B, 0, p.n, p.seed_x, p.seed_y, p.seed_spectra, run.scratch.sums);
    }
    return true;
}

// Readies seeds first_seed .. end_seed - 1 for an iteration's additions:
// zero sums, and no row entered or added yet.
void reset_wavefront_range(const ClusteringRun& run, int32_t first_seed, int32_t end_seed) {
    reset_seed_sums(run.problem.B, first_seed, end_seed, run.scratch.sums);
    SeedWavefront& wave = *run.scratch.wavefront;
    for (int32_t k = first_seed; k < end_seed; ++k) {
        wave.seed_entered_row[k] = -1;
        SeedTurn& turn = wave.turns[k];
        turn.added_row.store(-1, std::memory_order_relaxed);
        turn.x_sum = 0.0;
        turn.y_sum = 0.0;
        turn.member_count = 0.0;
    }
}

// Adds the pixels of row y in columns span.first_x .. span.end_x - 1 that
// carry span.seed to its sums, run of equal labels by run, as
// add_pixels_to_sums does.
void add_span(const ClusteringRun& run, int32_t y, const LabelSpan& span, SeedTurn& turn) {
    const ClusteringProblem& p = run.problem;
    const int64_t row_pixel = static_cast<int64_t>(y) * p.W;
    double* sums = run.scratch.sums.spectrum_sum + static_cast<int64_t>(span.seed) * p.B;
    int32_t x = span.first_x;
    while (x < span.end_x) {
        const int32_t l = p.labels[row_pixel + x];
        int32_t run_end = x + 1;
        while (run_end < span.end_x && p.labels[row_pixel + run_end] == l) ++run_end;
        if (l == span.seed) {
            run.kernels.add_spectrum_run(p.image + (row_pixel + x) * p.B, run_end - x, p.B, sums);
            for (int32_t r = x; r < run_end; ++r) {
                turn.x_sum += static_cast<double>(r);
                turn.y_sum += static_cast<double>(y);
                turn.member_count += 1.0;
            }
        }
        x = run_end;
    }
}

// A row assigned and not yet wholly added to the sums: its spans, how many
// are still to add (a span added has seed -1), and whether it has entered the
// wavefront.
struct PendingRow {
    int32_t y;
    LabelSpan* spans;
    int32_t span_count;
    int32_t remaining;
    bool entered;
};

// Takes row.y into the wavefront and adds its spans whose seeds' earlier rows
// are done, each seed's pixels after those of every earlier row that holds
// it; never waits. Gives whether anything was done. The row enters only once
// the row before it has; a span is added only once the last row that entered
// with its seed before this one has added it.
bool advance_row(const ClusteringRun& run, PendingRow& row) {
    SeedWavefront& wave = *run.scratch.wavefront;
    bool progressed = false;
    if (!row.entered) {
        if (wave.entered_rows.load(std::memory_order_acquire) != row.y) return false;
        for (int32_t j = 0; j < row.span_count; ++j) {
            row.spans[j].previous_row = wave.seed_entered_row[row.spans[j].seed];
            wave.seed_entered_row[row.spans[j].seed] = row.y;
        }
        wave.entered_rows.store(row.y + 1, std::memory_order_release);
        row.entered = true;
        progressed = true;
    }
    for (int32_t j = 0; j < row.span_count; ++j) {
        LabelSpan& span = row.spans[j];
        if (span.seed < 0) continue;
        SeedTurn& turn = wave.turns[span.seed];
        if (turn.added_row.load(std::memory_order_acquire) != span.previous_row) continue;
        add_span(run, row.y, span, turn);
        turn.added_row.store(row.y, std::memory_order_release);
        span.seed = -1;
        --row.remaining;
        progressed = true;
    }
    return progressed;
}

// One thread's part of an iteration's assignment: rows as they come, each
// added to the sums of the seeds its labels name (stale ones included) as
// soon as its turn comes (advance_row). Rows are handed out in increasing
// order, so every row a row waits for is held by a thread; a thread goes
// back to its held rows on every round, so the lowest unfinished row, which
// waits for nothing, is always finished, and the team moves on.
void assign_rows_adding(const ClusteringRun& run, std::atomic<int32_t>& next_row, const RowScratch& row_scratch,
                        LabelSpan* spans) {
    const ClusteringProblem& p = run.problem;
    // Slot s holds a row (y >= 0) or none (y = -1); its spans are at
    // spans + W * s.
    PendingRow pending[pending_rows_per_thread];
    for (int32_t slot = 0; slot < pending_rows_per_thread; ++slot) pending[slot].y = -1;
    int32_t held = 0;
    bool rows_left = true;
    for (int32_t idle = 0;;) {
        bool progressed = false;
        int32_t free_slot = -1;
        for (int32_t slot = 0; slot < pending_rows_per_thread; ++slot) {
            PendingRow& row = pending[slot];
            if (row.y >= 0) {
                progressed = advance_row(run, row) || progressed;
                if (row.entered && row.remaining == 0) {
                    row.y = -1;
                    --held;
                }
            }
            if (row.y < 0) free_slot = slot;
        }
        if (rows_left && free_slot >= 0) {
            const int32_t y = next_row.fetch_add(1);
            if (y < p.H) {
                run.kernels.rows.assign(run.in, y, row_scratch);
                LabelSpan* row_spans = spans + static_cast<int64_t>(p.W) * free_slot;
                const int32_t count = row_label_spans(p.labels + static_cast<int64_t>(y) * p.W, p.W, row_spans);
                pending[free_slot] = PendingRow{y, row_spans, count, count, false};
                ++held;
                idle = 0;
                continue;
            }
            rows_left = false;
        }
        if (!rows_left && held == 0) return;
        if (progressed) {
            idle = 0;
        } else if (++idle % 64 == 0) {
            std::this_thread::yield();
        } else {
            watch_pause();
        }
    }
}

// One team of threads for the whole call, meeting between the phases: the
// calling thread lays out the windows, all take rows of the assignment as they
// come and add each to the sums (assign_rows_adding), then each turns its own
// range of seeds' sums into means and readies them for the next iteration.
bool run_on_team(const ClusteringRun& run, int32_t team) {
    const ClusteringProblem& p = run.problem;
    PhaseBarrier barrier;
    std::atomic<int32_t> next_row(0);
    std::atomic<bool> stop(false);
    SeedWavefront& wave = *run.scratch.wavefront;
    run_together(team, barrier, [&](int32_t t, int32_t count) {
        if (run.hoists_pixels) {
            hoist_pixel_rows(p.image, p.W, p.B, part_start(p.H, count, t), part_start(p.H, count, t + 1),
                             run.scratch.pixels);
        }
        const int32_t first_seed = part_start(p.n, count, t), end_seed = part_start(p.n, count, t + 1);
        reset_wavefront_range(run, first_seed, end_seed);
        const RowScratch row_scratch{run.scratch.segments + run.scratch.segment_size * t,
                                     run.scratch.candidates + static_cast<int64_t>(p.n) * t};
        LabelSpan* spans = wave.spans + static_cast<int64_t>(p.W) * pending_rows_per_thread * t;
        for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
            if (t == 0) {
                if (run.should_stop(iteration)) stop.store(true);
                run.lay_out_windows();
                next_row.store(0);
                wave.entered_rows.store(0);
            }
            barrier_wait(barrier);
            if (stop.load()) break;
            assign_rows_adding(run, next_row, row_scratch, spans);
            barrier_wait(barrier);
            for (int32_t k = first_seed; k < end_seed; ++k) {
                run.scratch.sums.x_sum[k] = wave.turns[k].x_sum;
                run.scratch.sums.y_sum[k] = wave.turns[k].y_sum;
                run.scratch.sums.member_count[k] = wave.turns[k].member_count;
            }
            finish_seed_range(p.B, first_seed, end_seed, p.seed_x, p.seed_y, p.seed_spectra, run.scratch.sums);
            reset_wavefront_range(run, first_seed, end_seed);
            barrier_wait(barrier);
        }
    });
    return !stop.load();
}

}  // namespace

bool cluster_pixels(const ClusteringProblem& problem, const EngineOptions& options,
                    const ScratchAllocator& allocator) {
    const EngineFloatingPoint state;
    // The one place the vector level is chosen: the request, within what the
    // processor runs, what passed the check of the levels and what the kind's
    // kernels use.
    const SimdLevel level = call_simd_level(problem.distance_kind, options.simd_level);
    return cluster_pixels_at(problem, options, allocator, *level_kernels(level));
}

bool cluster_pixels_at(const ClusteringProblem& problem, const EngineOptions& options,
                       const ScratchAllocator& allocator, const LevelKernels& kernels) {
    if (options.evaluation_count != nullptr) *options.evaluation_count = 0;
    if (problem.n <= 0) {
        // No seed claims a pixel and there is no seed to move.
        return true;
    }
    const DistanceKindInfo& kind = *find_distance_kind(problem.distance_kind);
    const int32_t requested = options.threads > 0 ? options.threads : choose_thread_count(problem.W, problem.H, problem.B);
    const int32_t threads =
        requested < 1 ? 1 : (requested > maximum_thread_count ? maximum_thread_count : requested);
    // More threads than rows would find no work in the assignment.
    const int32_t team = threads < problem.H ? threads : (problem.H < 1 ? 1 : problem.H);

    Workspace workspace(allocator);
    ClusteringScratch scratch = take_scratch(workspace, problem, kind, team);
    const AssignmentInput in = assignment_input(problem, scratch);
    const bool hoists_pixels = kind.needs_norms || kind.needs_distributions;
    if (hoists_pixels) {
        hoist_seed_range(problem.seed_spectra, problem.B, 0, problem.n, scratch.sums.seed_norm,
                         scratch.sums.seed_distribution, scratch.sums.seed_nonnegative);
    }
    const ClusteringRun run{problem, options, scratch, in, kernels, hoists_pixels};
    return team == 1 ? run_on_calling_thread(run) : run_on_team(run, team);
}
