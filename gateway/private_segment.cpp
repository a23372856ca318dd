// The segment operation of tavlin_private, the compiled path of the front end
// tavlin_superpixels (a private function beside it): hands the cube, in the
// host's own layout and class, to the engine's pipeline (tavlin/segment.h)
// and returns its outputs in the cube's terms, its errors with the front
// end's identifiers and texts.
#include <cstdio>

#include "host_layer.h"
#include "mex.h"
#include "private_operations.h"
#include "tavlin/segment.h"
#include "private_segment_arguments.h"
#include "private_segment_interrupt.h"

namespace {

// Raises the front end's error for a pipeline status. The workspace gives
// back its blocks first: raising leaves the call without unwinding it.
[[noreturn]] void raise_segmentation_error(const SegmentCall& call, const tavlin::Segmentation& result,
                                           Workspace& workspace) {
    workspace.release_all();
    if (result.status == tavlin::status_not_finite) {
        raise_error("TAVLIN:cube",
                    "The cube must hold finite values only (it has NaN or Inf): keep fill pixels out with "
                    "'NoData', NaN (or the fill value) or with a 'Mask'.");
    }
    if (result.status == tavlin::status_range) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "With 'Normalize' false the cube's values are too large for the distance sums (largest "
                      "magnitude %.6g over %d bands): leave 'Normalize' on, or scale the cube down.",
                      result.largest, static_cast<int>(call.cube.bands));
        raise_error("TAVLIN:range", message);
    }
    if (result.status == tavlin::status_underflow) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "With 'Normalize' false the cube's values are too small for the spectral angle (largest "
                      "magnitude %.6g): the square of every value rounds to 0. Leave 'Normalize' on, or scale the "
                      "cube up.",
                      result.largest);
        raise_error("TAVLIN:range", message);
    }
    if (result.status == tavlin::status_interrupted) {
        raise_host_interrupt();
        raise_error("TAVLIN:interrupted", "The segmentation was interrupted.");
    }
    // The arguments' checks keep every other status out; the engine's text
    // says what it refused.
    raise_error("TAVLIN:engine", result.message);
}

tavlin::SegmentOptions segment_options(const SegmentCall& call) {
    tavlin::SegmentOptions options;
    options.count = call.K;
    options.kind = call.kind;
    options.default_weight = call.default_weight;
    options.weight = call.weight;
    options.mask.data = call.mask;
    options.mask.row_stride = 1;
    options.mask.col_stride = call.rows;
    options.mask.length = static_cast<int64_t>(call.rows) * call.cols;
    options.has_nodata = call.has_nodata;
    options.nodata = call.nodata;
    options.normalize = call.normalize;
    options.floor_low_values = call.floor_low_values;
    options.connectivity = call.connectivity;
    options.count_grid = call.count_grid;
    options.fitted_weight = call.fitted_weight;
    options.threads = call.threads;
    options.interrupted = host_interrupt_pending;
    return options;
}

}  // namespace

// The segment operation: the arguments and outputs of private_segment_arguments.h.
void segment_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const SegmentCall call = read_segment_call(nlhs, nrhs, prhs);

    // The outputs are made once the call has succeeded: the labels wait in
    // the workspace.
    const tavlin::LabelTarget labels;
    // Every scratch block, the engine's copy of the cube included, comes from
    // the host, which reclaims them if the call fails; the workspace returns
    // them on the way out.
    Workspace workspace(host_allocator());
    tavlin::Segmentation result;
    if (tavlin::segment_cube(call.cube, segment_options(call), labels, workspace, result) != tavlin::status_ok) {
        raise_segmentation_error(call, result, workspace);
    }

    // Column after column is the cube's rows x cols order.
    const int64_t N = static_cast<int64_t>(call.rows) * call.cols;
    plhs[segment_output_labels] =
        mxCreateDoubleMatrix(static_cast<mwSize>(call.rows), static_cast<mwSize>(call.cols), mxREAL);
    double* label_output = mxGetPr(plhs[segment_output_labels]);
    for (int64_t p = 0; p < N; ++p) label_output[p] = static_cast<double>(result.labels[p]);
    const int32_t L = result.label_count;
    plhs[segment_output_label_count] = mxCreateDoubleScalar(static_cast<double>(L));
    plhs[segment_output_seeds] = mxCreateDoubleMatrix(static_cast<mwSize>(L), 2, mxREAL);
    double* seed_rows = mxGetPr(plhs[segment_output_seeds]);
    double* seed_cols = seed_rows + L;
    for (int32_t i = 0; i < L; ++i) {
        seed_rows[i] = result.seed_rows[i] + 1.0;
        seed_cols[i] = result.seed_cols[i] + 1.0;
    }
    plhs[segment_output_settings] = mxCreateDoubleMatrix(1, 5, mxREAL);
    double* settings = mxGetPr(plhs[segment_output_settings]);
    settings[0] = result.weight;
    settings[1] = result.scale;
    settings[2] = static_cast<double>(result.floored);
    settings[3] = static_cast<double>(result.count_used);
    settings[4] = static_cast<double>(result.vector_level);  // the vector level of the call
    plhs[segment_output_level] = mxCreateString(tavlin::vector_level_name(result.vector_level));
}
