// The features and measures operations of tavlin_private, the private module behind
// tavlin_superpixel_features and the quality measures: checks the call, runs
// the engine's features or measure on engine labels (host label - 1), and
// returns the results in the host's 1-based terms.
#include <algorithm>
#include <cstring>
#include <limits>

#include "host_layer.h"
#include "mex.h"
#include "private_operations.h"
#include "tavlin_features_arguments.h"
#include "../engine/quality_measures.h"
#include "../engine/superpixel_features.h"

namespace {

double* create_matrix(mxArray*& slot, int64_t rows, int64_t cols) {
    slot = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
    return static_cast<double*>(mxGetData(slot));
}

void create_scalar(mxArray*& slot, double value) { create_matrix(slot, 1, 1)[0] = value; }

// A 0-based engine coordinate as a 1-based host one; -1 (none) as NaN.
double host_index(int32_t v) { return v < 0 ? std::numeric_limits<double>::quiet_NaN() : v + 1.0; }

void features(int nlhs, mxArray* plhs[], const mxArray* const prhs[]) {
    const CubeSource cube = read_cube(prhs[features_cube]);
    const HostMap labels = read_labels(prhs[features_labels]);
    check_map_size(labels, cube.H, cube.W, "labels must be rows x cols, the size of the cube's first two extents.");
    const bool deviation = read_switch(prhs[features_deviation]);

    Workspace workspace(host_allocator());
    int32_t* engine_labels = workspace.array<int32_t>(static_cast<int64_t>(labels.rows) * labels.cols);
    write_engine_map(labels, 1, engine_labels);
    FeatureRequest request;
    request.cube = cube;
    request.labels = raster_label_image(engine_labels, labels.rows, labels.cols);
    request.count = labels.largest;
    request.standard_deviation = deviation;
    FeatureResult r;
    superpixel_features(request, workspace, r);

    const int64_t n = r.count;
    const int64_t values = n * r.B;
    create_scalar(plhs[output_count], static_cast<double>(n));
    if (nlhs > output_pixel_count) {
        double* out = create_matrix(plhs[output_pixel_count], n, 1);
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(r.pixel_count[i]);
    }
    if (nlhs > output_mean) {
        // Both are superpixel-fastest: a count x bands matrix as it stands.
        double* out = create_matrix(plhs[output_mean], n, r.B);
        if (values > 0) std::memcpy(out, r.mean, static_cast<size_t>(values) * sizeof(double));
    }
    if (nlhs > output_deviation) {
        double* out = create_matrix(plhs[output_deviation], deviation ? n : 0, deviation ? r.B : 0);
        if (deviation && values > 0) std::memcpy(out, r.deviation, static_cast<size_t>(values) * sizeof(double));
    }
    if (nlhs > output_centroid) {
        double* out = create_matrix(plhs[output_centroid], n, 2);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = r.centroid_y[i] + 1.0;
            out[n + i] = r.centroid_x[i] + 1.0;
        }
    }
    if (nlhs > output_box) {
        double* out = create_matrix(plhs[output_box], n, 4);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = host_index(r.first_y[i]);
            out[n + i] = host_index(r.first_x[i]);
            out[2 * n + i] = host_index(r.last_y[i]);
            out[3 * n + i] = host_index(r.last_x[i]);
        }
    }
    if (nlhs > output_edges) {
        const int64_t e = r.edge_count;
        double* out = create_matrix(plhs[output_edges], e, 3);
        for (int64_t k = 0; k < e; ++k) {
            out[k] = r.edge_a[k] + 1.0;
            out[e + k] = r.edge_b[k] + 1.0;
            out[2 * e + k] = static_cast<double>(r.edge_length[k]);
        }
    }
    if (nlhs > output_unassigned) create_scalar(plhs[output_unassigned], static_cast<double>(r.unassigned));
    if (nlhs > output_perimeter) {
        double* out = create_matrix(plhs[output_perimeter], n, 1);
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(r.perimeter[i]);
    }
}

void measure(FeatureOperation operation, mxArray* plhs[], int nrhs, const mxArray* const prhs[]) {
    const HostMap labels = read_labels(prhs[measure_labels]);
    HostMap truth;
    int64_t tolerance = 0;
    if (nrhs > measure_truth) {
        truth = read_truth(prhs[measure_truth]);
        check_map_size(truth, labels.rows, labels.cols, "labels and truth must have the same size.");
    }
    if (operation == operation_recall) {
        tolerance = read_tolerance(prhs[measure_tolerance], std::max<int64_t>(labels.rows, labels.cols));
    }
    // Both measures with a truth map count its labelled pixels only.
    if (nrhs > measure_truth && truth.largest == 0) {
        raise_error("TAVLIN:truth", "truth has no labelled pixel: every value is 0, so there is nothing to measure.");
    }

    Workspace workspace(host_allocator());
    const int64_t pixels = static_cast<int64_t>(labels.rows) * labels.cols;
    int32_t* engine_labels = workspace.array<int32_t>(pixels);
    write_engine_map(labels, 1, engine_labels);
    const LabelImage label_image = raster_label_image(engine_labels, labels.rows, labels.cols);
    LabelImage truth_image;
    if (nrhs > measure_truth) {
        int32_t* engine_truth = workspace.array<int32_t>(pixels);
        write_engine_map(truth, 0, engine_truth);
        truth_image = raster_label_image(engine_truth, truth.rows, truth.cols);
    }
    double value = 0.0;
    switch (operation) {
        case operation_undersegmentation: value = undersegmentation_error(label_image, truth_image, workspace); break;
        case operation_recall: value = boundary_recall(label_image, truth_image, tolerance, workspace); break;
        case operation_compactness: value = compactness(label_image, labels.largest, workspace); break;
        case operation_features: break;
    }
    create_scalar(plhs[0], value);
}

}  // namespace

void features_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const FeatureOperation operation = read_operation(nlhs, nrhs, prhs);
    if (operation == operation_features) {
        features(nlhs, plhs, prhs);
    } else {
        measure(operation, plhs, nrhs, prhs);
    }
}
