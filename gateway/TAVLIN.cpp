// Entry point of the TAVLIN module: checks and reads the call, runs the
// engine on the image as given (seed grid, clustering loop and, when switched
// on, the connectivity pass; tavlin/segment.h), and returns labels, label
// count and seed positions, all 1-based.
#include <cstdint>
#include <new>

#include "arguments.h"
#include "host_layer.h"
#include "mex.h"
#include "tavlin/segment.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    check_argument_counts(nlhs, nrhs);
    const CallInputs in = read_inputs(prhs);

    tavlin::SegmentOptions options;
    options.count = in.superpixel_count;
    options.kind = in.distance_kind;
    options.default_weight = false;
    options.weight = in.spatial_weight;
    options.connectivity = in.connectivity;

    // The image's width runs along the engine's rows; the labels stay in the
    // workspace until the call has succeeded.
    const tavlin::LabelTarget labels;
    // Every scratch block comes from the host, which reclaims them if the
    // call fails; the workspace returns them on the way out.
    Workspace workspace(host_allocator());
    tavlin::Segmentation result;
    try {
        tavlin::segment_prepared(in.image, in.width, in.height, in.band_count, options, labels, workspace, result);
    } catch (const std::bad_alloc&) {
        // Only a host allocator that returns no block gets here; the host's
        // own out-of-memory error passes through untouched.
        workspace.release_all();
        raise_error("TAVLIN:memory", "Out of memory for the segmentation's scratch arrays.");
    }
    if (result.status != tavlin::status_ok) {
        // The arguments' checks keep every status out; the engine's text
        // says what it refused.
        workspace.release_all();
        raise_error("TAVLIN:engine", result.message);
    }

    // The labels' column-after-column order is the image's pixel order.
    const int32_t N = in.width * in.height;
    int32_t* label_output = create_int32_row(plhs[output_labels], N);
    for (int32_t p = 0; p < N; ++p) label_output[p] = result.labels[p];
    const int32_t L = result.label_count;
    int32_t* count_output = create_int32_row(plhs[output_label_count], 1);
    count_output[0] = L;
    double* x_output = create_double_row(plhs[output_seed_x], L);
    double* y_output = create_double_row(plhs[output_seed_y], L);
    for (int32_t i = 0; i < L; ++i) {
        x_output[i] = result.seed_rows[i] + 1.0;
        y_output[i] = result.seed_cols[i] + 1.0;
    }
}
