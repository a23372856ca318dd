// One iteration of the clustering loop over a stripe of a larger scene: rows
// y0 .. y0 + H - 1 of the scene at its full width. Raster order puts every
// pixel of a stripe after every pixel of the stripes above it, so a seed's
// running sums can go from stripe to stripe: each stripe adds its rows of
// the seed's pixels to the partial sums the stripe above handed on, the same
// additions in the same order as the whole scene's loop makes, without a
// pixel of another stripe. The assignment needs only the seeds (positions and
// spectra) whose windows reach the stripe, with their scene numbers, which
// keep the whole scene's order for ties.
#ifndef TAVLIN_ENGINE_STRIPE_ITERATION_H
#define TAVLIN_ENGINE_STRIPE_ITERATION_H

#include <cstdint>

#include "cluster_pixels.h"
#include "pixel_values.h"
#include "../base/scratch.h"
#include "../base/superpixel.h"
#include "../simd/simd_level.h"

// A stripe: W x H pixels of B bands (the dense image, or the reader when not
// null), its mask (null: every pixel inside), the scene row of its row 0,
// and the scene's grid step, weight and kind.
struct StripeProblem {
    SpectralImage image = nullptr;
    const PixelReader* reader = nullptr;
    int32_t W = 0;
    int32_t H = 0;
    int32_t B = 0;
    int64_t y0 = 0;
    const uint8_t* mask = nullptr;
    int32_t S = 0;
    double m = 0.0;
    DistanceKind distance_kind = euclidean_kind;
};

// What a stripe keeps from one iteration to the next, in a workspace that
// outlives its iterations: its labels as scene seed numbers (-1: never
// claimed), which an assignment leaves where no seed claims the pixel as the
// whole scene's loop does, and the pixels' hoisted values, taken by the
// first assignment.
struct StripeState {
    int32_t* labels = nullptr;
    int32_t* claims = nullptr;      // one assignment's claims, as indices into its seeds
    int32_t* sum_labels = nullptr;  // one addition's labels, as indices into its seeds
    double* best_distance = nullptr;
    PixelValues pixels = PixelValues{nullptr, nullptr, nullptr};
    bool hoisted = false;
};

// A stripe's state before its first iteration (every label -1).
StripeState take_stripe_state(const StripeProblem& stripe, Workspace& workspace);

// Running sums of count seeds, as the update keeps them: pixels, x and y
// sums, and the B band sums of seed i at spectrum_sum + i * B.
struct SeedSums {
    int32_t count = 0;
    double* member_count = nullptr;
    double* x_sum = nullptr;
    double* y_sum = nullptr;
    double* spectrum_sum = nullptr;
};

// The seeds handed to an assignment: their scene numbers in increasing
// order, positions (scene coordinates) and spectra.
struct StripeSeeds {
    int32_t count = 0;
    const int32_t* number = nullptr;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* spectra = nullptr;  // count * B
};

// The assignment of one iteration: the seeds' windows cut to the stripe,
// then every row's pixels claimed by the covering seeds, ties to the lowest
// scene number. Exact when the seeds hold every seed of the iteration whose
// window reaches the stripe (the others change nothing). Scratch comes from
// allocator and is returned before the call returns. The kernels are
// `level`'s, a level the caller chose (EngineOptions::simd_level). Gives the
// number of (pixel, seed) distance evaluations.
//
// With `claimed` not null (seeds.count entries, set to zeros by the call),
// each row's claimed pixels are added to their seeds' sums (entry i seed
// number[i]'s) as soon as the row is assigned, while its values are in
// cache: for a seed none of whose pixels lies in an earlier stripe and every
// one of whose pixels in this stripe was claimed in this iteration, these
// are its partial sums (held_seeds says which).
int64_t assign_stripe(const StripeProblem& stripe, StripeState& state, const StripeSeeds& seeds,
                      SimdLevel level, const ScratchAllocator& allocator, const SeedSums* claimed = nullptr);

// The seeds the stripe's labels hold: their scene numbers in increasing
// order, and for each the first row holding it and one past the last.
// claimed_entry: the seed's entry among the last assignment's seeds when
// all its pixels in the stripe were claimed in it (its sums of claimed
// pixels are all of them), else -1 (a pixel that no seed reached kept it
// from an earlier iteration, or the seed was not among those given).
struct HeldSeeds {
    int32_t count = 0;
    int32_t* number = nullptr;
    int32_t* first_row = nullptr;
    int32_t* end_row = nullptr;
    int32_t* claimed_entry = nullptr;
};

HeldSeeds held_seeds(const StripeProblem& stripe, const StripeState& state, const StripeSeeds& seeds,
                     Workspace& workspace);

// Adds the stripe's pixels carrying the scene seed numbers number[0 ..
// sums.count - 1] (increasing) to those seeds' sums, entry i number[i]'s, in
// raster order, going on from what the sums hold: zeros for a seed with no
// pixel above the stripe, else the partial sums the stripe above it handed
// on. Scratch comes from allocator.
void add_stripe_sums(const StripeProblem& stripe, StripeState& state, const int32_t* number, const SeedSums& sums,
                     SimdLevel level, const ScratchAllocator& allocator);

// The update of the whole scene's loop for seeds from their complete sums:
// a seed with pixels moves to their mean position and spectrum, one without
// keeps both. B bands, x, y and spectra of sums.count seeds.
void update_seeds_from_sums(int32_t B, const SeedSums& sums, double* x, double* y, double* spectra,
                            const ScratchAllocator& allocator);

#endif
