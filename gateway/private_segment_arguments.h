// The segment operation of tavlin_private, the front end's compiled path: argument
// positions, the checks every input passes before anything is allocated, and
// the values read from them. Its errors carry the front end's identifiers
// and texts, so that a caller sees the same error from either side.
#ifndef TAVLIN_GATEWAY_PRIVATE_SEGMENT_ARGUMENTS_H
#define TAVLIN_GATEWAY_PRIVATE_SEGMENT_ARGUMENTS_H

#include <cstdint>

#include "mex.h"
#include "tavlin/cube.h"

enum SegmentInputPosition {
    segment_input_cube,
    segment_input_count_wanted,      // K
    segment_input_kind,
    segment_input_weight,            // [] for the kind's default
    segment_input_connectivity,
    segment_input_normalize,
    segment_input_floor,             // floor the divergence kinds' low values
    segment_input_threads,           // optional: 0 lets the engine choose
    segment_input_mask,              // optional: rows x cols logical, [] for none
    segment_input_nodata,            // optional: a real number (NaN too), [] for none
    segment_input_count_grid,        // optional: true for the count grid, false (default) the step grid
    segment_input_fitted_weight,     // optional: true fits the default weight to the scene (false: the kind's)
    segment_input_count
};

constexpr int segment_required_input_count = segment_input_threads;

enum SegmentOutputPosition {
    segment_output_labels,           // rows x cols double, 1 .. count (0: unclaimed)
    segment_output_label_count,      // double
    segment_output_seeds,            // count x 2 [row, column], 1-based
    segment_output_settings,         // 1 x 5 [spatial weight, scale, floored values, K of the grid, vector level]
    segment_output_level,            // the vector level's name ("avx2", ...), the engine's
    segment_output_count
};

// The settings of a call, read and checked.
struct SegmentCall {
    tavlin::Cube cube;  // column-major rows x cols x bands
    int32_t rows;
    int32_t cols;
    int32_t K;          // lowered to rows*cols; 1 for an empty image, where it places nothing
    int32_t kind;
    bool default_weight;  // the kind's default for the band count, else weight
    double weight;
    bool connectivity;
    bool normalize;
    bool floor_low_values;
    int32_t threads;
    const uint8_t* mask;  // rows x cols, column-major: engine pixel order; null for none
    bool has_nodata;
    double nodata;        // as given: the engine rounds a single cube's to single
    bool count_grid;      // the count grid, else the step grid
    bool fitted_weight;   // with default_weight, the weight fitted to the scene
};

// Checks the argument counts and every input, and reads them; raises a host
// error naming the rule an input breaks.
SegmentCall read_segment_call(int nlhs, int nrhs, const mxArray* const prhs[]);

#endif
