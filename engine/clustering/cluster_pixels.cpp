#include "../simd/fp_rules.h"

#include "cluster_pixels.h"
#include "../simd/fp_state.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "../levels/assign_pixels.h"
#include "../kinds/distance_kinds.h"
#include "../levels/level_kernels.h"
#include "../base/scratch.h"
#include "pixel_values.h"
#include "seed_windows.h"
#include "../base/thread_count.h"
#include "../levels/update_seeds.h"
#include "../base/worker_threads.h"

// Every pixel is evaluated against the seeds whose window covers it, and the
// claim rule (see offer) picks the winner a seed-by-seed sweep in index order
// with the strict greater-than test would, whatever order they come in. That
// makes the rows independent: the assignment runs over rows on several
// threads, and a row's labels are final once its own assignment is done. On
// one thread each row is added to the seed sums as it is settled; a team
// assigns the rows first and then adds each seed's pixels in raster order,
// a chunk of seeds at a time (see run_on_team). All scratch memory is taken
// and released on the calling thread.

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
    // On a team, the lowest and the highest label row y holds, n and -1
    // when it holds none (see row_label_bounds); else null.
    int32_t* row_lowest;
    int32_t* row_highest;
};

ClusteringScratch take_scratch(Workspace& scratch, const ClusteringProblem& problem, const DistanceKindInfo& kind,
                               int32_t team) {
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
    s.row_lowest = team > 1 ? scratch.array<int32_t>(H) : nullptr;
    s.row_highest = team > 1 ? scratch.array<int32_t>(H) : nullptr;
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

// The lowest and the highest label of row y that name a seed (labels of
// seeds 0 .. n - 1), n and -1 when there is none: taken by the thread that
// assigned the row, once its labels are final, so that the rows a team left
// out of its sums are taken by seed chunks that visit only the rows holding
// their seeds.
void row_label_bounds(const int32_t* labels, int32_t W, int32_t n, int32_t y, int32_t* lowest, int32_t* highest) {
    const int32_t* row = labels + static_cast<int64_t>(y) * W;
    int32_t lo = n, hi = -1;
    for (int32_t x = 0; x < W; ++x) {
        const int32_t k = row[x];
        if (k < 0 || k >= n) continue;
        if (k < lo) lo = k;
        if (k > hi) hi = k;
    }
    lowest[y] = lo;
    highest[y] = hi;
}

// Seeds a chunk of the phases that a team shares out seed by seed: at least
// eight chunks a thread, so that a thread that loses its core for a while
// holds up the others by one chunk at most, not by a whole share.
constexpr int32_t chunks_per_thread = 8;

int32_t seed_chunk_size(int32_t seeds, int32_t team) {
    const int64_t chunks = static_cast<int64_t>(team) * chunks_per_thread;
    const int64_t size = (seeds + chunks - 1) / chunks;
    return static_cast<int32_t>(size < 1 ? 1 : size);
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

// A team's iteration in three phases, each cut into chunks that any thread
// takes as it comes: the rows of the assignment, one a chunk; the seed sums,
// a chunk of seeds at a time, each seed's pixels added in raster order over
// the rows that hold its label; the means, a chunk of seeds at a time, each
// chunk's sums reset for the next iteration once they are taken. The thread
// that finishes a phase's last chunk opens the next phase (after the means,
// it first lays out the next iteration's windows). No thread waits for
// another to arrive anywhere: a phase ends when its chunks are done, so a
// thread that loses its core holds the team up by the chunk it was in at
// most, and one that was away joins whichever phase is open when it is back.
constexpr int32_t team_phases = 3;
enum TeamPhase : int32_t { phase_rows = 0, phase_sums = 1, phase_means = 2 };

// One phase's chunk counters, the next chunk to take and the chunks done;
// each phase of a call has its own, so that a thread that was away and
// takes from a phase already over finds nothing left in it.
struct alignas(64) PhaseChunks {
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
};

// Where a team is: the phases opened so far (phase p of iteration i is
// i * team_phases + p, opened when `open` passes it), and the means to sleep
// until the next one opens or the call stops.
struct TeamProgress {
    std::atomic<int32_t> open{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable wake;
    PhaseChunks chunks[team_phases * cluster_iterations];
};

void open_phase(TeamProgress& progress, int32_t step) {
    {
        // Under the lock, so that a thread between its last look and its
        // sleep cannot miss the change.
        std::lock_guard<std::mutex> guard(progress.lock);
        progress.open.store(step, std::memory_order_release);
    }
    progress.wake.notify_all();
}

void stop_team(TeamProgress& progress) {
    {
        std::lock_guard<std::mutex> guard(progress.lock);
        progress.stop.store(true, std::memory_order_release);
    }
    progress.wake.notify_all();
}

// Returns once phase `step` is open or the call stops; watches for a short
// while before it sleeps (see barrier_watch_time). `between` is called
// before each look and each sleep (the calling thread's questions).
template <typename Between>
void wait_for_phase(TeamProgress& progress, int32_t step, const Between& between) {
    const auto ready = [&] {
        return progress.open.load(std::memory_order_acquire) >= step || progress.stop.load(std::memory_order_acquire);
    };
    const auto watch_end = std::chrono::steady_clock::now() + barrier_watch_time;
    for (int32_t look = 1;; ++look) {
        between();
        if (ready()) return;
        watch_pause();
        if (look % 64 == 0 && std::chrono::steady_clock::now() >= watch_end) break;
    }
    for (;;) {
        between();
        std::unique_lock<std::mutex> guard(progress.lock);
        if (ready()) return;
        // Woken by the next phase, or by the stop; the calling thread looks
        // again at once to ask the questions of the iterations just done.
        progress.wake.wait(guard);
        if (ready()) return;
    }
}

bool run_on_team(const ClusteringRun& run, int32_t team) {
    const ClusteringProblem& p = run.problem;
    PhaseBarrier barrier;
    TeamProgress progress;
    int32_t* const row_lowest = run.scratch.row_lowest;
    int32_t* const row_highest = run.scratch.row_highest;
    const int32_t seed_chunk = seed_chunk_size(p.n, team);
    const int32_t seed_chunks = static_cast<int32_t>((static_cast<int64_t>(p.n) + seed_chunk - 1) / seed_chunk);
    const int32_t steps = team_phases * cluster_iterations;
    // The first iteration's windows, before the team starts (its sums are
    // reset with its rows, below).
    run.lay_out_windows();
    if (run.options.rows_added_after != nullptr) *run.options.rows_added_after = 0;
    // The calling thread's questions between the iterations (see
    // should_stop): one for each iteration done but the last, asked in
    // order whenever it is between two chunks, while the others go on.
    int32_t asked = 0;
    bool interrupted = false;
    const auto ask_questions = [&] {
        const int32_t done = progress.open.load(std::memory_order_acquire) / team_phases;
        const int32_t due = done < cluster_iterations - 1 ? done : cluster_iterations - 1;
        while (!interrupted && asked < due) {
            ++asked;
            if (run.should_stop(asked)) {
                interrupted = true;
                stop_team(progress);
            }
        }
    };
    run_together(team, barrier, [&](int32_t t, int32_t) {
        double* room = run.scratch.pixel_room != nullptr ? run.scratch.pixel_room + run.scratch.room_size * t : nullptr;
        const RowScratch row_scratch{run.scratch.segments + run.scratch.segment_size * t,
                                     run.scratch.candidates + static_cast<int64_t>(p.n) * t, room};
        const auto nothing = [] {};
        for (int32_t step = 0; step < steps;) {
            if (t == 0) {
                wait_for_phase(progress, step, ask_questions);
            } else {
                wait_for_phase(progress, step, nothing);
            }
            if (progress.stop.load(std::memory_order_acquire)) break;
            step = progress.open.load(std::memory_order_acquire);
            if (step >= steps) break;
            const int32_t iteration = step / team_phases;
            const TeamPhase phase = static_cast<TeamPhase>(step % team_phases);
            const int32_t chunks = phase == phase_rows ? p.H : seed_chunks;
            PhaseChunks& counters = progress.chunks[step];
            for (int32_t c = counters.next.fetch_add(1, std::memory_order_relaxed); c < chunks;
                 c = counters.next.fetch_add(1, std::memory_order_relaxed)) {
                const int32_t k0 = c * seed_chunk;
                const int32_t k1 = p.n - k0 < seed_chunk ? p.n : k0 + seed_chunk;
                if (phase == phase_rows) {
                    if (iteration == 0) {
                        // The first sums start from zero: row c's chunk resets
                        // part c of the seeds, each later iteration's were
                        // reset as the one before took its means.
                        const int64_t n = p.n;
                        reset_seed_sums(p.B, static_cast<int32_t>(n * c / p.H), static_cast<int32_t>(n * (c + 1) / p.H),
                                        run.scratch.sums);
                        if (run.hoists_pixels) hoist_pixel_rows(p, room, c, c + 1, run.scratch.pixels);
                    }
                    run.rows.assign(run.in, c, row_scratch);
                    row_label_bounds(p.labels, p.W, p.n, c, row_lowest, row_highest);
                } else if (phase == phase_sums) {
                    // Each seed's pixels in raster order, row by row over the
                    // rows that hold one of the chunk's labels.
                    for (int32_t y = 0; y < p.H; ++y) {
                        if (row_lowest[y] >= k1 || row_highest[y] < k0) continue;
                        run.kernels.add_row_range(p.image, p.reader, room, p.W, p.B, p.labels, y, y + 1, k0, k1,
                                                  run.scratch.sums);
                    }
                } else {
                    finish_seed_range(p.B, k0, k1, p.seed_x, p.seed_y, p.seed_spectra, run.scratch.sums);
                    if (iteration + 1 < cluster_iterations) reset_seed_sums(p.B, k0, k1, run.scratch.sums);
                }
                if (counters.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
                    // The phase's last chunk: open the next phase.
                    if (phase == phase_means && iteration + 1 < cluster_iterations) run.lay_out_windows();
                    if (phase == phase_sums && run.options.rows_added_after != nullptr) {
                        *run.options.rows_added_after += p.H;
                    }
                    open_phase(progress, step + 1);
                }
            }
            ++step;
        }
        // The questions of iterations the calling thread was not there for.
        if (t == 0) ask_questions();
    });
    return !interrupted;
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
    ClusteringScratch scratch = take_scratch(workspace, problem, kind, team);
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
