/*
 * Checks the arguments of the features operations and turns host arrays into the forms the engine
 * reads. read_operation comes first: it settles which operation runs and that its inputs are all
 * there, which the readers of single arrays take for granted. Labels and truth share read_map for
 * the shape and largest_whole_value for the contents, and engine_map turns the resulting HostMap
 * into the engine's form. Cubes and maps are described by pointer and strides and not copied, so
 * the host arrays must outlive the results. Failed checks end in raise_error, which is relied on
 * not to return.
 */
#include "private_features_arguments.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host_layer.h"

namespace {

// Sparse arrays are refused because mxGetData gives just their stored nonzeros, while the readers
// walk mxGetNumberOfElements values.
bool is_real_map_class(const mxArray* array) {
    return (mxIsNumeric(array) || mxIsLogical(array)) && !mxIsComplex(array) && !mxIsSparse(array);
}

// The limit leaves room for the terminator in read_operation's 64-byte buffer: 63 characters fit,
// 64 do not.
bool is_text(const mxArray* array) { return mxIsChar(array) && mxGetNumberOfElements(array) < 64; }

bool is_real_scalar(const mxArray* array) {
    return is_real_map_class(array) && mxGetNumberOfElements(array) == 1;
}

// NaN fails since it does not equal its own floor. Infinity does equal it, so it passes where high
// is infinite, as in read_tolerance.
bool is_whole_in(double v, double low, double high) { return v == std::floor(v) && v >= low && v <= high; }


template <typename T, typename Visit>
void visit_as(const void* data, int64_t n, const Visit& visit) {
    const T* values = static_cast<const T*>(data);
    for (int64_t e = 0; e < n; ++e) visit(static_cast<double>(values[e]), e);
}

// Calls visit(value, element) for every element of the array, in memory
// order, the value as a double (a logical one as 0 or 1).
template <typename Visit>
void visit_values(const mxArray* array, const Visit& visit) {
    const void* data = mxGetData(array);
    const int64_t n = static_cast<int64_t>(mxGetNumberOfElements(array));
    switch (mxGetClassID(array)) {
        case mxSINGLE_CLASS: visit_as<float>(data, n, visit); break;
        case mxINT8_CLASS: visit_as<int8_t>(data, n, visit); break;
        case mxUINT8_CLASS: visit_as<uint8_t>(data, n, visit); break;
        case mxINT16_CLASS: visit_as<int16_t>(data, n, visit); break;
        case mxUINT16_CLASS: visit_as<uint16_t>(data, n, visit); break;
        case mxINT32_CLASS: visit_as<int32_t>(data, n, visit); break;
        case mxUINT32_CLASS: visit_as<uint32_t>(data, n, visit); break;
        case mxINT64_CLASS: visit_as<int64_t>(data, n, visit); break;
        case mxUINT64_CLASS: visit_as<uint64_t>(data, n, visit); break;
        case mxLOGICAL_CLASS: {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            for (int64_t e = 0; e < n; ++e) visit(bytes[e] != 0 ? 1.0 : 0.0, e);
            break;
        }
        // Double is the one class left, as read_map has refused what is neither numeric nor
        // logical.
        default: visit_as<double>(data, n, visit); break;
    }
}

// Shape checks shared by label and truth maps.
HostMap read_map(const mxArray* array, const char* identifier, const char* what) {
    char message[200];
    if (!is_real_map_class(array) || mxGetNumberOfDimensions(array) != 2) {
        std::snprintf(message, sizeof message, "%s must be a real numeric or logical rows x cols matrix.", what);
        raise_error(identifier, message);
    }
    const size_t rows = mxGetM(array);
    const size_t cols = mxGetN(array);
    // Multiplied as doubles, large extents cannot wrap round: 65536 x 65536 gives 4294967296 and
    // is refused.
    if (static_cast<double>(rows) * static_cast<double>(cols) > 2147483647.0) {
        raise_error("TAVLIN:size", "A map may have at most 2147483647 pixels.");
    }
    HostMap map;
    map.array = array;
    map.rows = static_cast<int32_t>(rows);
    map.cols = static_cast<int32_t>(cols);
    return map;
}

// The largest value, after checking every value is a whole number in
// 0 .. high; raises identifier with message otherwise.
int32_t largest_whole_value(const mxArray* array, double high, const char* identifier, const char* message) {
    bool whole = true;
    // Starting from 0 lets an empty map pass with 0 as its largest value.
    double largest = 0.0;
    visit_values(array, [&](double v, int64_t) {
        if (!is_whole_in(v, 0.0, high)) whole = false;
        if (v > largest) largest = v;
    });
    if (!whole) raise_error(identifier, message);
    // The cast fits: the values have passed the range check, and both callers keep high at
    // 2147483647 or less.
    return static_cast<int32_t>(largest);
}

}  // namespace

FeatureOperation read_operation(int nlhs, int nrhs, const mxArray* const prhs[]) {
    if (nrhs < 1 || !is_text(prhs[0])) {
        raise_error("TAVLIN:arguments",
                    "tavlin_private needs a features operation: 'features', 'undersegmentation', 'recall' or 'compactness'.");
    }
    char name[64] = {0};
    mxGetString(prhs[0], name, sizeof name);
    struct Form {
        const char* name;
        FeatureOperation operation;
        int inputs;
        int most_outputs;
    };
    // inputs counts the operation's name too: 'recall' needs 4, for the name, labels, truth and
    // tolerance.
    const Form forms[] = {
        {"features", operation_features, features_input_count, features_output_count},
        {"undersegmentation", operation_undersegmentation, 3, 1},
        {"recall", operation_recall, 4, 1},
        {"compactness", operation_compactness, 2, 1},
    };
    for (const Form& form : forms) {
        if (std::strcmp(name, form.name) != 0) continue;
        if (nrhs != form.inputs || nlhs > form.most_outputs) {
            char message[160];
            std::snprintf(message, sizeof message, "tavlin_private('%s', ...) takes %d inputs and gives at most %d outputs.",
                          form.name, form.inputs - 1, form.most_outputs);
            raise_error("TAVLIN:arguments", message);
        }
        return form.operation;
    }
    raise_error("TAVLIN:arguments", "Unknown features operation of tavlin_private.");
}

tavlin::Cube read_cube(const mxArray* cube) {
    tavlin::Cube source;
    if (!is_real_map_class(cube) || mxGetNumberOfDimensions(cube) > 3 || !element_type_of(mxGetClassID(cube), source.type)) {
        raise_error("TAVLIN:cube", "The cube must be a real numeric or logical rows x cols x bands array.");
    }
    const mwSize* extents = mxGetDimensions(cube);
    const double rows = static_cast<double>(extents[0]);
    const double cols = static_cast<double>(extents[1]);
    // The host drops a trailing extent of 1, so a one-band cube has two dimensions and no
    // extents[2] to read.
    const double bands = mxGetNumberOfDimensions(cube) == 3 ? static_cast<double>(extents[2]) : 1.0;
    if (rows * cols > 2147483647.0 || bands > 2147483647.0) {
        raise_error("TAVLIN:cube", "The cube may have at most 2147483647 pixels and as many bands.");
    }
    source.data = mxGetData(cube);
    source.rows = static_cast<int32_t>(rows);
    source.cols = static_cast<int32_t>(cols);
    source.bands = static_cast<int32_t>(bands);
    // Strides count elements in column-major order: in a 4 x 3 cube, row 1, column 2, band 1 (from
    // 0) lies at 1 + 2*4 + 1*12 = 21. Pixels and bands are limited separately, so the length can
    // pass 2^31 and is 64-bit.
    source.row_stride = 1;
    source.col_stride = source.rows;
    source.band_stride = static_cast<int64_t>(source.rows) * source.cols;
    source.length = static_cast<int64_t>(mxGetNumberOfElements(cube));
    return source;
}

// read_map has to run first, as the limit comes from the map's shape: a 4 x 5 map may hold 20 but
// not 21.
HostMap read_labels(const mxArray* labels) {
    HostMap map = read_map(labels, "TAVLIN:labels", "labels");
    const double pixels = static_cast<double>(map.rows) * static_cast<double>(map.cols);
    map.largest = largest_whole_value(labels, pixels, "TAVLIN:labels",
                                      "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols.");
    return map;
}

HostMap read_truth(const mxArray* truth) {
    HostMap map = read_map(truth, "TAVLIN:truth", "truth");
    map.largest = largest_whole_value(truth, 2147483647.0, "TAVLIN:truth",
                                      "truth must hold whole numbers from 0 (background) to 2147483647.");
    return map;
}

// Compares the extents and not the pixel count, so a 2 x 6 map is refused for a 3 x 4 cube.
void check_map_size(const HostMap& map, int32_t rows, int32_t cols, const char* message) {
    if (map.rows != rows || map.cols != cols) raise_error("TAVLIN:size", message);
}

bool read_switch(const mxArray* value) {
    if (!is_real_scalar(value)) raise_error("TAVLIN:option", "A switch must be a real scalar, true or false.");
    return mxGetScalar(value) != 0.0;
}

int64_t read_tolerance(const mxArray* value, int64_t limit) {
    if (!is_real_scalar(value) || !is_whole_in(mxGetScalar(value), 0.0, INFINITY)) {
        raise_error("TAVLIN:tolerance", "The tolerance must be a whole number of pixels, 0 or more.");
    }
    const double tolerance = mxGetScalar(value);
    // Capping before the cast keeps huge values and Inf, which the check above admits, out of
    // int64_t: with a limit of 100, 7 stays 7 and 1e300 becomes 100.
    return tolerance > static_cast<double>(limit) ? limit : static_cast<int64_t>(tolerance);
}

// map must come from read_labels or read_truth, which set array and have checked its class and
// shape.
tavlin::LabelMap engine_map(const HostMap& map) {
    tavlin::LabelMap out;
    element_type_of(mxGetClassID(map.array), out.type);
    out.data = mxGetData(map.array);
    out.rows = map.rows;
    out.cols = map.cols;
    out.row_stride = 1;
    out.col_stride = map.rows;
    out.length = static_cast<int64_t>(mxGetNumberOfElements(map.array));
    return out;
}
