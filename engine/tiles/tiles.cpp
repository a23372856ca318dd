#include "../simd/fp_rules.h"

// The scene's plan and the clustering of one window of it (tavlin/tiles.h).
#include "../include/tavlin/tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "../base/descriptor_reach.h"
#include "../clustering/cluster_pixels.h"
#include "../clustering/scene_weight.h"
#include "../clustering/seed_grid.h"
#include "../kinds/distance_kinds.h"
#include "../pipeline/level_check.h"
#include "../pipeline/own_type_reader.h"
#include "../simd/fp_state.h"
#include "../readers/pixel_reader.h"
#include "../readers/prepare_cube.h"
#include "window_parts.h"

namespace tavlin {
namespace {

constexpr int64_t largest_32 = std::numeric_limits<int32_t>::max();

Status fail(Status& status, char* message, Status code, const char* text) {
    status = code;
    std::snprintf(message, 320, "%s", text);
    return code;
}

// The grid step of seed_grid.h (sqrt of pixels / count in doubles, plus
// 0.5, truncated) for counts of 64 bits: the same doubles for counts of 32.
int64_t grid_step_of(int64_t pixels, int64_t count) {
    if (count <= 0) return 0;
    const double quotient = static_cast<double>(pixels) / static_cast<double>(count);
    return static_cast<int64_t>(std::sqrt(quotient) + 0.5);
}

// The strips of width S along an extent, as seed_grid.cpp counts them (the
// rounded double quotient, taken back by one when it overshoots), and the
// pixels they leave over, in 64 bits.
void strips_of(int64_t extent, int64_t S, int64_t& count, int64_t& remainder) {
    count = static_cast<int64_t>(static_cast<double>(extent) / static_cast<double>(S) + 0.5);
    remainder = extent - S * count;
    if (remainder < 0) {
        count -= 1;
        remainder = extent - S * count;
    }
}

// Position of strip i's seed along an axis of `strips` strips and
// `remainder` left-over pixels: i * S + trunc(i * (remainder / strips)) +
// S / 2, as seed_grid.cpp places it.
int64_t strip_seed(int64_t i, int64_t S, int64_t strips, int64_t remainder) {
    const double spread = static_cast<double>(remainder) / static_cast<double>(strips);
    return i * S + static_cast<int64_t>(static_cast<double>(i) * spread) + S / 2;
}

int64_t row_remainder(const ScenePlan& plan) {
    return plan.request.rows - static_cast<int64_t>(plan.grid_step) * plan.grid_columns;
}
int64_t col_remainder(const ScenePlan& plan) {
    return plan.request.cols - static_cast<int64_t>(plan.grid_step) * plan.grid_rows;
}

// The scene row of the grid seeds of column j (along_rows), or the scene
// column of those of row i: the plan's grid, the count grid or the step grid.
int64_t grid_position(const ScenePlan& plan, bool along_rows, int64_t index) {
    if (plan.request.count_grid) {
        return along_rows ? count_grid_position(index, plan.request.rows, plan.grid_columns)
                          : count_grid_position(index, plan.request.cols, plan.grid_rows);
    }
    return along_rows ? strip_seed(index, plan.grid_step, plan.grid_columns, row_remainder(plan))
                      : strip_seed(index, plan.grid_step, plan.grid_rows, col_remainder(plan));
}

// The first grid column (along_rows) or row whose seeds lie at or after
// `position` (the seed count along that axis when none): seeds increase
// with their index, so a search finds it.
int64_t first_seed_from(const ScenePlan& plan, bool along_rows, int64_t position) {
    int64_t lo = 0, hi = along_rows ? plan.grid_columns : plan.grid_rows;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (grid_position(plan, along_rows, mid) < position) lo = mid + 1; else hi = mid;
    }
    return lo;
}

// ---------------------------------------------------------------------------
// The reach of the clustering, and the halo and the drift check built on it.
//
// Pixels and grid pixels have whole coordinates; "distance" is the larger of
// the row and the column distance. Seed k's window in an iteration holds the
// x with trunc(sx - S) <= x < trunc(sx + S) (clipped to the scene), so
// |x - sx| < S + 1 (and the same in y). Let drift_t bound the distance of
// every seed after iteration t from its grid pixel g (drift_0 = 0). A pixel
// that seed k claims in iteration t then has |x - g| < S + 1 + drift_{t-1},
// so |x - g| <= S + drift_{t-1} for whole drift bounds. A seed's position
// after iteration t is the mean of the pixels carrying its label, each
// claimed by it in some iteration i <= t (an unclaimed pixel keeps its older
// label; a seed without pixels keeps its place), so those pixels and the
// mean lie within S + drift_{t-1} of g: drift_t <= t * S always, and
// D_t = min(D, t * S) under the cap D.
//
// With R_t = S + D_{t-1}, take the distance d of a grid pixel or pixel to
// the core, the halo h, and margins a_t (labels) and b_t (seeds): the
// labels after iteration t are to be exact where d <= h - a_t, the seeds
// after t where d <= h - b_t (the core's cone after t), and the check after
// t asks every seed of that cone to lie within D_t of its grid pixel.
//
// Seeds: a seed's state after t is the mean of the pixels carrying its
// label, all within S + D_{t-1} = R_t of g while it kept its cap, so it is
// exact where the labels after t are exact R_t further out: b_t = a_t + R_t.
//
// Labels: a pixel's label after t is its label after t - 1 or the choice
// among the seeds that reach it in iteration t. Every seed of the cone after
// t - 1 is exact and (the check passed) within D_{t-1}: it reaches R_t. A
// seed outside that cone was not checked after t - 1; if it lies in the cone
// after t - 2, it kept D_{t-2} up to then, so after t - 1 it lies within S +
// D_{t-2} of g (its mean moves at most S past the pixels it held), and in
// iteration t it reaches at most 2 S + D_{t-2} from g. So the labels are
// exact where d <= h - a_t with
//     a_t = b_{t-1} + R'_t,  R'_1 = S,  R'_t = 2 S + D_{t-2} (t >= 2),
// (R'_t >= R_t, as D_{t-1} <= D_{t-2} + S), b_0 = 0 (every seed starts on
// its grid pixel, every label at -1). A seed outside the cone after t - 2
// as well reaches even less far into the labels' region: by induction on t,
// each pixel such a seed has ever claimed lies further from g than the
// region's edge by at least the S its mean can add in one iteration, since
// a_t - a_{t-1} > S; so no seed the window cannot check ever reaches a pixel
// the core depends on. The first seed to pass its cap is thus one of a cone,
// computed exactly, and seen by the check; a check that passes after every
// iteration proves the outputs exact, and assumes nothing of the seeds
// outside the window.
//
// The core (d = 0) wants its labels after the last iteration (a_10 <= h)
// and its seeds (b_10 <= h): h = b_10 = R'_1 + R_1 + ... + R'_10 + R_10
//                        = 29 S + 2 (D_1 + ... + D_8) + D_9,
// 29 S + 17 D for D <= S (the labels alone would need a_10 = 28 S + 16 D).
// A window that holds the core and h more pixels wherever the scene goes on
// holds every pixel and grid seed with d <= h. A window short of h is never
// taken as exact; a cap of 9 S or more is the hard bound itself (drift_t <=
// t S), so its check cannot fail.
//
// Nothing here asks how the grid pixels are spaced: only that every seed
// starts on its grid pixel and that S is the window's half-side. The count
// grid (seed_grid.h) gives its seeds the middle pixels of its cells and its
// own S, and the argument holds for it with that S as it stands.
// ---------------------------------------------------------------------------

// D_j: the drift bound after iteration j under cap D.
int64_t drift_bound(int64_t S, int64_t D, int32_t j) {
    const int64_t hard = static_cast<int64_t>(j) * S;
    return D < hard ? D : hard;
}

// The margins a_t (labels) and b_t (seeds) of the argument above, t = 0 .. 10.
void reach_margins(int64_t S, int64_t D, int64_t* a, int64_t* b) {
    a[0] = 0;
    b[0] = 0;
    for (int32_t t = 1; t <= cluster_iterations; ++t) {
        const int64_t R = S + drift_bound(S, D, t - 1);
        const int64_t unchecked_reach = t == 1 ? S : 2 * S + drift_bound(S, D, t - 2);
        a[t] = b[t - 1] + unchecked_reach;
        b[t] = a[t] + R;
    }
}

// Distance of the interval lo .. hi - 1 (whole coordinates) from core0 ..
// core1 - 1 along one axis: 0 when they meet.
int64_t axis_gap(int64_t lo, int64_t hi, int64_t core0, int64_t core1) {
    if (hi <= core0) return core0 - (hi - 1);
    if (lo >= core1) return lo - (core1 - 1);
    return 0;
}

// What the check between two iterations reads: the window's seeds (local
// index j, grid pixel (gx[j], gy[j]), positions in the problem) and the
// core, with the margins of the cap.
struct DriftCheck {
    const ClusteringProblem* problem;
    const int64_t* gx;
    const int64_t* gy;
    int64_t core_x0, core_x1, core_y0, core_y1;
    int64_t S, D, h;
    int64_t a[cluster_iterations + 1];
    int64_t b[cluster_iterations + 1];
    int32_t done;  // iterations finished
    bool ok;
    double largest_drift;
    int32_t failed_iteration;
    bool (*interrupted)(void* context);
    void* interrupt_context;
};

// The check after iteration t (positions after t): true when it holds.
bool check_after(DriftCheck& c, int32_t t) {
    const ClusteringProblem& p = *c.problem;
    const double cap = static_cast<double>(drift_bound(c.S, c.D, t));
    const int64_t seed_reach = c.h - c.b[t];
    bool ok = true;
    for (int32_t j = 0; j < p.n; ++j) {
        const int64_t d = std::max(axis_gap(c.gx[j], c.gx[j] + 1, c.core_x0, c.core_x1),
                                   axis_gap(c.gy[j], c.gy[j] + 1, c.core_y0, c.core_y1));
        if (d <= seed_reach) {
            const double drift = std::max(std::fabs(p.seed_x[j] - static_cast<double>(c.gx[j])),
                                          std::fabs(p.seed_y[j] - static_cast<double>(c.gy[j])));
            if (drift > c.largest_drift) c.largest_drift = drift;
            if (!(drift <= cap)) ok = false;
        }
    }
    return ok;
}

// Between two iterations, on the calling thread: the check of the
// iteration just finished (a failure stops the loop: its outputs are of no
// use), then the caller's interrupt.
bool check_between_iterations(void* context) {
    DriftCheck& c = *static_cast<DriftCheck*>(context);
    c.done += 1;
    if (c.ok && !check_after(c, c.done)) {
        c.ok = false;
        c.failed_iteration = c.done;
        return true;
    }
    return c.interrupted != nullptr && c.interrupted(c.interrupt_context);
}

const char* plan_error(const ScenePlanRequest& r) {
    if (r.rows < 0 || r.cols < 0 || r.rows > largest_32 || r.cols > largest_32) {
        return "The scene's rows and cols must be 0 to 2147483647.";
    }
    if (r.rows > 0 && r.cols > (int64_t(1) << 52) / r.rows) return "The scene holds more than 2^52 pixels.";
    if (r.bands < 0) return "The band count must not be negative.";
    if (r.count < 1 || r.count > largest_32) return "The count must be 1 to 2147483647.";
    if (find_distance_kind(r.kind) == nullptr) return "The distance kind is not one of the engine's kinds.";
    if (!r.default_weight && !(r.weight >= 0.0 && r.weight <= 1.0)) return "The spatial weight must be 0 to 1.";
    if (!(r.largest >= 0.0 && r.largest < std::numeric_limits<double>::infinity())) {
        return "The largest magnitude must be finite and not negative.";
    }
    if (r.inside < 0 || r.inside > r.rows * r.cols) return "The pixels inside must be 0 to rows * cols.";
    return nullptr;
}

}  // namespace

// The descriptor rules of a window or part: shape, class, strides, data,
// and the reach of the cube and the mask within their lengths (the reasons
// of these written to text).
const char* cube_descriptor_error(const Cube& cube, const PixelMask& mask, char* text, size_t size) {
    if (cube.rows < 0 || cube.cols < 0 || cube.bands < 0) return "Rows, cols and bands must not be negative.";
    if (static_cast<int64_t>(cube.rows) * cube.cols > largest_32 / (cube.bands > 0 ? cube.bands : 1)) {
        return "The window holds more than 2147483647 values.";
    }
    if (cube.type < element_double || cube.type > element_logical || cube.row_stride < 0 || cube.col_stride < 0 ||
        cube.band_stride < 0 || (cube.data == nullptr && static_cast<int64_t>(cube.rows) * cube.cols * cube.bands > 0)) {
        return "The window's descriptor is not one the engine reads.";
    }
    if (mask.row_stride < 0 || mask.col_stride < 0) return "The mask's strides must not be negative.";
    if (const char* error = cube_reach_error(cube, text, size)) return error;
    return mask_reach_error(mask, cube.rows, cube.cols, text, size);
}

// The engine's mask of a window or part (1 inside, in its pixel order), the
// no-data pixels cleared as segment_cube clears them, and the source that
// reads it.
uint8_t* window_mask(const Cube& cube, const PixelMask& given, bool has_nodata, double nodata, int32_t threads,
                     Workspace& workspace, CubeSource& source) {
    const int32_t W = cube.rows, H = cube.cols;
    uint8_t* mask = workspace.array<uint8_t>(static_cast<int64_t>(W) * H);
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            const bool in = given.data == nullptr || given.data[x * given.row_stride + y * given.col_stride] != 0;
            mask[y * W + x] = in ? 1 : 0;
        }
    }
    source = cube_source_of(cube);
    if (has_nodata) clear_nodata_pixels(source, nodata_for_cube(cube.type, nodata), mask, threads);
    source.mask = mask;
    return mask;
}

Status scan_part(const Cube& part, const PixelMask& mask, bool has_nodata, double nodata, int32_t threads,
                 Workspace& workspace, PartScan& result) {
    result = PartScan();
    char reason[sizeof result.message];
    if (const char* error = cube_descriptor_error(part, mask, reason, sizeof reason)) {
        return fail(result.status, result.message, status_invalid_argument, error);
    }
    if (threads < 0) {
        return fail(result.status, result.message, status_invalid_argument, "The thread count must not be negative.");
    }
    const EngineFloatingPoint state;
    CubeSource source;
    const uint8_t* engine_mask = window_mask(part, mask, has_nodata, nodata, threads, workspace, source);
    for (int64_t p = 0; p < static_cast<int64_t>(part.rows) * part.cols; ++p) result.inside += engine_mask[p];
    const CubeScan scan = scan_cube(source, threads);
    result.finite = scan.finite;
    result.largest = scan.largest;
    return status_ok;
}

Status plan_scene(const ScenePlanRequest& request, ScenePlan& plan) {
    plan = ScenePlan();
    plan.request = request;
    if (const char* error = plan_error(request)) {
        return fail(plan.status, plan.message, status_invalid_argument, error);
    }
    const DistanceKindInfo& kind = *find_distance_kind(request.kind);
    plan.weight = request.default_weight ? default_spatial_weight(kind, request.bands) : request.weight;
    CubeScan scan;
    scan.largest = request.largest;
    if (distance_sums_overflow(scan, request.bands, request.normalize)) {
        return fail(plan.status, plan.message, status_range,
                    "With normalisation off the values are too large for the distance sums.");
    }
    if (angle_products_underflow(scan, request.normalize, kind.needs_norms)) {
        std::snprintf(plan.message, sizeof plan.message,
                      "With normalisation off the values are too small for distance %s (largest magnitude %.6g): "
                      "the square of every value rounds to 0, so no angle is defined; turn normalisation on, or "
                      "scale the values up.",
                      kind.name, request.largest);
        plan.status = status_underflow;
        return plan.status;
    }
    const CubePreparation preparation =
        plan_preparation(scan, request.normalize, request.floor_low_values && kind.floors_low_values);
    plan.scale = preparation.scale;
    plan.apply_floor = preparation.apply_floor;
    plan.floor_value = preparation.floor_value;
    plan.count_used = request.inside > 0 && request.count > request.inside ? request.inside : request.count;
    if (request.count_grid) {
        // The count grid of the whole scene (seed_grid.h), in 64 bits.
        const CountGrid grid = count_grid(request.inside, plan.count_used, request.rows, request.cols);
        if (grid.S > largest_32) {
            return fail(plan.status, plan.message, status_invalid_argument, "The grid step is too large.");
        }
        plan.grid_step = static_cast<int32_t>(grid.S);
        plan.grid_columns = grid.columns;
        plan.grid_rows = grid.rows;
        plan.fallback = plan.grid_columns == 0;
        plan.status = status_ok;
        return status_ok;
    }
    // The grid step follows from the pixels inside, over the whole scene.
    const int64_t S = grid_step_of(request.inside, plan.count_used);
    if (S > largest_32) return fail(plan.status, plan.message, status_invalid_argument, "The grid step is too large.");
    plan.grid_step = static_cast<int32_t>(S);
    if (S >= 1) {
        int64_t columns = 0, rows = 0, rest = 0;
        strips_of(request.rows, S, columns, rest);
        strips_of(request.cols, S, rows, rest);
        if (columns > 0 && rows > 0) {
            plan.grid_columns = columns;
            plan.grid_rows = rows;
        }
    }
    plan.fallback = plan.grid_columns == 0;
    plan.status = status_ok;
    return status_ok;
}

int64_t grid_row_of(const ScenePlan& plan, int64_t j) { return grid_position(plan, true, j); }

int64_t grid_col_of(const ScenePlan& plan, int64_t i) { return grid_position(plan, false, i); }

int64_t tile_halo(int32_t grid_step, int32_t drift_cap) {
    if (grid_step < 1 || drift_cap < 0) return -1;
    int64_t a[cluster_iterations + 1], b[cluster_iterations + 1];
    reach_margins(grid_step, drift_cap, a, b);
    return b[cluster_iterations] > largest_32 ? -1 : b[cluster_iterations];
}

namespace {

// What is wrong with a window's request for the plan, nullptr when nothing
// is: the plan one plan_scene made and placing seeds, the window a sound
// cube of the scene's bands inside the scene, the core a non-empty part of
// it, a cap and threads not negative, a halo of 32 bits and a target.
const char* window_error(const WindowRequest& request, const ScenePlan& plan, const ClusterTarget& cluster,
                         char* text, size_t size) {
    const Cube& cube = request.window;
    const ScenePlanRequest& scene = plan.request;
    if (plan.status != status_ok || plan_error(scene) != nullptr) return "The plan is not one plan_scene made.";
    if (plan.fallback) return "The plan places no seed: the scene is one superpixel.";
    if (const char* error = cube_descriptor_error(cube, request.mask, text, size)) return error;
    if (cube.bands != scene.bands) return "The window's bands must be the scene's.";
    const int64_t x0 = request.origin_row, y0 = request.origin_col;
    const int32_t W = cube.rows, H = cube.cols;
    if (x0 < 0 || y0 < 0 || x0 + W > scene.rows || y0 + H > scene.cols) return "The window must lie inside the scene.";
    if (!(x0 <= request.core_row0 && request.core_row0 < request.core_row1 && request.core_row1 <= x0 + W &&
          y0 <= request.core_col0 && request.core_col0 < request.core_col1 && request.core_col1 <= y0 + H)) {
        return "The core must be a non-empty part of the window.";
    }
    if (request.drift_cap < 0 || request.threads < 0) return "The drift cap and the threads must not be negative.";
    if (tile_halo(plan.grid_step, request.drift_cap) < 0) return "The halo for the drift cap is too large.";
    if (cluster.data == nullptr || cluster.row_stride < 0 || cluster.col_stride < 0) {
        return "The cluster target needs data and strides that are not negative.";
    }
    const int64_t cluster_reach = element_reach(request.core_row1 - request.core_row0,
                                                request.core_col1 - request.core_col0, 1, cluster.row_stride,
                                                cluster.col_stride, 0);
    return reach_error("The cluster target", cluster_reach, cluster.length, text, size);
}

}  // namespace

// The grid seeds on the W x H window at (x0, y0) of the plan's scene, read
// from its values inside its mask (the dense doubles image, or the reader
// when not null).
WindowSeeds window_seeds(const ScenePlan& plan, int64_t x0, int64_t y0, int32_t W, int32_t H, int32_t B,
                         const uint8_t* mask, const double* image, const PixelReader* reader,
                         Workspace& workspace) {
    const int64_t first_j = first_seed_from(plan, true, x0);
    const int64_t end_j = first_seed_from(plan, true, x0 + W);
    const int64_t first_i = first_seed_from(plan, false, y0);
    const int64_t end_i = first_seed_from(plan, false, y0 + H);
    const int64_t most = (end_j - first_j) * (end_i - first_i);
    WindowSeeds seeds;
    seeds.grid_number = workspace.array<int64_t>(most);
    seeds.gx = workspace.array<int64_t>(most);
    seeds.gy = workspace.array<int64_t>(most);
    seeds.seed_x = workspace.array<double>(most);
    seeds.seed_y = workspace.array<double>(most);
    seeds.seed_spectra = workspace.array<double>(most * B);
    int32_t n = 0;
    for (int64_t i = first_i; i < end_i; ++i) {
        const int64_t y = grid_col_of(plan, i);
        for (int64_t j = first_j; j < end_j; ++j) {
            const int64_t x = grid_row_of(plan, j);
            const int64_t p = (y - y0) * W + (x - x0);
            if (mask[p] == 0) continue;
            seeds.grid_number[n] = i * plan.grid_columns + j;
            seeds.gx[n] = x;
            seeds.gy[n] = y;
            seeds.seed_x[n] = static_cast<double>(x);
            seeds.seed_y[n] = static_cast<double>(y);
            double* spectrum = seeds.seed_spectra + static_cast<int64_t>(n) * B;
            if (reader != nullptr) {
                reader->read(*reader, static_cast<int32_t>(y - y0), static_cast<int32_t>(x - x0),
                             static_cast<int32_t>(x - x0 + 1), spectrum);
            } else {
                for (int32_t band = 0; band < B; ++band) spectrum[band] = image[p * B + band];
            }
            ++n;
        }
    }
    seeds.n = n;
    return seeds;
}

namespace {

// The drift check of the window's seeds against the request's core and cap,
// with halo h, before the first iteration.
void start_drift_check(const WindowRequest& request, const ClusteringProblem& problem, const WindowSeeds& seeds,
                       int64_t S, int64_t h, DriftCheck& check) {
    check.problem = &problem;
    check.gx = seeds.gx;
    check.gy = seeds.gy;
    check.core_x0 = request.core_row0;
    check.core_x1 = request.core_row1;
    check.core_y0 = request.core_col0;
    check.core_y1 = request.core_col1;
    check.S = S;
    check.D = request.drift_cap;
    check.h = h;
    reach_margins(S, request.drift_cap, check.a, check.b);
    check.done = 0;
    check.ok = true;
    check.largest_drift = 0.0;
    check.failed_iteration = 0;
    check.interrupted = request.interrupted;
    check.interrupt_context = request.interrupt_context;
}

}  // namespace

// The window's values as the loop reads them, with the plan's scale and
// floor. Every class a level's reader takes (double too: the reader divides
// and floors as the converting copy does) is read in place when its bands
// lie next to each other, else from one copy in its own class in the
// engine's pixel order; the dense doubles are used as they are when nothing
// changes them, and the other classes get the converting copy. The reader
// is the call's level's (or the fused-quotient one), as segment_cube picks
// it; every one gives the converting copy's doubles (OwnTypeReading).
WindowValues window_values(const CubeSource& source, const ScenePlan& plan, SimdLevel level, int32_t threads,
                           Workspace& workspace) {
    WindowValues values;
    const int32_t W = source.W, H = source.H, B = source.B;
    const int64_t N = static_cast<int64_t>(W) * H;
    const bool bands_together = B <= 1 || source.band_stride == 1;
    const bool unchanged = plan.scale == 1.0 && !plan.apply_floor;
    if (source.type == element_double && unchanged && bands_together && (W <= 1 || source.x_stride == B) &&
        (H <= 1 || source.y_stride == static_cast<int64_t>(W) * B)) {
        values.image = static_cast<const double*>(source.data);
        return values;
    }
    if (read_type_index(source.type) < 0 || B == 0) {
        double* image = workspace.array<double>(N * B);
        write_engine_cube(source, plan.scale, plan.apply_floor, plan.floor_value, image, threads);
        values.image = image;
        return values;
    }
    const CubePreparation preparation{plan.scale, plan.apply_floor, plan.floor_value};
    values.reader = own_type_reader(source, preparation, level, threads, workspace);
    values.through_reader = true;
    return values;
}

namespace {

// A window as its calls read it: the mask in the engine's order (1 inside),
// the call's vector level, chosen once, and the values as the whole-scene
// call holds them, divided by the scale and floored value by value (read
// where they lie in their own type, else, for classes no reader reads, one
// converting copy). Filled in place: the reader points into source.
struct WindowRead {
    CubeSource source;
    const uint8_t* mask = nullptr;
    SimdLevel level = simd_portable;
    WindowValues values;
};

// Reads the request's window into read; fails (status and message set)
// when the window holds NaN or Inf or a value above the plan's largest.
Status read_window(const WindowRequest& request, const ScenePlan& plan, Workspace& workspace, WindowRead& read,
                   Status& status, char* message) {
    read.mask = window_mask(request.window, request.mask, request.has_nodata, request.nodata, request.threads,
                            workspace, read.source);
    const CubeScan scan = scan_cube(read.source, request.threads);
    if (!scan.finite) {
        return fail(status, message, status_not_finite, "The window must hold finite values only (it has NaN or Inf).");
    }
    if (scan.largest > plan.request.largest) {
        return fail(status, message, status_invalid_argument,
                    "The window holds a value of larger magnitude than the plan's largest.");
    }
    read.level = call_simd_level(plan.request.kind, simd_best);
    read.values = window_values(read.source, plan, read.level, request.threads, workspace);
    return status_ok;
}

bool in_core(const WindowRequest& request, int64_t x, int64_t y) {
    return x >= request.core_row0 && x < request.core_row1 && y >= request.core_col0 && y < request.core_col1;
}

// The core's labels as grid numbers (-1 for a pixel never claimed) into the
// target, and the seeds whose grid pixel lies in the core, with their final
// positions, into the result.
void take_core(const WindowRequest& request, const int32_t* labels, const WindowSeeds& seeds,
               const ClusterTarget& cluster, Workspace& workspace, WindowSegmentation& result) {
    const int64_t x0 = request.origin_row, y0 = request.origin_col;
    const int32_t W = request.window.rows;
    for (int64_t y = request.core_col0; y < request.core_col1; ++y) {
        for (int64_t x = request.core_row0; x < request.core_row1; ++x) {
            const int32_t l = labels[(y - y0) * W + (x - x0)];
            cluster.data[(x - request.core_row0) * cluster.row_stride + (y - request.core_col0) * cluster.col_stride] =
                l < 0 ? -1 : seeds.grid_number[l];
        }
    }
    int64_t owned = 0;
    for (int32_t k = 0; k < seeds.n; ++k) owned += in_core(request, seeds.gx[k], seeds.gy[k]);
    int64_t* owned_seeds = workspace.array<int64_t>(owned);
    double* owned_rows = workspace.array<double>(owned);
    double* owned_cols = workspace.array<double>(owned);
    int64_t o = 0;
    for (int32_t k = 0; k < seeds.n; ++k) {
        if (in_core(request, seeds.gx[k], seeds.gy[k])) {
            owned_seeds[o] = seeds.grid_number[k];
            owned_rows[o] = seeds.seed_x[k];
            owned_cols[o] = seeds.seed_y[k];
            ++o;
        }
    }
    result.owned_count = owned;
    result.owned_seeds = owned_seeds;
    result.owned_rows = owned_rows;
    result.owned_cols = owned_cols;
}

}  // namespace

Status segment_window(const WindowRequest& request, const ScenePlan& plan, const ClusterTarget& cluster,
                      Workspace& workspace, WindowSegmentation& result) {
    result = WindowSegmentation();
    Status& status = result.status;
    char* message = result.message;
    char reason[sizeof result.message];
    if (const char* error = window_error(request, plan, cluster, reason, sizeof reason)) {
        return fail(status, message, status_invalid_argument, error);
    }
    const Cube& cube = request.window;
    const ScenePlanRequest& scene = plan.request;
    const int64_t x0 = request.origin_row, y0 = request.origin_col;
    const int32_t W = cube.rows, H = cube.cols, B = cube.bands;
    const int64_t h = tile_halo(plan.grid_step, request.drift_cap);
    const EngineFloatingPoint state;

    const int64_t N = static_cast<int64_t>(W) * H;
    WindowRead read;
    if (read_window(request, plan, workspace, read, status, message) != status_ok) return status;
    const uint8_t* mask = read.mask;
    const SimdLevel level = read.level;
    const WindowValues& values = read.values;
    const PixelReader* reader = values.through_reader ? &values.reader : nullptr;

    const WindowSeeds seeds = window_seeds(plan, x0, y0, W, H, B, mask, values.image, reader, workspace);
    result.window_seeds = seeds.n;

    int32_t* labels = workspace.array<int32_t>(N);
    for (int64_t p = 0; p < N; ++p) labels[p] = unassigned_label;
    ClusteringProblem problem;
    problem.image = values.image;
    problem.reader = reader;
    problem.seed_spectra = seeds.seed_spectra;
    problem.B = B;
    problem.seed_x = seeds.seed_x;
    problem.seed_y = seeds.seed_y;
    problem.W = W;
    problem.H = H;
    problem.n = seeds.n;
    problem.labels = labels;
    problem.S = plan.grid_step;
    problem.m = plan.weight;
    problem.distance_kind = scene.kind;
    problem.mask = mask;
    problem.x0 = x0;
    problem.y0 = y0;

    DriftCheck check;
    start_drift_check(request, problem, seeds, plan.grid_step, h, check);
    // The window holds the halo wherever the scene goes on past the core.
    result.window_short = (x0 > 0 && request.core_row0 - x0 < h) || (y0 > 0 && request.core_col0 - y0 < h) ||
                          (x0 + W < scene.rows && x0 + W - request.core_row1 < h) ||
                          (y0 + H < scene.cols && y0 + H - request.core_col1 < h);

    EngineOptions options;
    options.threads = request.threads;
    options.simd_level = level;
    options.interrupted = check_between_iterations;
    options.interrupt_context = &check;
    const bool completed = cluster_pixels(problem, options, workspace.allocator());
    if (!completed && check.ok) return fail(status, message, status_interrupted, "The segmentation was interrupted.");
    result.drift_ok = check.ok && !result.window_short;
    result.largest_drift = check.largest_drift;
    result.failed_iteration = check.failed_iteration;

    take_core(request, labels, seeds, cluster, workspace, result);
    status = status_ok;
    return status_ok;
}

static_assert(weight_bins == weight_histogram_bins, "the public histogram is the engine's");

Status count_window_distances(const WindowRequest& request, const ScenePlan& plan, int64_t* counts,
                              Workspace& workspace, char* message) {
    Status status = status_ok;
    const Cube& cube = request.window;
    char reason[320];
    if (plan.status != status_ok || plan_error(plan.request) != nullptr) {
        return fail(status, message, status_invalid_argument, "The plan is not one plan_scene made.");
    }
    if (const char* error = cube_descriptor_error(cube, request.mask, reason, sizeof reason)) {
        return fail(status, message, status_invalid_argument, error);
    }
    const ScenePlanRequest& scene = plan.request;
    const int64_t x0 = request.origin_row, y0 = request.origin_col;
    const int32_t W = cube.rows, H = cube.cols;
    if (cube.bands != scene.bands) return fail(status, message, status_invalid_argument, "The window's bands must be the scene's.");
    if (x0 < 0 || y0 < 0 || x0 + W > scene.rows || y0 + H > scene.cols) {
        return fail(status, message, status_invalid_argument, "The window must lie inside the scene.");
    }
    if (!(x0 <= request.core_row0 && request.core_row0 < request.core_row1 && request.core_row1 <= x0 + W &&
          y0 <= request.core_col0 && request.core_col0 < request.core_col1 && request.core_col1 <= y0 + H)) {
        return fail(status, message, status_invalid_argument, "The core must be a non-empty part of the window.");
    }
    if (x0 + W < std::min(request.core_row1 + 1, scene.rows) || y0 + H < std::min(request.core_col1 + 1, scene.cols)) {
        return fail(status, message, status_invalid_argument,
                    "The window must reach one pixel past the core where the scene goes on.");
    }
    if (request.threads < 0) {
        return fail(status, message, status_invalid_argument, "The thread count must not be negative.");
    }
    const EngineFloatingPoint state;
    WindowRead read;
    if (read_window(request, plan, workspace, read, status, message) != status_ok) return status;
    const uint8_t* mask = read.mask;
    const WindowValues& values = read.values;
    const PixelReader* reader = values.through_reader ? &values.reader : nullptr;
    double* room = workspace.array<double>(3 * static_cast<int64_t>(cube.bands));
    add_neighbour_distances(*find_distance_kind(scene.kind), reader, values.image, W, H, cube.bands, mask, x0, y0,
                            static_cast<int32_t>(request.core_row0 - x0), static_cast<int32_t>(request.core_row1 - x0),
                            static_cast<int32_t>(request.core_col0 - y0), static_cast<int32_t>(request.core_col1 - y0),
                            room, counts);
    message[0] = '\0';
    return status_ok;
}

double fitted_weight_of(const ScenePlan& plan, const int64_t* counts) {
    return fitted_spatial_weight(*find_distance_kind(plan.request.kind), plan.request.bands, counts);
}

}  // namespace tavlin
