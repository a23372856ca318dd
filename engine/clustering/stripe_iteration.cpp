/*
 * Splits one clustering iteration into steps, so that a scene can be processed in stripes of rows
 * whose sums are combined before the seeds move. take_stripe_state runs once per stripe; then, in
 * each iteration, assign_stripe claims pixels, held_seeds reports which seeds the stripe's labels
 * name, add_stripe_sums adds up chosen seeds' pixels, and update_seeds_from_sums turns sums into
 * new seeds. The state lives across iterations and keeps two numberings: labels hold the scene's
 * seed numbers, while claims hold entries of the seed list given to the last assignment.
 */
#include "../simd/fp_rules.h"

#include "stripe_iteration.h"

#include <algorithm>
#include <cfloat>

#include "../kinds/distance_kinds.h"
#include "../levels/assign_pixels.h"
#include "../levels/level_kernels.h"
#include "../levels/update_seeds.h"
#include "../simd/fp_state.h"
#include "seed_windows.h"

namespace {

// The stripe as the loop's problem over the given seeds (its labels the
// assignment's claims), which the windows and the hoisting read. The seed
// arrays are only read.
ClusteringProblem stripe_as_problem(const StripeProblem& stripe, const StripeState& state, const StripeSeeds& seeds) {
    ClusteringProblem problem;
    problem.image = stripe.image;
    problem.reader = stripe.reader;
    problem.seed_spectra = const_cast<double*>(seeds.spectra);
    problem.B = stripe.B;
    problem.seed_x = const_cast<double*>(seeds.x);
    problem.seed_y = const_cast<double*>(seeds.y);
    problem.W = stripe.W;
    problem.H = stripe.H;
    problem.n = seeds.count;
    problem.labels = state.claims;
    problem.S = stripe.S;
    problem.m = stripe.m;
    problem.distance_kind = stripe.distance_kind;
    problem.mask = stripe.mask;
    // A stripe starts at the scene's left edge, so only y needs an origin. Seeds stay in scene
    // coordinates: with y0 = 100 and S = 10, a seed at y = 105 has the scene rows 95 to 114, which
    // the windows cut to the stripe's rows 0 to 14.
    problem.x0 = 0;
    problem.y0 = stripe.y0;
    return problem;
}

int64_t pixel_count(const StripeProblem& stripe) {
    return static_cast<int64_t>(stripe.W) * stripe.H;
}

// The entry of number[0 .. count - 1] (increasing) that equals `seed`, -1
// when none does.
int32_t entry_of(const int32_t* number, int32_t count, int32_t seed) {
    // The binary search needs increasing numbers. In 3, 7, 12 the seed 7 gives entry 1, while 8
    // stops at 12, differs from it and gives -1.
    const int32_t* found = std::lower_bound(number, number + count, seed);
    return found != number + count && *found == seed ? static_cast<int32_t>(found - number) : -1;
}

}  // namespace

StripeState take_stripe_state(const StripeProblem& stripe, Workspace& workspace) {
    const DistanceKindInfo& kind = *find_distance_kind(stripe.distance_kind);
    const int64_t N = pixel_count(stripe);
    StripeState state;
    // These arrays must outlive the iterations, so they come from the caller's workspace and not
    // from the scratch of a single call. claims is left unset until assign_stripe fills it, so
    // held_seeds must not run before that.
    state.labels = workspace.array<int32_t>(N);
    state.claims = workspace.array<int32_t>(N);
    state.sum_labels = workspace.array<int32_t>(N);
    state.best_distance = workspace.array<double>(N);
    state.pixels.norm = kind.needs_norms ? workspace.array<double>(N) : nullptr;
    state.pixels.sum = kind.needs_distributions ? workspace.array<double>(N) : nullptr;
    state.pixels.nonnegative = kind.needs_distributions ? workspace.array<uint8_t>(N) : nullptr;
    for (int64_t p = 0; p < N; ++p) state.labels[p] = unassigned_label;
    // A kind that needs no per-pixel values counts as hoisted from the start, so the first
    // assignment skips that step.
    state.hoisted = !(kind.needs_norms || kind.needs_distributions);
    return state;
}

int64_t assign_stripe(const StripeProblem& stripe, StripeState& state, const StripeSeeds& seeds,
                      SimdLevel level, const ScratchAllocator& allocator, const SeedSums* claimed) {
    const EngineFloatingPoint fp_state;
    const int32_t n = seeds.count, W = stripe.W, H = stripe.H, B = stripe.B;
    const int64_t N = pixel_count(stripe);
    const DistanceKindInfo& kind = *find_distance_kind(stripe.distance_kind);
    Workspace scratch(allocator);
    double* room = stripe.reader != nullptr ? scratch.array<double>(static_cast<int64_t>(segment_pixels) * B) : nullptr;
    const ClusteringProblem problem = stripe_as_problem(stripe, state, seeds);
    // The pixels' values do not change between iterations, so what is derived from them is
    // computed in the first assignment and kept in the state.
    if (!state.hoisted) {
        hoist_pixel_rows(problem, room, 0, H, state.pixels);
        state.hoisted = true;
    }
    // Cleared before the early return below, so that an assignment without seeds leaves no claims
    // of the previous iteration for held_seeds to find.
    for (int64_t p = 0; p < N; ++p) state.claims[p] = unassigned_label;
    UpdateBuffers sums;
    // The caller's arrays are used directly, with one entry per seed of the list. The fields left
    // null belong to finishing the seeds, which happens only once the sums are complete.
    if (claimed != nullptr) {
        sums.member_count = claimed->member_count;
        sums.inverse_count = nullptr;
        sums.spectrum_sum = claimed->spectrum_sum;
        sums.x_sum = claimed->x_sum;
        sums.y_sum = claimed->y_sum;
        sums.seed_norm = nullptr;
        sums.seed_distribution = nullptr;
        sums.seed_nonnegative = nullptr;
        sums.x0 = 0;
        sums.y0 = stripe.y0;
        // Zeroed ahead of the early return too, so a stripe without rows still hands back sums of
        // zero and not old contents.
        reset_seed_sums(B, 0, n, sums);
    }
    if (n <= 0 || H <= 0) return 0;

    Windows windows;
    windows.x_lo = scratch.array<int32_t>(n);
    windows.x_hi = scratch.array<int32_t>(n);
    windows.y_lo = scratch.array<int32_t>(n);
    windows.y_hi = scratch.array<int32_t>(n);
    windows.row_start = scratch.array<int64_t>(static_cast<int64_t>(H) + 1);
    windows.seeds = scratch.array<int32_t>(window_seed_room(n, H, stripe.S));
    windows.by_column = scratch.array<int32_t>(n);
    windows.column_start = scratch.array<int64_t>(static_cast<int64_t>(W) + 1);
    windows.widest = scratch.array<int32_t>(1);
    const int64_t covered = build_windows(problem, windows);

    // The seeds' hoisted values, from their spectra as the update leaves
    // them (the update hoists them by the same function).
    double* seed_norm = kind.needs_norms ? scratch.array<double>(n) : nullptr;
    double* seed_distribution = kind.needs_distributions ? scratch.array<double>(static_cast<int64_t>(n) * B) : nullptr;
    uint8_t* seed_nonnegative = kind.needs_distributions ? scratch.array<uint8_t>(n) : nullptr;
    // The seed values are derived anew in each call, since the seeds move between iterations and
    // the list itself may differ.
    hoist_seed_range(seeds.spectra, B, 0, n, seed_norm, seed_distribution, seed_nonnegative);

    AssignmentInput in;
    in.image = stripe.image;
    in.reader = stripe.reader;
    in.W = W;
    in.H = H;
    in.B = B;
    in.n = n;
    in.pixel_count = N;
    in.kind = stripe.distance_kind;
    in.seed_x = seeds.x;
    in.seed_y = seeds.y;
    in.seed_spectra = seeds.spectra;
    in.seed_distribution = seed_distribution;
    in.seed_norm = seed_norm;
    in.pixel_norm = state.pixels.norm;
    in.pixel_sum = state.pixels.sum;
    in.pixel_nonnegative = state.pixels.nonnegative;
    in.seed_nonnegative = seed_nonnegative;
    in.window_x_lo = windows.x_lo;
    in.window_x_hi = windows.x_hi;
    in.row_start = windows.row_start;
    in.row_seeds = windows.seeds;
    in.widest_window = windows.widest;
    // The weight m is split between the two terms: with m = 0.2 and S = 5 the spatial factor is
    // 0.04 and the spectral factor 0.8.
    in.spatial_factor = stripe.m / static_cast<double>(stripe.S);
    in.spectral_factor = 1.0 - stripe.m;
    in.best_distance = state.best_distance;
    in.labels = state.claims;
    in.mask = stripe.mask;
    in.x0 = 0;
    in.y0 = stripe.y0;

    const RowScratch rows{scratch.array<double>(segment_doubles(stripe.distance_kind, B)), scratch.array<int32_t>(n),
                          room};
    // Kinds are numbered from 1 and the table from 0.
    const RowAssigners& kind_rows = level_kernels(level)->rows.of_kind[stripe.distance_kind - 1];
    for (int32_t y = 0; y < H; ++y) {
        if (claimed != nullptr) {
            // Sums gathered here belong to this assignment's claims. A pixel that goes unclaimed
            // but keeps an older label is not among them, which held_seeds reports through
            // claimed_entry.
            kind_rows.assign_and_add(in, y, rows, sums);
        } else {
            kind_rows.assign(in, y, rows);
        }
    }
    // A claim replaces the pixel's label; an unclaimed pixel keeps the one it
    // had, as in the whole scene's loop. A claimed pixel's equal offers were
    // settled within this iteration's claims, so the old labels take no part.
    for (int64_t p = 0; p < N; ++p) {
        // The claim is an entry of this call's list, so it is translated before it is stored:
        // claim 2 in a list numbered 3, 7, 12 becomes label 12. Scene numbers stay meaningful when
        // the next call brings another list.
        if (state.claims[p] >= 0) state.labels[p] = seeds.number[state.claims[p]];
    }
    return covered;
}

HeldSeeds held_seeds(const StripeProblem& stripe, const StripeState& state, const StripeSeeds& seeds,
                     Workspace& workspace) {
    const int32_t W = stripe.W, H = stripe.H;
    // Each row's runs of one label: far fewer than its pixels.
    int64_t runs = 0;
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = state.labels + static_cast<int64_t>(y) * W;
        // This test must match the one in the filling loop below, as it sizes the array that loop
        // writes. A row 7 7 3 -1 3 counts three runs.
        for (int32_t x = 0; x < W; ++x) runs += row[x] >= 0 && (x == 0 || row[x - 1] != row[x]);
    }
    int32_t* found = workspace.array<int32_t>(runs);
    int64_t r = 0;
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = state.labels + static_cast<int64_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) {
            if (row[x] >= 0 && (x == 0 || row[x - 1] != row[x])) found[r++] = row[x];
        }
    }
    std::sort(found, found + runs);
    // The runs 7, 3, 3 sort to 3, 3, 7 and reduce to 3, 7. The increasing order is what entry_of
    // relies on further down. number points at the array of all runs, of which only the first
    // count entries are meaningful.
    const int32_t count = static_cast<int32_t>(std::unique(found, found + runs) - found);
    HeldSeeds held;
    held.count = count;
    held.number = found;
    held.first_row = workspace.array<int32_t>(count);
    held.end_row = workspace.array<int32_t>(count);
    held.claimed_entry = workspace.array<int32_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        // An empty range that the row scan below narrows to the rows holding the label.
        held.first_row[i] = H;
        held.end_row[i] = 0;
        // -1 here means that the seed was not in the last assignment's list, so all its pixels
        // here carry an older label.
        held.claimed_entry[i] = entry_of(seeds.number, seeds.count, found[i]);
    }
    // A pixel unclaimed in the last assignment that keeps an older label.
    const int64_t N = pixel_count(stripe);
    for (int64_t p = 0; p < N; ++p) {
        if (state.claims[p] < 0 && state.labels[p] >= 0) {
            // One such pixel is enough to rule out the claimed sums for its seed, because they
            // lack that pixel. The lookup cannot fail, since every label in use starts a run and
            // is therefore in found.
            held.claimed_entry[entry_of(found, count, state.labels[p])] = -1;
        }
    }
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = state.labels + static_cast<int64_t>(y) * W;
        int32_t last = unassigned_label;
        for (int32_t x = 0; x < W; ++x) {
            // Repeats of the last label are skipped to save searches. Unlabelled pixels do not
            // reset it, so 3 -1 3 is looked up once.
            if (row[x] < 0 || row[x] == last) continue;
            last = row[x];
            const int32_t i = entry_of(found, count, last);
            if (held.first_row[i] > y) held.first_row[i] = y;
            // Rows are visited downwards, so the last write leaves one past the lowest row with
            // this label. Rows in between may hold none of it.
            held.end_row[i] = y + 1;
        }
    }
    return held;
}

void add_stripe_sums(const StripeProblem& stripe, StripeState& state, const int32_t* number, const SeedSums& sums,
                     SimdLevel level, const ScratchAllocator& allocator) {
    const EngineFloatingPoint fp_state;
    const int32_t W = stripe.W, H = stripe.H, count = sums.count;
    // number must hold sums.count increasing seed numbers, entry i owning the sums at i. Unlike
    // assign_stripe, this function does not reset the sums, so the caller decides what they start
    // from.
    if (count <= 0) return;
    // The labels as entries of the seeds given (-1 for the others), and the
    // rows that hold any of them.
    int32_t first_row = H, end_row = 0;
    for (int32_t y = 0; y < H; ++y) {
        const int64_t row_pixel = static_cast<int64_t>(y) * W;
        int32_t x = 0;
        while (x < W) {
            const int32_t label = state.labels[row_pixel + x];
            int32_t run_end = x + 1;
            while (run_end < W && state.labels[row_pixel + run_end] == label) ++run_end;
            // One search serves the whole run of equal labels. A seed that is not in the list
            // becomes -1, just like an unlabelled pixel.
            const int32_t entry = label < 0 ? -1 : entry_of(number, count, label);
            for (int32_t i = x; i < run_end; ++i) state.sum_labels[row_pixel + i] = entry;
            if (entry >= 0) {
                if (first_row > y) first_row = y;
                end_row = y + 1;
            }
            x = run_end;
        }
    }
    // None of the given seeds has a pixel here, so the sums are left untouched and no pixel is
    // read.
    if (first_row >= end_row) return;
    Workspace scratch(allocator);
    double* room = stripe.reader != nullptr
                       ? scratch.array<double>(static_cast<int64_t>(read_chunk_pixels) * stripe.B)
                       : nullptr;
    UpdateBuffers u;
    u.member_count = sums.member_count;
    u.inverse_count = nullptr;
    u.spectrum_sum = sums.spectrum_sum;
    u.x_sum = sums.x_sum;
    u.y_sum = sums.y_sum;
    u.seed_norm = nullptr;
    u.seed_distribution = nullptr;
    u.seed_nonnegative = nullptr;
    u.x0 = 0;
    // The stripe's first scene row goes along, so that the y sums of different stripes share one
    // origin and can be added together.
    u.y0 = stripe.y0;
    level_kernels(level)->add_row_range(stripe.image, stripe.reader, room, W, stripe.B, state.sum_labels, first_row, end_row, 0,
                          count, u);
}

void update_seeds_from_sums(int32_t B, const SeedSums& sums, double* x, double* y, double* spectra,
                            const ScratchAllocator& allocator) {
    const EngineFloatingPoint fp_state;
    if (sums.count <= 0) return;
    Workspace scratch(allocator);
    UpdateBuffers u;
    u.member_count = sums.member_count;
    // Needed only for finishing the seeds, which is why the adding steps leave it null.
    u.inverse_count = scratch.array<double>(sums.count);
    u.spectrum_sum = sums.spectrum_sum;
    u.x_sum = sums.x_sum;
    u.y_sum = sums.y_sum;
    // No derived seed values are kept here, because assign_stripe computes them from the new
    // spectra.
    u.seed_norm = nullptr;
    u.seed_distribution = nullptr;
    u.seed_nonnegative = nullptr;
    u.x0 = 0;
    // The origin is zero because the sums are already in scene coordinates; passing a stripe's y0
    // here would count it twice.
    u.y0 = 0;
    finish_seed_range(B, 0, sums.count, x, y, spectra, u);
}
