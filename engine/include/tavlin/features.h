// Features of a label map over a cube, and the quality measures of a label
// map against a truth map, with the maps as a host holds them: any integer,
// logical or whole-valued floating class, any strides, rows and cols named
// as such. Labels are the hosts' own: 1 .. count for the superpixels, 0 for
// a pixel of none; truth maps 0 for background and 1 .. 2^31 - 1 for the
// segments. Every result is the same to the bit whatever the layout and the
// thread count.
#ifndef TAVLIN_PUBLIC_FEATURES_H
#define TAVLIN_PUBLIC_FEATURES_H

#include <cstdint>

#include "cube.h"
#include "segment.h"
#include "workspace.h"

namespace tavlin {

// A rows x cols map: the value of (row, col) lies row_stride * row +
// col_stride * col elements from data (none negative), within the length
// elements of the buffer at data.
struct LabelMap {
    const void* data = nullptr;
    ElementType type = element_int32;
    int32_t rows = 0;
    int32_t cols = 0;
    int64_t row_stride = 0;
    int64_t col_stride = 0;
    int64_t length = 0;
};

// Which map a refused call found at fault.
enum MapFault : int32_t {
    map_fault_none = 0,
    map_fault_labels,  // a label that is not a whole number 0 .. rows * cols
    map_fault_truth    // a truth value that is not a whole number 0 .. 2^31 - 1
};

struct FeatureOptions {
    bool deviation = false;  // the per-band sample standard deviation too
    int32_t threads = 0;     // 0: the engine chooses
};

// The features; every array lives in the workspace. Superpixel i (0-based:
// label i + 1) and band b:
//   pixel_count[i], mean[b * count + i], deviation[b * count + i] (null
//   unless asked), centroid_row[i] and centroid_col[i] (0-based),
//   first_row/first_col/last_row/last_col[i] (0-based, inclusive; -1 for an
//   empty superpixel, whose mean, deviation and centroid are NaN),
//   perimeter[i] (pixel sides facing another label or the border).
// The adjacency graph: edge_count pairs edge_a[k] < edge_b[k] (0-based) of
// 4-neighbouring superpixels, sorted, with the shared boundary's length in
// pixel sides, edge_length[k].
struct Features {
    Status status = status_ok;
    MapFault fault = map_fault_none;
    char message[200] = {0};
    int32_t count = 0;  // the largest label
    int32_t bands = 0;
    int64_t unassigned = 0;  // pixels labelled 0
    const int64_t* pixel_count = nullptr;
    const double* mean = nullptr;
    const double* deviation = nullptr;
    const double* centroid_row = nullptr;
    const double* centroid_col = nullptr;
    const int32_t* first_row = nullptr;
    const int32_t* first_col = nullptr;
    const int32_t* last_row = nullptr;
    const int32_t* last_col = nullptr;
    const int64_t* perimeter = nullptr;
    int64_t edge_count = 0;
    const int32_t* edge_a = nullptr;
    const int32_t* edge_b = nullptr;
    const int64_t* edge_length = nullptr;
};

// The features of the label map (the cube's rows x cols) over the cube.
// Returns result.status.
Status superpixel_features(const Cube& cube, const LabelMap& labels, const FeatureOptions& options,
                           Workspace& workspace, Features& result);

// A measure's value, or the refusal.
struct Measure {
    Status status = status_ok;
    MapFault fault = map_fault_none;
    char message[200] = {0};
    double value = 0.0;
    int32_t count = 0;  // the largest label
};

// The measures of quality_measures, on maps of the same rows x cols (see the
// engine's README for their definitions): the undersegmentation error and
// the boundary recall within `tolerance` pixels (0 or more) against the
// truth, the compactness of the labels alone. Return result.status.
Status undersegmentation_error(const LabelMap& labels, const LabelMap& truth, Workspace& workspace, Measure& result);
Status boundary_recall(const LabelMap& labels, const LabelMap& truth, int64_t tolerance, Workspace& workspace,
                       Measure& result);
Status compactness(const LabelMap& labels, Workspace& workspace, Measure& result);

}  // namespace tavlin

#endif
