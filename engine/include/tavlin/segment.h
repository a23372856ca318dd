// The engine's segmentation of a host's cube, the whole pipeline in one
// call: the mask from the caller's mask and no-data value, the scan for
// finite values and the largest magnitude, the overflow check, the engine's
// copy (scaled and floored), the seed grid and the clustering loop, the
// connectivity pass, and the outputs a front end returns, labels written
// where the host wants them. Hosts convert their arrays, errors and names;
// everything else is here.
//
// Errors come back as a status and a message text in English that names no
// host's options; a host maps the status to its own identifiers and texts.
// Exceptions thrown by the allocator (std::bad_alloc, a host's own) pass
// through, the workspace releasing what the call took.
#ifndef TAVLIN_PUBLIC_SEGMENT_H
#define TAVLIN_PUBLIC_SEGMENT_H

#include <cstdint>

#include "cube.h"
#include "kinds.h"
#include "workspace.h"

namespace tavlin {

enum Status : int32_t {
    status_ok = 0,
    status_invalid_argument,  // an option or descriptor the engine cannot use
    status_not_supported,     // a valid request the engine does not compute yet
    status_not_finite,        // NaN or Inf in a pixel inside the mask
    status_range,             // with normalize off, the distance sums would overflow
    status_interrupted,       // the interrupt or the progress callback stopped the call
    status_memory,            // out of memory (the C interface only: here it is std::bad_alloc)
    status_underflow          // with normalize off, the values are too small for the spectral angle
};

enum Warning : int32_t {
    // A one-band cube with a kind other than the Euclidean distance: its
    // distances do not depend on the values, so the superpixels follow the
    // seed grid.
    warning_one_band = 1
};

// The most threads a call ever uses: a larger thread count is taken as it.
constexpr int32_t maximum_threads = 256;

// The number of clustering iterations of every call, the `total` the
// progress callback is given.
constexpr int32_t iteration_count = 10;

struct SegmentOptions {
    int64_t count = 0;            // superpixels wanted, 1 .. 2147483647
    int32_t kind = request_kind();  // a distance kind's number; 1 (kinds.h)
    bool default_weight = true;   // the kind's default spatial weight for the band count
    double weight = 0.0;          // else this one, 0 .. 1
    // With default_weight: the weight fitted to the scene (the median of the
    // kind's distance between 4-neighbouring pixels inside the mask, on the
    // values the loop reads, times the kind's factor; never below the kind's
    // default; the front ends' default; docs/front-end.md) in place of the
    // kind's default.
    bool fitted_weight = false;
    PixelMask mask;               // the cube's rows x cols; no data: every pixel is inside
    bool has_nodata = false;      // pixels whose every band equals nodata are outside
    double nodata = 0.0;          // as the caller gives it (NaN too); a single cube's is rounded to single
    bool normalize = true;        // divide by the largest magnitude inside the mask
    bool floor_low_values = true; // raise low values to the floor, for the kinds that take one
    bool connectivity = true;     // run the connectivity pass
    // The seed grid: false (the engine's default) a grid of whole step
    // round(sqrt(inside / count)); true the count grid, whose columns x rows
    // of seeds come nearest the count (the front ends' default; the rules
    // are in docs/front-end.md).
    bool count_grid = false;
    int32_t threads = 0;          // 0: the engine chooses
    // Asked on the calling thread while the cube is copied for the engine
    // (between blocks of the copy), before the first iteration and between
    // two iterations: true stops the call.
    bool (*interrupted)(void* context) = nullptr;
    void* interrupt_context = nullptr;
    // Told on the calling thread as each iteration finishes (done of total);
    // the last iteration once the labels are written. false stops the call.
    bool (*progress)(int32_t done, int32_t total, void* context) = nullptr;
    void* progress_context = nullptr;
    // Receives each warning, with its text, on the calling thread before the
    // segmentation runs.
    void (*warning)(Warning code, const char* text, void* context) = nullptr;
    void* warning_context = nullptr;
};

// What a call gives besides the labels.
struct Segmentation {
    Status status = status_ok;
    char message[320] = {0};   // the error's text; empty on success
    int32_t label_count = 0;   // L
    int32_t seed_count = 0;    // superpixels with a seed position (at most L)
    // L entries each in the workspace, 0-based (row, col) of each
    // superpixel's seed; NaN for the superpixels beyond the seed count.
    const double* seed_rows = nullptr;
    const double* seed_cols = nullptr;
    // The labels in the workspace when the label target had no data: rows x
    // cols int32, entry (row, col) at col * rows + row; else null.
    const int32_t* labels = nullptr;
    double weight = 0.0;       // the spatial weight used
    double scale = 1.0;        // the values were divided by it
    int64_t floored = 0;       // values raised to the floor
    int64_t inside = 0;        // pixels inside the mask
    int32_t count_used = 0;    // superpixels asked of the seed grid: count lowered to the pixels inside
    double largest = 0.0;      // the largest magnitude inside the mask (status_range reports it)
    int32_t vector_level = 0;  // the kernels' vector level the call ran (see vector_level_name)
};

// Segments the cube and writes its labels to `labels`; the seed arrays come
// from `workspace`. Returns result.status. When the seed grid places no seed
// (a count too small for the image's shorter side), the pixels inside make
// one superpixel with its seed at their centre.
Status segment_cube(const Cube& cube, const SegmentOptions& options, const LabelTarget& labels,
                    Workspace& workspace, Segmentation& result);

// The bare engine on values already in its own layout, as they are: rows x
// cols pixels of `bands` doubles, element (row, col, band) at
// (col * rows + row) * bands + band. No mask, no scan, no scaling, no
// fallback: a count above the pixels, or below 1, places no seed, and the
// weight is used as given. The options' mask, nodata, normalize and floor
// are not used. Returns result.status.
Status segment_prepared(const double* values, int32_t rows, int32_t cols, int32_t bands,
                        const SegmentOptions& options, const LabelTarget& labels, Workspace& workspace,
                        Segmentation& result);

// The engine's copy of a cube as segment_cube makes it, into `values`
// (rows x cols x bands doubles in segment_prepared's layout): checked for
// finite values, divided by the largest magnitude when normalize, low values
// raised to the floor when floor_low_values (as given: no kind is asked).
// Sets result.scale, result.floored and result.largest; returns
// result.status (status_not_finite for NaN or Inf).
Status prepare_values(const Cube& cube, bool normalize, bool floor_low_values, int32_t threads, double* values,
                      Segmentation& result);

// The vector level a call of this process runs before its kind's own
// ceiling (0 portable, 1 SSE2, 2 AVX2, 3 AVX-512: the widest the processor
// runs that passed the engine's check of the levels), and a level's name
// ("portable", "sse2", "avx2", "avx512"). Every level gives the same bits.
int32_t process_vector_level();
const char* vector_level_name(int32_t level);

// The status's fixed text ("out of memory", ...), for hosts and callers that
// show it without a call's own message.
const char* status_text(Status status);

}  // namespace tavlin

#endif
