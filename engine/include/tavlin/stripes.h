// A scene larger than one call, segmented in stripes with the bits of one
// segment_cube call over the whole scene and without a halo. A stripe holds
// every row of the scene (x, the fast axis of the engine's pixel order) and
// a range of its cols (y), so that all of a seed's pixels in one stripe come
// before all its pixels in the stripes of later cols: a seed's running sums
// go from stripe to stripe, each adding its pixels to the partial sums the
// stripe before it handed on, and the additions are those of the whole
// scene's loop in the same order.
//
// Each of the ten iterations runs in three steps: every stripe assigns its
// pixels against the seeds whose windows reach it (assign_stripe_seeds),
// which gives the seeds its labels hold; each seed's sums go along the
// stripes that hold it, in order (add_stripe_rows: the first from zeros,
// each next one from what the one before handed on); the complete sums give
// the seeds' new states (update_seed_states). Seeds are numbered as the
// whole scene's call numbers them: the grid seeds inside the mask in grid
// order, from 0; ties go to the lowest number.
//
// Axes, plan and values as tavlin/tiles.h's.
#ifndef TAVLIN_PUBLIC_STRIPES_H
#define TAVLIN_PUBLIC_STRIPES_H

#include <cstdint>

#include "cube.h"
#include "segment.h"
#include "tiles.h"
#include "workspace.h"

namespace tavlin {

// A stripe of the scene: the stripe cube holds all the scene's rows and its
// cols origin_col .. origin_col + stripe.cols - 1 (the cube's own origin and
// scene size are not read), in any layout and class segment_cube reads;
// the mask (null data: every pixel inside) is the scene's there.
struct StripeRequest {
    Cube stripe;
    PixelMask mask;
    int64_t origin_col = 0;
    bool has_nodata = false;  // pixels whose every band equals nodata are outside too
    double nodata = 0.0;
    int32_t threads = 0;      // for the reading of the values; the iterations run on the calling thread
};

// A stripe held from its opening to close_stripe, its values read in place
// (the host keeps the request's cube and mask alive and unchanged until
// then), its labels kept from one iteration to the next. A stripe takes one
// call at a time.
struct SceneStripe;

// What opening a stripe gives: the stripe, and the grid seeds whose grid
// pixel lies in it and inside the mask, in grid order, with their grid
// numbers and starting states (scene row, col and spectrum of the grid
// pixel, as the whole call starts them). Arrays live in the stripe.
struct StripeStart {
    Status status = status_ok;
    char message[320] = {0};
    SceneStripe* stripe = nullptr;
    int64_t seed_count = 0;
    const int64_t* grid_number = nullptr;
    const double* seed_row = nullptr;
    const double* seed_col = nullptr;
    const double* seed_spectra = nullptr;  // seed_count * bands
};

// Opens a stripe of the plan's scene; its memory comes from allocator, and
// close_stripe returns it. Returns result.status: status_invalid_argument
// for a request the engine cannot read, a stripe not of the scene's rows
// and bands or outside it, a fallback plan or one plan_scene did not make;
// status_not_finite for NaN or Inf inside the mask. A failing allocator's
// error propagates, and nothing is kept then.
Status open_stripe(const StripeRequest& request, const ScenePlan& plan, const ScratchAllocator& allocator,
                   StripeStart& result);

// Returns the stripe's memory; a null stripe is ignored.
void close_stripe(SceneStripe* stripe);

// The seeds an iteration hands a stripe: numbers (increasing, each below
// 2147483647), scene positions and spectra (count * bands). Every seed whose
// window reaches the stripe in this iteration must be among them (the
// others may be, and change nothing).
struct StripeSeedStates {
    int64_t count = 0;
    const int64_t* number = nullptr;
    const double* row = nullptr;
    const double* col = nullptr;
    const double* spectra = nullptr;
};

// What an assignment gives: the seeds the stripe's labels hold (a pixel no
// seed claims keeps its label of the iteration before), numbers increasing,
// with the first col holding each and one past its last (scene cols),
// whether the sums the assignment took hold all the seed's pixels in the
// stripe (complete: 1; see take_assigned_sums), and the distance
// evaluations. Arrays live in the stripe until its next call.
struct StripeHeld {
    Status status = status_ok;
    char message[320] = {0};
    int64_t count = 0;
    const int64_t* number = nullptr;
    const int64_t* first_col = nullptr;
    const int64_t* end_col = nullptr;
    const uint8_t* complete = nullptr;
    int64_t evaluations = 0;
};

// One iteration's assignment of the stripe's pixels. Returns result.status
// (status_invalid_argument for seeds out of order or out of range).
Status assign_stripe_seeds(SceneStripe& stripe, const StripeSeedStates& seeds, StripeHeld& result);

// Running sums of seeds: number[i]'s pixel count, row and col sums and band
// sums (bands entries from band_sums + i * bands), as the whole call keeps
// them.
struct SeedRunningSums {
    int64_t count = 0;
    const int64_t* number = nullptr;  // increasing
    double* pixels = nullptr;
    double* row_sum = nullptr;
    double* col_sum = nullptr;
    double* band_sums = nullptr;
};

// The sums an assignment takes of each row's claimed pixels as it assigns
// them, from zeros: for a seed complete in the last assignment with no
// pixel in a stripe of earlier cols, its partial sums, as add_stripe_rows
// would give them from zeros without reading the stripe's values again.
// Writes them to the sums of the seeds given (numbers increasing, each one
// held complete); returns status_invalid_argument (message in `message`)
// for others.
Status take_assigned_sums(SceneStripe& stripe, const SeedRunningSums& sums, char* message);

// Adds the stripe's pixels of the seeds to their sums, in raster order,
// going on from what the sums hold: zeros where no stripe of earlier cols
// holds the seed, else what the last of those handed on. Returns
// status_invalid_argument (message in `message`, 320 characters) for
// numbers out of order or out of range.
Status add_stripe_rows(SceneStripe& stripe, const SeedRunningSums& sums, char* message);

// The update of the whole call for the seeds from their complete sums: a
// seed with pixels moves to their mean position and spectrum, one without
// keeps both (row, col and spectra of sums.count seeds, bands each).
Status update_seed_states(int32_t bands, const SeedRunningSums& sums, double* row, double* col, double* spectra,
                          char* message);

// The stripe's cluster labels (seed numbers, -1 for a pixel never claimed
// or outside the mask) into the target, whose core is the stripe: pixel
// (row, col) (scene coordinates) at row * row_stride + (col - origin_col) *
// col_stride. Returns status_invalid_argument for a target that does not
// reach.
Status stripe_cluster_labels(const SceneStripe& stripe, const ClusterTarget& cluster, char* message);

}  // namespace tavlin

#endif
