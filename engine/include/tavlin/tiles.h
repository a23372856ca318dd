// A scene larger than one call, segmented window by window with the bits of
// one segment_cube call over the whole scene: the scene's plan (the values
// such a call derives from the whole scene before its loop starts), the halo
// a window needs around its core, and the clustering of one window. The
// connectivity pass and the merge of the windows' results are the caller's.
//
// Axes as segment_cube's: a scene of rows x cols pixels, x along its rows
// (the fast axis of the engine's pixel order, p = col * rows + row), y
// across its columns.
#ifndef TAVLIN_PUBLIC_TILES_H
#define TAVLIN_PUBLIC_TILES_H

#include <cstdint>

#include "cube.h"
#include "segment.h"
#include "workspace.h"

namespace tavlin {

// What the plan of a scene starts from: the scene's size and the call's
// options, with what a scan of the whole scene found (the largest magnitude
// of the values inside the mask, and the pixels inside it).
struct ScenePlanRequest {
    int64_t rows = 0;
    int64_t cols = 0;
    int32_t bands = 0;
    int64_t count = 0;             // superpixels wanted, 1 .. 2147483647
    int32_t kind = 1;
    bool default_weight = true;    // the kind's default weight for the band count
    double weight = 0.0;           // else this one, 0 .. 1
    bool normalize = true;
    bool floor_low_values = true;  // as segment_cube's option (only the kinds that take a floor floor)
    double largest = 0.0;          // the largest magnitude inside the mask, finite, 0 or more
    int64_t inside = 0;            // pixels inside the mask, 0 .. rows * cols
    bool count_grid = false;       // segment_cube's option: the count grid, else the step grid
};

// What the scan of one part of the scene finds, by segment_cube's rules:
// the mask (null data: every pixel inside) with the pixels whose every band
// equals the no-data value cleared, then over the pixels inside whether
// every value is finite, the largest magnitude and their number. The parts
// of a partition of the scene give the whole scene's: all finite, the
// largest of the largest, the sum of the insides.
struct PartScan {
    Status status = status_ok;
    char message[320] = {0};
    bool finite = true;
    double largest = 0.0;
    int64_t inside = 0;
};

// Scans the part (its origin and scene size are not read); returns
// result.status (status_invalid_argument for a descriptor the engine cannot
// read; NaN or Inf inside is reported in result.finite, not as an error).
Status scan_part(const Cube& part, const PixelMask& mask, bool has_nodata, double nodata, int32_t threads,
                 Workspace& workspace, PartScan& result);

// The values a whole-scene call would use. The grid seeds are those of the
// whole scene before the seeds on masked pixels are dropped, numbered row of
// seeds by row of seeds (seed (i, j) is number i * grid_columns + j, at the
// scene's pixel (row grid_row_of(j), col grid_col_of(i))).
struct ScenePlan {
    Status status = status_ok;
    char message[320] = {0};
    ScenePlanRequest request;
    int32_t grid_step = 0;      // S
    int64_t count_used = 0;     // the count lowered to the pixels inside
    double weight = 0.0;        // the spatial weight used
    double scale = 1.0;         // the values are divided by it
    bool apply_floor = false;   // values below floor_value are raised to it
    double floor_value = 0.0;
    int64_t grid_columns = 0;   // seeds along the scene's rows (x)
    int64_t grid_rows = 0;      // seeds across its columns (y)
    bool fallback = false;      // the grid places no seed: the one-superpixel outputs
};

// The plan of a scene; returns plan.status: status_invalid_argument for a
// request out of range, status_range when with normalize off the values are
// too large for the distance sums, status_underflow when too small for the
// spectral angle (as segment_cube refuses them).
Status plan_scene(const ScenePlanRequest& request, ScenePlan& plan);

// The scene row (x) of the grid seeds of column j of the grid, and the scene
// column (y) of those of row i: the grid of the whole scene, in 64 bits.
// Assume 0 <= j < grid_columns, 0 <= i < grid_rows.
int64_t grid_row_of(const ScenePlan& plan, int64_t j);
int64_t grid_col_of(const ScenePlan& plan, int64_t i);

// The halo, in pixels, a window needs on each side of its core where the
// scene goes on, so that the core's labels and the seeds whose grid pixel
// lies in the core come out exact, while no seed the core depends on moves
// more than drift_cap pixels (in rows or in columns) from its grid pixel.
// Assumes grid_step >= 1 and drift_cap >= 0; the argument is beside its
// formula (tiles.cpp). Gives -1 when the halo would not fit in 32 bits.
int64_t tile_halo(int32_t grid_step, int32_t drift_cap);

// A window of the scene and the core it is run for. The window's pixels
// are window.rows x window.cols from the scene's pixel (origin_row,
// origin_col) (the cube's own origin and scene size are not read: the
// window's are these), in any layout and class segment_cube reads; the
// mask (null data: every pixel inside) covers the window as segment_cube's
// does and must be the scene's mask there, no-data pixels included. The
// core, rows core_row0 .. core_row1 - 1 and cols core_col0 .. core_col1 -
// 1 of the scene, lies inside the window.
struct WindowRequest {
    Cube window;
    PixelMask mask;
    int64_t origin_row = 0;
    int64_t origin_col = 0;
    int64_t core_row0 = 0;
    int64_t core_row1 = 0;
    int64_t core_col0 = 0;
    int64_t core_col1 = 0;
    bool has_nodata = false;  // pixels whose every band equals nodata are outside too (segment_cube's rule)
    double nodata = 0.0;
    int32_t drift_cap = 0;  // D, pixels
    int32_t threads = 0;    // 0: the engine chooses
    // Asked between two iterations on the calling thread: true stops the call.
    bool (*interrupted)(void* context) = nullptr;
    void* interrupt_context = nullptr;
};

// Where the core's cluster labels go: the grid number of the seed holding
// the pixel (see ScenePlan), -1 for a pixel never claimed or outside the
// mask; core pixel (row, col) (scene coordinates) at (row - core_row0) *
// row_stride + (col - core_col0) * col_stride elements from data, within
// the length elements of the buffer at data.
struct ClusterTarget {
    int64_t* data = nullptr;
    int64_t row_stride = 0;
    int64_t col_stride = 0;
    int64_t length = 0;
};

// What a window gives besides the labels. The arrays live in the workspace.
struct WindowSegmentation {
    Status status = status_ok;
    char message[320] = {0};
    // The seeds whose grid pixel lies in the core and inside the mask, in
    // grid order: their grid numbers and final scene positions.
    int64_t owned_count = 0;
    const int64_t* owned_seeds = nullptr;
    const double* owned_rows = nullptr;
    const double* owned_cols = nullptr;
    // Whether the core's outputs are exact: the window holds the core and
    // its halo, and no seed the core depends on moved more than the drift
    // cap (or reached the core's pixels from outside what the window
    // computes exactly). When false the outputs are not meaningful: rerun
    // with a larger cap (and the halo for it).
    bool drift_ok = false;
    bool window_short = false;      // the window lacks part of the halo for the cap
    double largest_drift = 0.0;     // the most a seed of the core's cone moved, rows or cols
    int32_t failed_iteration = 0;   // the first iteration (1 .. 9) after which the check failed; 0: none
    int64_t window_seeds = 0;       // grid seeds inside the window and the mask
};

// Clusters the window with the plan's values (scaled and floored as the
// whole-scene call scales them; read where they lie in the window's own
// class when its bands lie next to each other, from one copy in its class
// when they do not, and from one double copy for int64, uint64 and
// logical windows) and writes the core's cluster labels to
// `cluster`; returns result.status (status_not_finite for NaN or Inf inside
// the mask, status_interrupted, status_invalid_argument). The window must
// hold at most 2147483647 values. The plan must have come from plan_scene
// for this scene, and not be a fallback plan.
Status segment_window(const WindowRequest& request, const ScenePlan& plan, const ClusterTarget& cluster,
                      Workspace& workspace, WindowSegmentation& result);

// The scene-fitted weight of a tiled call (segment_cube's fitted_weight):
// its histogram has this many bins; a window's counts are those of the pairs
// that start in its core, so the cores of a partition give the scene's by
// addition, in any order.
constexpr int32_t weight_bins = 128 * 256;

// Adds to counts (weight_bins entries) the window's pairs that start in its
// core, on the plan's values (its scale and floor; the plan's weight is not
// used). The window must reach one pixel past the core on each axis where
// the scene goes on. Returns status (status_not_finite for NaN or Inf inside
// the mask, status_invalid_argument), the message in message (320 chars).
Status count_window_distances(const WindowRequest& request, const ScenePlan& plan, int64_t* counts,
                              Workspace& workspace, char* message);

// The weight of a scene's counts for the plan's kind and bands: what
// segment_cube fits to the same scene.
double fitted_weight_of(const ScenePlan& plan, const int64_t* counts);

}  // namespace tavlin

#endif
