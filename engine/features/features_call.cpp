// The calls behind tavlin/features.h: the host's maps turned into engine
// labels, the cube's bands laid out as planes where they lie side by side,
// and the engine's results named by rows and cols.
#include "../include/tavlin/features.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../base/descriptor_reach.h"
#include "../readers/element_value.h"
#include "host_maps.h"
#include "quality_measures.h"
#include "superpixel_features.h"
#include "../base/thread_count.h"
#include "../base/worker_threads.h"

namespace tavlin {
namespace {

template <typename Result>
Status refuse(Result& result, Status status, MapFault fault, const char* message) {
    result.status = status;
    result.fault = fault;
    std::snprintf(result.message, sizeof result.message, "%s", message);
    return status;
}

template <typename Result>
Status two_maps(const LabelMap& labels, const LabelMap& truth, Workspace& workspace, LabelImage& label_image,
                LabelImage& truth_image, Result& result) {
    char reason[sizeof result.message];
    if (const char* error = map_error(labels, reason, sizeof reason)) return refuse(result, status_invalid_argument, map_fault_none, error);
    if (const char* error = map_error(truth, reason, sizeof reason)) return refuse(result, status_invalid_argument, map_fault_none, error);
    if (labels.rows != truth.rows || labels.cols != truth.cols) {
        return refuse(result, status_invalid_argument, map_fault_none, "labels and truth must have the same size.");
    }
    if (!read_labels(labels, workspace, label_image, result.count)) {
        return refuse(result, status_invalid_argument, map_fault_labels,
                      "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols.");
    }
    if (!read_truth(truth, workspace, truth_image)) {
        return refuse(result, status_invalid_argument, map_fault_truth,
                      "truth must hold whole numbers from 0 (background) to 2147483647.");
    }
    return status_ok;
}

}  // namespace

Status superpixel_features(const Cube& cube, const LabelMap& labels, const FeatureOptions& options,
                           Workspace& workspace, Features& result) {
    result = Features();
    if (const char* error = cube_error(cube)) return refuse(result, status_invalid_argument, map_fault_none, error);
    if (options.threads < 0) {
        return refuse(result, status_invalid_argument, map_fault_none, "The thread count must not be negative.");
    }
    char reason[sizeof result.message];
    if (const char* error = cube_reach_error(cube, reason, sizeof reason)) {
        return refuse(result, status_invalid_argument, map_fault_none, error);
    }
    if (const char* error = map_error(labels, reason, sizeof reason)) return refuse(result, status_invalid_argument, map_fault_none, error);
    if (labels.rows != cube.rows || labels.cols != cube.cols) {
        return refuse(result, status_invalid_argument, map_fault_none,
                      "labels must be rows x cols, the size of the cube's first two extents.");
    }
    FeatureRequest request;
    if (!read_labels(labels, workspace, request.labels, request.count)) {
        return refuse(result, status_invalid_argument, map_fault_labels,
                      "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols.");
    }
    request.cube = feature_cube(cube, options.threads, workspace);
    request.standard_deviation = options.deviation;
    request.threads = options.threads;
    FeatureResult r;
    ::superpixel_features(request, workspace, r);

    result.count = r.count;
    result.bands = r.B;
    result.unassigned = r.unassigned;
    result.pixel_count = r.pixel_count;
    result.mean = r.mean;
    result.deviation = r.deviation;
    result.centroid_row = r.centroid_y;
    result.centroid_col = r.centroid_x;
    result.first_row = r.first_y;
    result.first_col = r.first_x;
    result.last_row = r.last_y;
    result.last_col = r.last_x;
    result.perimeter = r.perimeter;
    result.edge_count = r.edge_count;
    result.edge_a = r.edge_a;
    result.edge_b = r.edge_b;
    result.edge_length = r.edge_length;
    return status_ok;
}

Status undersegmentation_error(const LabelMap& labels, const LabelMap& truth, Workspace& workspace, Measure& result) {
    result = Measure();
    LabelImage label_image;
    LabelImage truth_image;
    if (two_maps(labels, truth, workspace, label_image, truth_image, result) != status_ok) return result.status;
    result.value = ::undersegmentation_error(label_image, truth_image, workspace);
    return status_ok;
}

Status boundary_recall(const LabelMap& labels, const LabelMap& truth, int64_t tolerance, Workspace& workspace,
                       Measure& result) {
    result = Measure();
    if (tolerance < 0) {
        return refuse(result, status_invalid_argument, map_fault_none, "The tolerance must be 0 or more pixels.");
    }
    LabelImage label_image;
    LabelImage truth_image;
    if (two_maps(labels, truth, workspace, label_image, truth_image, result) != status_ok) return result.status;
    // A tolerance beyond the map's larger side reaches every pixel already.
    const int64_t reach = std::min<int64_t>(tolerance, std::max(labels.rows, labels.cols));
    result.value = ::boundary_recall(label_image, truth_image, reach, workspace);
    return status_ok;
}

Status compactness(const LabelMap& labels, Workspace& workspace, Measure& result) {
    result = Measure();
    char reason[sizeof result.message];
    if (const char* error = map_error(labels, reason, sizeof reason)) return refuse(result, status_invalid_argument, map_fault_none, error);
    LabelImage label_image;
    if (!read_labels(labels, workspace, label_image, result.count)) {
        return refuse(result, status_invalid_argument, map_fault_labels,
                      "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols.");
    }
    result.value = ::compactness(label_image, result.count, workspace);
    return status_ok;
}

}  // namespace tavlin
