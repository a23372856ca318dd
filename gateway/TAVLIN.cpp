// Entry point of the TAVLIN module: checks and reads the call, runs the
// engine's segmentation (seed grid, clustering loop and, when switched on, the
// connectivity pass), and returns labels, label count and seed positions, all
// 1-based.
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "arguments.h"
#include "host_layer.h"
#include "mex.h"
#include "../engine/segment_image.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    check_argument_counts(nlhs, nrhs);
    const CallInputs in = read_inputs(prhs);

    SegmentationInput request;
    request.image = in.image;
    request.W = in.width;
    request.H = in.height;
    request.B = in.band_count;
    request.K = in.superpixel_count;
    request.m = in.spatial_weight;
    request.kind = in.distance_kind;
    request.connectivity = in.connectivity;

    // Every scratch block comes from the host, which reclaims them if the
    // call fails; the workspace returns them on the way out.
    Workspace workspace(host_allocator());
    SegmentationOutput result;
    try {
        segment_image(request, workspace, result);
    } catch (const std::bad_alloc&) {
        // Only a host allocator that returns no block gets here; the host's
        // own out-of-memory error passes through untouched.
        workspace.release_all();
        raise_error("TAVLIN:memory", "Out of memory for the segmentation's scratch arrays.");
    }

    const int32_t N = in.width * in.height;
    const int32_t L = result.label_count;
    const int32_t n = result.seed_count;
    int32_t* label_output = create_int32_row(plhs[output_labels], N);
    for (int32_t p = 0; p < N; ++p) {
        label_output[p] = result.labels[p] + 1;
    }
    int32_t* count_output = create_int32_row(plhs[output_label_count], 1);
    count_output[0] = L;

    // Segments beyond the seed count have no seed position: they read NaN.
    double* x_output = create_double_row(plhs[output_seed_x], L);
    double* y_output = create_double_row(plhs[output_seed_y], L);
    const double no_seed = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < L; ++i) {
        x_output[i] = i < n ? result.seed_x[i] + 1.0 : no_seed;
        y_output[i] = i < n ? result.seed_y[i] + 1.0 : no_seed;
    }
}
