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
#include "private_features_arguments.h"
#include "tavlin/features.h"

namespace {

double* create_matrix(mxArray*& slot, int64_t rows, int64_t cols) {
    slot = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
    return static_cast<double*>(mxGetData(slot));
}

void create_scalar(mxArray*& slot, double value) { create_matrix(slot, 1, 1)[0] = value; }

// A 0-based engine coordinate as a 1-based host one; -1 (none) as NaN.
double host_index(int32_t v) { return v < 0 ? std::numeric_limits<double>::quiet_NaN() : v + 1.0; }

// The engine's refusal of a map the checks above let through: none should
// be; the engine's text says what it refused.
[[noreturn]] void raise_engine_error(const char* message, Workspace& workspace) {
    workspace.release_all();
    raise_error("TAVLIN:engine", message);
}

void features(int nlhs, mxArray* plhs[], const mxArray* const prhs[]) {
    const tavlin::Cube cube = read_cube(prhs[features_cube]);
    const HostMap labels = read_labels(prhs[features_labels]);
    check_map_size(labels, cube.rows, cube.cols, "labels must be rows x cols, the size of the cube's first two extents.");
    tavlin::FeatureOptions options;
    options.deviation = read_switch(prhs[features_deviation]);

    Workspace workspace(host_allocator());
    tavlin::Features r;
    if (tavlin::superpixel_features(cube, engine_map(labels), options, workspace, r) != tavlin::status_ok) {
        raise_engine_error(r.message, workspace);
    }

    const int64_t n = r.count;
    const int64_t values = n * r.bands;
    create_scalar(plhs[output_count], static_cast<double>(n));
    if (nlhs > output_pixel_count) {
        double* out = create_matrix(plhs[output_pixel_count], n, 1);
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(r.pixel_count[i]);
    }
    if (nlhs > output_mean) {
        // Both are superpixel-fastest: a count x bands matrix as it stands.
        double* out = create_matrix(plhs[output_mean], n, r.bands);
        if (values > 0) std::memcpy(out, r.mean, static_cast<size_t>(values) * sizeof(double));
    }
    if (nlhs > output_deviation) {
        const bool deviation = options.deviation;
        double* out = create_matrix(plhs[output_deviation], deviation ? n : 0, deviation ? r.bands : 0);
        if (deviation && values > 0) std::memcpy(out, r.deviation, static_cast<size_t>(values) * sizeof(double));
    }
    if (nlhs > output_centroid) {
        double* out = create_matrix(plhs[output_centroid], n, 2);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = r.centroid_row[i] + 1.0;
            out[n + i] = r.centroid_col[i] + 1.0;
        }
    }
    if (nlhs > output_box) {
        double* out = create_matrix(plhs[output_box], n, 4);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = host_index(r.first_row[i]);
            out[n + i] = host_index(r.first_col[i]);
            out[2 * n + i] = host_index(r.last_row[i]);
            out[3 * n + i] = host_index(r.last_col[i]);
        }
    }
    if (nlhs > output_perimeter) {
        double* out = create_matrix(plhs[output_perimeter], n, 1);
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(r.perimeter[i]);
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
    tavlin::Measure result;
    tavlin::Status status = tavlin::status_ok;
    switch (operation) {
        case operation_undersegmentation:
            status = tavlin::undersegmentation_error(engine_map(labels), engine_map(truth), workspace, result);
            break;
        case operation_recall:
            status = tavlin::boundary_recall(engine_map(labels), engine_map(truth), tolerance, workspace, result);
            break;
        case operation_compactness: status = tavlin::compactness(engine_map(labels), workspace, result); break;
        case operation_features: break;
    }
    if (status != tavlin::status_ok) raise_engine_error(result.message, workspace);
    create_scalar(plhs[0], result.value);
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
