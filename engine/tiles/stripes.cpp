#include "../simd/fp_rules.h"

// A scene in stripes of all its rows (tavlin/stripes.h), over the stripe
// iterations of clustering/stripe_iteration.h.
#include "../include/tavlin/stripes.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "../base/descriptor_reach.h"
#include "../clustering/stripe_iteration.h"
#include "../pipeline/level_check.h"
#include "../readers/prepare_cube.h"
#include "../simd/fp_state.h"
#include "window_parts.h"

namespace tavlin {

// A stripe and everything it keeps: its memory (whole, and the arrays of
// its last call's answer), its values and mask, its level and its state.
struct SceneStripe {
    explicit SceneStripe(const ScratchAllocator& allocator) : memory(allocator), answer(allocator), taken(allocator) {}
    Workspace memory;
    Workspace answer;
    // The sums the last assignment took of its seeds' claimed pixels, and
    // the seeds the stripe held after it.
    Workspace taken;
    SeedSums assigned_sums;
    HeldSeeds held;
    ScratchAllocator allocator;
    WindowValues values;
    StripeProblem problem;
    StripeState state;
    SimdLevel level = simd_portable;
    int64_t origin_col = 0;
};

namespace {

constexpr int64_t largest_32 = std::numeric_limits<int32_t>::max();

Status fail(Status& status, char* message, Status code, const char* text) {
    status = code;
    if (message != nullptr) std::snprintf(message, 320, "%s", text);
    return code;
}

Status refuse(char* message, const char* text) {
    Status status = status_ok;
    return fail(status, message, status_invalid_argument, text);
}

const char* stripe_error(const StripeRequest& request, const ScenePlan& plan, char* text, size_t size) {
    const Cube& cube = request.stripe;
    const ScenePlanRequest& scene = plan.request;
    if (plan.status != status_ok || plan.grid_step < 1) return "The plan is not one plan_scene made.";
    if (plan.fallback) return "The plan places no seed: the scene is one superpixel.";
    if (const char* error = cube_descriptor_error(cube, request.mask, text, size)) return error;
    if (cube.bands != scene.bands) return "The stripe's bands must be the scene's.";
    if (cube.rows != scene.rows) return "A stripe holds all the scene's rows.";
    if (cube.cols < 1 || request.origin_col < 0 || request.origin_col + cube.cols > scene.cols) {
        return "The stripe must be cols of the scene, one at least.";
    }
    if (request.threads < 0) return "The thread count must not be negative.";
    return nullptr;
}

// Seed numbers increasing, each one the engine's loop can hold; gives them
// as its indices into `into`.
bool numbers_in_order(const int64_t* number, int64_t count, int32_t* into) {
    for (int64_t i = 0; i < count; ++i) {
        if (number[i] < 0 || number[i] >= largest_32 || (i > 0 && number[i] <= number[i - 1])) return false;
        into[i] = static_cast<int32_t>(number[i]);
    }
    return true;
}

}  // namespace

Status open_stripe(const StripeRequest& request, const ScenePlan& plan, const ScratchAllocator& allocator,
                   StripeStart& result) {
    result = StripeStart();
    char reason[sizeof result.message];
    if (const char* error = stripe_error(request, plan, reason, sizeof reason)) {
        return fail(result.status, result.message, status_invalid_argument, error);
    }
    const EngineFloatingPoint fp_state;
    void* block = allocator.allocate(sizeof(SceneStripe), allocator.context);
    if (block == nullptr) throw std::bad_alloc();
    SceneStripe* stripe = new (block) SceneStripe(allocator);
    stripe->allocator = allocator;
    try {
        const Cube& cube = request.stripe;
        const ScenePlanRequest& scene = plan.request;
        CubeSource source;
        const uint8_t* mask = window_mask(cube, request.mask, request.has_nodata, request.nodata, request.threads,
                                          stripe->memory, source);
        const CubeScan scan = scan_cube(source, request.threads);
        if (!scan.finite || scan.largest > scene.largest) {
            close_stripe(stripe);
            return fail(result.status, result.message, scan.finite ? status_invalid_argument : status_not_finite,
                        scan.finite ? "The stripe holds a value of larger magnitude than the plan's largest."
                                    : "The stripe must hold finite values only (it has NaN or Inf).");
        }
        stripe->level = call_simd_level(scene.kind, simd_best);
        stripe->values = window_values(source, plan, stripe->level, request.threads, stripe->memory);
        stripe->origin_col = request.origin_col;
        const PixelReader* reader = stripe->values.through_reader ? &stripe->values.reader : nullptr;
        StripeProblem& p = stripe->problem;
        p.image = stripe->values.image;
        p.reader = reader;
        p.W = cube.rows;
        p.H = cube.cols;
        p.B = cube.bands;
        p.y0 = request.origin_col;
        p.mask = mask;
        p.S = plan.grid_step;
        p.m = plan.weight;
        p.distance_kind = scene.kind;
        stripe->state = take_stripe_state(p, stripe->memory);
        const WindowSeeds seeds =
            window_seeds(plan, 0, request.origin_col, p.W, p.H, p.B, mask, p.image, reader, stripe->memory);
        result.stripe = stripe;
        result.seed_count = seeds.n;
        result.grid_number = seeds.grid_number;
        result.seed_row = seeds.seed_x;
        result.seed_col = seeds.seed_y;
        result.seed_spectra = seeds.seed_spectra;
    } catch (...) {
        close_stripe(stripe);
        throw;
    }
    result.status = status_ok;
    return status_ok;
}

void close_stripe(SceneStripe* stripe) {
    if (stripe == nullptr) return;
    const ScratchAllocator allocator = stripe->allocator;
    stripe->~SceneStripe();
    allocator.release(stripe, allocator.context);
}

Status assign_stripe_seeds(SceneStripe& stripe, const StripeSeedStates& seeds, StripeHeld& result) {
    result = StripeHeld();
    stripe.answer.release_all();
    const int32_t B = stripe.problem.B;
    if (seeds.count < 0 || seeds.count >= largest_32 ||
        (seeds.count > 0 && (seeds.number == nullptr || seeds.row == nullptr || seeds.col == nullptr ||
                             (B > 0 && seeds.spectra == nullptr)))) {
        return fail(result.status, result.message, status_invalid_argument, "The seeds need numbers, rows, cols and spectra.");
    }
    stripe.taken.release_all();
    stripe.assigned_sums = SeedSums();
    stripe.held = HeldSeeds();
    int32_t* number = stripe.taken.array<int32_t>(seeds.count);
    if (!numbers_in_order(seeds.number, seeds.count, number)) {
        return fail(result.status, result.message, status_invalid_argument,
                    "The seed numbers must increase and lie in 0 .. 2147483646.");
    }
    const EngineFloatingPoint fp_state;
    StripeSeeds given;
    given.count = static_cast<int32_t>(seeds.count);
    given.number = number;
    given.x = seeds.row;
    given.y = seeds.col;
    given.spectra = seeds.spectra;
    SeedSums& taken = stripe.assigned_sums;
    taken.count = given.count;
    taken.member_count = stripe.taken.array<double>(given.count);
    taken.x_sum = stripe.taken.array<double>(given.count);
    taken.y_sum = stripe.taken.array<double>(given.count);
    taken.spectrum_sum = stripe.taken.array<double>(static_cast<int64_t>(given.count) * B);
    result.evaluations = assign_stripe(stripe.problem, stripe.state, given, stripe.level, stripe.allocator, &taken);
    const HeldSeeds held = held_seeds(stripe.problem, stripe.state, given, stripe.taken);
    stripe.held = held;
    int64_t* held_number = stripe.answer.array<int64_t>(held.count);
    int64_t* first_col = stripe.answer.array<int64_t>(held.count);
    int64_t* end_col = stripe.answer.array<int64_t>(held.count);
    uint8_t* complete = stripe.answer.array<uint8_t>(held.count);
    for (int32_t i = 0; i < held.count; ++i) {
        held_number[i] = held.number[i];
        first_col[i] = stripe.origin_col + held.first_row[i];
        end_col[i] = stripe.origin_col + held.end_row[i];
        complete[i] = held.claimed_entry[i] >= 0 ? 1 : 0;
    }
    result.count = held.count;
    result.number = held_number;
    result.first_col = first_col;
    result.end_col = end_col;
    result.complete = complete;
    result.status = status_ok;
    return status_ok;
}

Status take_assigned_sums(SceneStripe& stripe, const SeedRunningSums& sums, char* message) {
    const int32_t B = stripe.problem.B;
    if (sums.count < 0 || (sums.count > 0 && (sums.number == nullptr || sums.pixels == nullptr ||
                                              sums.row_sum == nullptr || sums.col_sum == nullptr ||
                                              (B > 0 && sums.band_sums == nullptr)))) {
        return refuse(message, "The sums need numbers, pixels, row, col and band sums.");
    }
    const HeldSeeds& held = stripe.held;
    const SeedSums& taken = stripe.assigned_sums;
    for (int64_t i = 0; i < sums.count; ++i) {
        if (i > 0 && sums.number[i] <= sums.number[i - 1]) return refuse(message, "The seed numbers must increase.");
        const int64_t n = sums.number[i];
        const int32_t* at = std::lower_bound(held.number, held.number + held.count, static_cast<int32_t>(
                                                 n < 0 || n >= largest_32 ? -1 : n));
        const int32_t h = static_cast<int32_t>(at - held.number);
        if (n < 0 || n >= largest_32 || at == held.number + held.count || *at != n || held.claimed_entry[h] < 0) {
            return refuse(message, "Every seed must be one the last assignment took complete sums of.");
        }
        const int32_t e = held.claimed_entry[h];
        sums.pixels[i] = taken.member_count[e];
        sums.row_sum[i] = taken.x_sum[e];
        sums.col_sum[i] = taken.y_sum[e];
        for (int32_t b = 0; b < B; ++b) {
            sums.band_sums[i * B + b] = taken.spectrum_sum[static_cast<int64_t>(e) * B + b];
        }
    }
    return status_ok;
}

Status add_stripe_rows(SceneStripe& stripe, const SeedRunningSums& sums, char* message) {
    stripe.answer.release_all();
    if (sums.count < 0 || sums.count >= largest_32 ||
        (sums.count > 0 && (sums.number == nullptr || sums.pixels == nullptr || sums.row_sum == nullptr ||
                            sums.col_sum == nullptr || (stripe.problem.B > 0 && sums.band_sums == nullptr)))) {
        return refuse(message, "The sums need numbers, pixels, row, col and band sums.");
    }
    int32_t* number = stripe.answer.array<int32_t>(sums.count);
    if (!numbers_in_order(sums.number, sums.count, number)) {
        return refuse(message, "The seed numbers must increase and lie in 0 .. 2147483646.");
    }
    SeedSums partial;
    partial.count = static_cast<int32_t>(sums.count);
    partial.member_count = sums.pixels;
    partial.x_sum = sums.row_sum;
    partial.y_sum = sums.col_sum;
    partial.spectrum_sum = sums.band_sums;
    add_stripe_sums(stripe.problem, stripe.state, number, partial, stripe.level, stripe.allocator);
    return status_ok;
}

Status update_seed_states(int32_t bands, const SeedRunningSums& sums, double* row, double* col, double* spectra,
                          char* message) {
    if (bands < 0 || sums.count < 0 || sums.count >= largest_32 ||
        (sums.count > 0 && (sums.pixels == nullptr || sums.row_sum == nullptr || sums.col_sum == nullptr ||
                            row == nullptr || col == nullptr ||
                            (bands > 0 && (sums.band_sums == nullptr || spectra == nullptr))))) {
        return refuse(message, "The update needs bands, sums, rows, cols and spectra.");
    }
    SeedSums complete;
    complete.count = static_cast<int32_t>(sums.count);
    complete.member_count = sums.pixels;
    complete.x_sum = sums.row_sum;
    complete.y_sum = sums.col_sum;
    complete.spectrum_sum = sums.band_sums;
    update_seeds_from_sums(bands, complete, row, col, spectra, standard_allocator());
    return status_ok;
}

Status stripe_cluster_labels(const SceneStripe& stripe, const ClusterTarget& cluster, char* message) {
    const int32_t W = stripe.problem.W, H = stripe.problem.H;
    char reason[320];
    if (cluster.data == nullptr || cluster.row_stride < 0 || cluster.col_stride < 0) {
        return refuse(message, "The cluster target needs data and strides that are not negative.");
    }
    const int64_t reach = element_reach(W, H, 1, cluster.row_stride, cluster.col_stride, 0);
    if (const char* error = reach_error("The cluster target", reach, cluster.length, reason, sizeof reason)) {
        return refuse(message, error);
    }
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            cluster.data[x * cluster.row_stride + y * cluster.col_stride] = stripe.state.labels[y * W + x];
        }
    }
    return status_ok;
}

}  // namespace tavlin
