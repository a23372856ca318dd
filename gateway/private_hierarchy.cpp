// The hierarchy operation of tavlin_private, the private module behind
// tavlin_hierarchy:
//   [labels, counts, parents, merges, costs] = tavlin_private('hierarchy',
//       cube, labels, counts, kind, shape, floor)
// cube and labels as for 'features'; counts a real vector of whole numbers
// (the engine refuses an order or size it cannot use); kind a kind's
// number; shape a real number 0 or more; floor a switch. Gives labels
// rows*cols x levels (double; each column a level's rows x cols matrix,
// which the M file reshapes), counts 1 x levels, parents the levels' parent
// tables one after the other in one column (level l's has counts(l - 1)
// entries, the base count for the first), merges M x 2 (base labels) and
// costs M x 1.
#include <cmath>
#include <cstring>

#include "host_layer.h"
#include "mex.h"
#include "private_features_arguments.h"
#include "private_operations.h"
#include "tavlin/hierarchy.h"
#include "tavlin/kinds.h"

namespace {

enum HierarchyInput {
    hierarchy_cube,
    hierarchy_labels,
    hierarchy_counts,
    hierarchy_kind,
    hierarchy_shape,
    hierarchy_floor,
    hierarchy_input_count
};

enum HierarchyOutput {
    output_labels,
    output_counts,
    output_parents,
    output_merges,
    output_costs,
    hierarchy_output_count
};

bool is_real_double(const mxArray* array) {
    return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool is_count_vector(const mxArray* array) {
    if (!is_real_double(array) || mxGetNumberOfDimensions(array) != 2) return false;
    if (mxGetM(array) != 1 && mxGetN(array) != 1) return false;
    const double* v = mxGetPr(array);
    const size_t n = mxGetNumberOfElements(array);
    for (size_t i = 0; i < n; ++i) {
        if (!(v[i] == std::floor(v[i]) && v[i] >= 1.0 && v[i] <= 2147483647.0)) return false;
    }
    return n >= 1 && n <= 4096;
}

bool is_kind_number(const mxArray* array) {
    return is_real_double(array) && mxGetNumberOfElements(array) == 1 && mxGetScalar(array) == std::floor(mxGetScalar(array)) &&
           tavlin::is_kind(static_cast<int32_t>(std::fmax(0.0, std::fmin(mxGetScalar(array), 1e9))));
}

bool is_shape_weight(const mxArray* array) {
    return is_real_double(array) && mxGetNumberOfElements(array) == 1 && mxGetScalar(array) >= 0.0 &&
           mxGetScalar(array) < INFINITY;
}

double* create_matrix(mxArray*& slot, int64_t rows, int64_t cols) {
    slot = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
    return static_cast<double*>(mxGetData(slot));
}

}  // namespace

void hierarchy_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != hierarchy_input_count || nlhs > hierarchy_output_count) {
        raise_error("TAVLIN:arguments",
                    "tavlin_private('hierarchy', cube, labels, counts, kind, shape, floor) takes six inputs and "
                    "gives at most five outputs.");
    }
    const tavlin::Cube cube = read_cube(prhs[hierarchy_cube]);
    const HostMap labels = read_labels(prhs[hierarchy_labels]);
    check_map_size(labels, cube.rows, cube.cols, "labels must be rows x cols, the size of the cube's first two extents.");
    if (!is_count_vector(prhs[hierarchy_counts])) {
        raise_error("TAVLIN:counts", "counts must be a vector of whole numbers from 1 to 2147483647.");
    }
    if (!is_kind_number(prhs[hierarchy_kind])) raise_error("TAVLIN:option", "The kind must be a kind's number.");
    if (!is_shape_weight(prhs[hierarchy_shape])) {
        raise_error("TAVLIN:option", "Shape must be a real number, 0 or more.");
    }
    tavlin::HierarchyOptions options;
    options.kind = static_cast<int32_t>(mxGetScalar(prhs[hierarchy_kind]));
    options.shape = mxGetScalar(prhs[hierarchy_shape]);
    options.floor_low_values = read_switch(prhs[hierarchy_floor]);

    const int32_t levels = static_cast<int32_t>(mxGetNumberOfElements(prhs[hierarchy_counts]));
    Workspace workspace(host_allocator());
    int64_t* counts = workspace.array<int64_t>(levels);
    const double* given = mxGetPr(prhs[hierarchy_counts]);
    for (int32_t l = 0; l < levels; ++l) counts[l] = static_cast<int64_t>(given[l]);
    tavlin::Hierarchy h;
    if (tavlin::superpixel_hierarchy(cube, engine_map(labels), counts, levels, options, workspace, h) !=
        tavlin::status_ok) {
        char message[sizeof h.message];
        std::memcpy(message, h.message, sizeof message);
        workspace.release_all();
        raise_error("TAVLIN:counts", message);
    }

    // The engine's labels run row by row; the host's down each column.
    const int64_t rows = h.rows;
    const int64_t cols = h.cols;
    plhs[output_labels] = mxCreateDoubleMatrix(static_cast<mwSize>(rows * cols), static_cast<mwSize>(levels), mxREAL);
    double* out = static_cast<double*>(mxGetData(plhs[output_labels]));
    for (int64_t l = 0; l < levels; ++l) {
        const int32_t* level = h.labels + l * rows * cols;
        double* plane = out + l * rows * cols;
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t c = 0; c < cols; ++c) plane[c * rows + r] = level[r * cols + c];
        }
    }
    if (nlhs > output_counts) {
        double* c = create_matrix(plhs[output_counts], 1, levels);
        for (int32_t l = 0; l < levels; ++l) c[l] = h.region_count[l];
    }
    if (nlhs > output_parents) {
        const int64_t n = h.parent_offset[levels];
        double* p = create_matrix(plhs[output_parents], n, 1);
        for (int64_t i = 0; i < n; ++i) p[i] = h.parent[i];
    }
    if (nlhs > output_merges) {
        const int64_t m = h.merge_count;
        double* pairs = create_matrix(plhs[output_merges], m, 2);
        for (int64_t k = 0; k < m; ++k) {
            pairs[k] = h.merge_kept[k];
            pairs[m + k] = h.merge_absorbed[k];
        }
    }
    if (nlhs > output_costs) {
        double* costs = create_matrix(plhs[output_costs], h.merge_count, 1);
        for (int64_t k = 0; k < h.merge_count; ++k) costs[k] = h.merge_cost[k];
    }
}
