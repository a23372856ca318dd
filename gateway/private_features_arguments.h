// The features operations of the private module tavlin_private: the operation
// named by the first input, its argument positions, and the checks every input passes
// before anything is allocated.
//   tavlin_private('features', cube, labels, deviation)
//     -> count, pixel_count, mean, deviation, centroid, box, perimeter,
//        edges, unassigned (the order of the front ends' results)
//   tavlin_private('undersegmentation', labels, truth) -> error
//   tavlin_private('recall', labels, truth, tolerance) -> recall
//   tavlin_private('compactness', labels) -> compactness
// Labels are host labels: whole numbers 0 .. rows*cols, 0 for unassigned;
// truth maps whole numbers 0 .. 2^31 - 1, 0 for background.
#ifndef TAVLIN_GATEWAY_PRIVATE_FEATURES_ARGUMENTS_H
#define TAVLIN_GATEWAY_PRIVATE_FEATURES_ARGUMENTS_H

#include <cstdint>

#include "mex.h"
#include "tavlin/cube.h"
#include "tavlin/features.h"

enum FeatureOperation { operation_features, operation_undersegmentation, operation_recall, operation_compactness };

// Positions after the operation name.
enum FeaturesInput { features_cube = 1, features_labels, features_deviation, features_input_count };
enum MeasureInput { measure_labels = 1, measure_truth, measure_tolerance };

enum FeaturesOutput {
    output_count,
    output_pixel_count,
    output_mean,
    output_deviation,
    output_centroid,
    output_box,
    output_perimeter,
    output_edges,
    output_unassigned,
    features_output_count
};

// A rows x cols map of any real numeric or logical class, checked.
struct HostMap {
    const mxArray* array = nullptr;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t largest = 0;  // the largest value
};

// The operation and the argument counts it needs; raises TAVLIN:arguments.
FeatureOperation read_operation(int nlhs, int nrhs, const mxArray* const prhs[]);

// The cube as the engine reads it, in place; raises TAVLIN:cube.
tavlin::Cube read_cube(const mxArray* cube);

// A label map of whole numbers 0 .. rows*cols (TAVLIN:labels) or a truth map of
// whole numbers 0 .. 2^31 - 1 (TAVLIN:truth).
HostMap read_labels(const mxArray* labels);
HostMap read_truth(const mxArray* truth);

// Raises TAVLIN:size unless the map is rows x cols.
void check_map_size(const HostMap& map, int32_t rows, int32_t cols, const char* message);

// A switch: a real scalar; raises TAVLIN:option.
bool read_switch(const mxArray* value);

// The tolerance in pixels, a whole number of 0 or more, capped at limit
// (a larger one changes nothing); raises TAVLIN:tolerance.
int64_t read_tolerance(const mxArray* value, int64_t limit);

// The map as the engine reads it, in place (column-major rows x cols).
tavlin::LabelMap engine_map(const HostMap& map);

#endif
