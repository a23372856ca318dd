// The gateway's view of a call: argument positions, the checks every input
// passes before anything is allocated, and the values read from them.
#ifndef TAVLIN_GATEWAY_ARGUMENTS_H
#define TAVLIN_GATEWAY_ARGUMENTS_H

#include <cstdint>

#include "mex.h"

enum InputPosition {
    input_image,
    input_height,
    input_width,
    input_band_count,
    input_superpixel_count,
    input_spatial_weight,
    input_distance_kind,
    input_connectivity,
    input_count
};

enum OutputPosition {
    output_labels,
    output_label_count,
    output_seed_x,
    output_seed_y,
    output_count
};

constexpr int minimum_input_count = 4;

// The eight inputs of a call, read and checked.
struct CallInputs {
    const double* image;
    int32_t height;
    int32_t width;
    int32_t band_count;
    int32_t superpixel_count;
    double spatial_weight;
    int32_t distance_kind;
    bool connectivity;
};

// Raises the host error for a wrong number of inputs or outputs, in the fixed
// order: too few inputs, too many inputs, not four outputs, fewer than eight inputs.
void check_argument_counts(int nlhs, int nrhs);

// Checks the eight inputs and reads them; raises a host error naming the input
// and the rule it breaks. Assumes check_argument_counts passed.
CallInputs read_inputs(const mxArray* const prhs[]);

// True when v is finite and truncates toward zero into the signed 32-bit range.
bool truncates_to_int32(double v);

// The connectivity switch: on exactly when the value truncates to 1.
bool connectivity_on(double v);

#endif
