#include "../simd/fp_rules.h"

#include "cluster_pixels.h"
#include "../simd/fp_state.h"

#include <atomic>
#include <cmath>

#include "../levels/assign_pixels.h"
#include "../kinds/distance_kinds.h"
#include "../levels/level_kernels.h"
#include "../base/scratch.h"
#include "pixel_values.h"
#include "seed_windows.h"
#include "team_sums.h"
#include "../base/thread_count.h"
#include "../levels/update_seeds.h"
#include "../base/worker_threads.h"

// Every pixel is evaluated against the seeds whose window covers it, and the
// claim rule (see offer) picks the winner a seed-by-seed sweep in index order
// with the strict greater-than test would, whatever order they come in. That
// makes the rows independent: the assignment runs over rows on several
// threads, and a row's labels are final once its own assignment is done. On
// one thread each row is added to the seed sums as it is settled; on a team
// each row is handed to the team's sums once assigned (team_sums.h), which
// add it while its spectra are still in cache and keep every seed's sums in
// raster order. All scratch memory is taken and released on the calling
// thread.

namespace {

// Everything a call works in besides the problem's own arrays; the per-thread
// parts (segments, candidates) once for each of `team` threads.
struct ClusteringScratch {
    double* best_distance;
    UpdateBuffers sums;
    PixelValues pixels;
    Windows windows;
    double* segments;
    int64_t segment_size;
    int32_t* candidates;
    // With a reader: room for a segment's values (or a piece of a row) for
    // each thread, segment_pixels * B doubles each; else null.
    double* pixel_room;
    int64_t room_size;
    TeamSums* team_sums;  // null on one thread
};

ClusteringScratch take_scratch(Workspace& scratch, const ClusteringProblem& problem, const DistanceKindInfo& kind,
                               int32_t team, int32_t row_slots, const LevelKernels& kernels) {
    const int32_t n = problem.n, B = problem.B, H = problem.H;
    const int64_t pixel_count = static_cast<int64_t>(problem.W) * H;
    const int64_t spectrum_count = static_cast<int64_t>(n) * B;
    ClusteringScratch s;
    s.best_distance = scratch.array<double>(pixel_count);
    s.sums.member_count = scratch.array<double>(n);
    s.sums.inverse_count = scratch.array<double>(n);
    s.sums.spectrum_sum = scratch.array<double>(spectrum_count);
    s.sums.x_sum = scratch.array<double>(n);
    s.sums.y_sum = scratch.array<double>(n);
    s.sums.x0 = problem.x0;
    s.sums.y0 = problem.y0;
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
    s.windows.seeds = scratch.array<int32_t>(window_seed_room(n, H, problem.S));
    s.windows.by_column = scratch.array<int32_t>(n);
    s.windows.column_start = scratch.array<int64_t>(static_cast<int64_t>(problem.W) + 1);
    s.windows.widest = scratch.array<int32_t>(1);
    s.segment_size = segment_doubles(problem.distance_kind, B);
    s.segments = scratch.array<double>(s.segment_size * team);
    s.candidates = scratch.array<int32_t>(static_cast<int64_t>(n) * team);
    static_assert(read_chunk_pixels <= segment_pixels, "a piece of a row fits the room of a segment");
    s.room_size = problem.reader != nullptr ? static_cast<int64_t>(segment_pixels) * B : 0;
    s.pixel_room = problem.reader != nullptr ? scratch.array<double>(s.room_size * team) : nullptr;
    s.team_sums = team > 1 ? take_team_sums(scratch, problem.W, H, B, n, team, row_slots, problem.labels, s.sums,
                                            kernels.add_seed_span, problem.reader, s.pixel_room, s.room_size)
                           : nullptr;
    return s;
}

AssignmentInput assignment_input(const ClusteringProblem& problem, const ClusteringScratch& s) {
    AssignmentInput in;
    in.image = problem.image;
    in.reader = problem.reader;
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
    in.x0 = problem.x0;
    in.y0 = problem.y0;
    return in;
}

// The start of part t of count items split into `parts` nearly equal parts.
int32_t part_start(int32_t count, int32_t parts, int32_t t) {
    return static_cast<int32_t>(static_cast<int64_t>(count) * t / parts);
}

// The lowest label in rows cut .. H - 1 (n when they hold none). The rows
// a team leaves out of its sums hold the seeds of the image's last rows,
// which come last in index order but for the odd stale label, so the
// threads split the seeds from this one on among them, not all n seeds,
// lest the rows' work fall to the few threads whose range holds them.
int32_t seeds_after_cut(const int32_t* labels, int32_t W, int32_t H, int32_t n, int32_t cut) {
    int32_t lowest = n;
    const int64_t end = static_cast<int64_t>(H) * W;
    for (int64_t p = static_cast<int64_t>(cut) * W; p < end; ++p) {
        if (labels[p] >= 0 && labels[p] < lowest) lowest = labels[p];
    }
    return lowest;
}

// One call's loop, as its threads share it.
struct ClusteringRun {
    const ClusteringProblem& problem;
    const EngineOptions& options;
    const ClusteringScratch& scratch;
    const AssignmentInput& in;
    const LevelKernels& kernels;
    const RowAssigners& rows;  // the level's row assignment of the call's kind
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
    const RowScratch row_scratch{run.scratch.segments, run.scratch.candidates, run.scratch.pixel_room};
    for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
        if (run.should_stop(iteration)) return false;
        run.lay_out_windows();
        reset_seed_sums(p.B, 0, p.n, run.scratch.sums);
        for (int32_t y = 0; y < p.H; ++y) {
            if (run.hoists_pixels && iteration == 0) {
                hoist_pixel_rows(p, run.scratch.pixel_room, y, y + 1, run.scratch.pixels);
            }
            run.rows.assign_and_add(run.in, y, row_scratch, run.scratch.sums);
        }
        finish_seed_range(p.B, 0, p.n, p.seed_x, p.seed_y, p.seed_spectra, run.scratch.sums);
    }
    return true;
}

// One team of threads for the whole call, meeting between the phases: the
// calling thread lays out the windows, all take rows of the assignment as they
// come and hand each to the team's sums (the first iteration hoists each row's
// pixel values just before the row is assigned), then each turns its own
// range of seeds' sums into means.
bool run_on_team(const ClusteringRun& run, int32_t team) {
    const ClusteringProblem& p = run.problem;
    PhaseBarrier barrier;
    std::atomic<int32_t> next_row(0);
    std::atomic<bool> stop(false);
    TeamSums& sums = *run.scratch.team_sums;
    run_together(team, barrier, [&](int32_t t, int32_t count) {
        double* room = run.scratch.pixel_room != nullptr ? run.scratch.pixel_room + run.scratch.room_size * t : nullptr;
        const int32_t first_seed = part_start(p.n, count, t), end_seed = part_start(p.n, count, t + 1);
        const RowScratch row_scratch{run.scratch.segments + run.scratch.segment_size * t,
                                     run.scratch.candidates + static_cast<int64_t>(p.n) * t, room};
        for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
            reset_seed_sums(p.B, first_seed, end_seed, run.scratch.sums);
            if (t == 0) {
                if (run.should_stop(iteration)) stop.store(true);
                run.lay_out_windows();
                next_row.store(0);
                start_team_iteration(sums);
            }
            barrier_wait(barrier);
            if (stop.load()) break;
            for (;;) {
                RowSlot* free = free_row_slot(sums, t);
                const int32_t y = next_row.fetch_add(1);
                if (y >= p.H) break;
                RowSlot* slot = slot_for_row(sums, free, y);
                if (run.hoists_pixels && iteration == 0) {
                    hoist_pixel_rows(p, room, y, y + 1, run.scratch.pixels);
                }
                run.rows.assign(run.in, y, row_scratch);
                if (slot != nullptr) {
                    const double* row_values =
                        p.reader == nullptr ? p.image + static_cast<int64_t>(y) * p.W * p.B : nullptr;
                    add_team_row(sums, t, slot, y, row_values);
                }
            }
            help_team_sums(sums, t);
            barrier_wait(barrier);
            // The rows from the cut on, left out of the team's sums, a range
            // of the seeds they hold on each thread (see seeds_after_cut),
            // before any thread turns its own seeds' sums into means.
            const int32_t cut = team_sums_cut(sums);
            if (cut < p.H) {
                if (t == 0 && run.options.rows_added_after != nullptr) *run.options.rows_added_after += p.H - cut;
                // Each thread finds the same first seed itself (a short scan
                // of the labels), which costs less than meeting once more.
                const int32_t first_held = seeds_after_cut(p.labels, p.W, p.H, p.n, cut);
                const int32_t held = p.n - first_held;
                run.kernels.add_row_range(p.image, p.reader, room, p.W, p.B, p.labels, cut, p.H,
                                          first_held + part_start(held, count, t),
                                          first_held + part_start(held, count, t + 1), run.scratch.sums);
                barrier_wait(barrier);
            }
            finish_seed_range(p.B, first_seed, end_seed, p.seed_x, p.seed_y, p.seed_spectra, run.scratch.sums);
            barrier_wait(barrier);
        }
    });
    return !stop.load();
}

}  // namespace

bool cluster_pixels(const ClusteringProblem& problem, const EngineOptions& options,
                    const ScratchAllocator& allocator) {
    const EngineFloatingPoint state;
    // The level the caller chose for the call (EngineOptions::simd_level).
    return cluster_pixels_at(problem, options, allocator, *level_kernels(options.simd_level));
}

bool cluster_pixels_at(const ClusteringProblem& problem, const EngineOptions& options,
                       const ScratchAllocator& allocator, const LevelKernels& kernels) {
    if (options.evaluation_count != nullptr) *options.evaluation_count = 0;
    if (options.rows_added_after != nullptr) *options.rows_added_after = 0;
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
    // Slots past the rows a thread can have would stay unused: a team holds
    // no more than H of them (one a thread at least).
    const int32_t asked_slots = options.team_row_slots > 0 ? options.team_row_slots : slots_per_thread;
    const int32_t rows_per_thread = problem.H / team > 1 ? problem.H / team : 1;
    const int32_t row_slots = asked_slots < rows_per_thread ? asked_slots : rows_per_thread;
    ClusteringScratch scratch = take_scratch(workspace, problem, kind, team, row_slots, kernels);
    const AssignmentInput in = assignment_input(problem, scratch);
    const bool hoists_pixels = kind.needs_norms || kind.needs_distributions;
    if (hoists_pixels) {
        hoist_seed_range(problem.seed_spectra, problem.B, 0, problem.n, scratch.sums.seed_norm,
                         scratch.sums.seed_distribution, scratch.sums.seed_nonnegative);
    }
    const ClusteringRun run{problem, options, scratch, in, kernels, kernels.rows.of_kind[problem.distance_kind - 1],
                            hoists_pixels};
    return team == 1 ? run_on_calling_thread(run) : run_on_team(run, team);
}
