// Features and quality measures of a label map: numpy maps of any integer or
// boolean dtype and layout go to the engine (tavlin/features.h) as they lie,
// which checks and converts them and runs without the GIL. The Python half (tavlin/_features.py) checks the
// options and brings odd layouts into one this half reads; every rule on the
// cube and the maps is checked here.
#include "feature_functions.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tavlin/features.h"
#include "numpy_bridge.h"

namespace py = pybind11;

namespace {

constexpr const char* labels_type_message = "labels must be a rows x cols array of integers or booleans.";
constexpr const char* truth_type_message = "truth must be a rows x cols array of integers or booleans.";
constexpr const char* truth_value_message = "truth must hold whole numbers from 0 (background) to 2147483647.";

int64_t pixel_count(const tavlin::LabelMap& map) { return static_cast<int64_t>(map.rows) * map.cols; }

void check_same_size(const tavlin::LabelMap& map, int32_t rows, int32_t cols, const char* message) {
    if (map.rows != rows || map.cols != cols) throw py::value_error(message);
}

// The Python error of a map or call the engine refused.
template <typename Result>
[[noreturn]] void raise_map_error(const Result& result, const tavlin::LabelMap& labels) {
    if (result.fault == tavlin::map_fault_labels) {
        raise_package_error("InvalidArgumentError",
                            py::make_tuple("labels must be whole numbers from 0 (unassigned) to the pixel count "
                                           "rows*cols (" + std::to_string(pixel_count(labels)) + ")."));
    }
    if (result.fault == tavlin::map_fault_truth) {
        raise_package_error("InvalidArgumentError", py::make_tuple(truth_value_message));
    }
    raise_status_error(result.status, result.message, 0.0, 0);
}

template <typename T>
py::array_t<T> new_array(int64_t rows, int64_t cols) {
    return py::array_t<T>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

template <typename T>
py::array_t<T> new_vector(int64_t n) {
    return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// A count x bands array of the engine's band-major values.
py::array_t<double> per_superpixel(const double* values, int64_t count, int64_t bands) {
    py::array_t<double> out = new_array<double>(count, bands);
    double* o = out.mutable_data();
    for (int64_t i = 0; i < count; ++i) {
        for (int64_t b = 0; b < bands; ++b) o[i * bands + b] = values[b * count + i];
    }
    return out;
}

py::tuple features(const py::array& cube, const py::array& labels, bool deviation, int32_t threads) {
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    const tavlin::Cube source = cube_layout(cube);
    const tavlin::LabelMap map = map_source(labels, labels_type_message);
    check_same_size(map, source.rows, source.cols, "labels must be rows x cols, the size of the cube's first two extents.");

    tavlin::FeatureOptions options;
    options.deviation = deviation;
    options.threads = threads;
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::Features r;
    {
        py::gil_scoped_release released;
        tavlin::superpixel_features(source, map, options, workspace, r);
    }
    if (r.status != tavlin::status_ok) raise_map_error(r, map);

    const int64_t n = r.count;
    py::array_t<int64_t> pixels = new_vector<int64_t>(n);
    py::array_t<int64_t> perimeter = new_vector<int64_t>(n);
    py::array_t<double> centroid = new_array<double>(n, 2);
    py::array_t<int64_t> box = new_array<int64_t>(n, 4);
    int64_t* p = pixels.mutable_data();
    int64_t* q = perimeter.mutable_data();
    double* c = centroid.mutable_data();
    int64_t* b = box.mutable_data();
    for (int64_t i = 0; i < n; ++i) {
        p[i] = r.pixel_count[i];
        q[i] = r.perimeter[i];
        c[2 * i] = r.centroid_row[i];
        c[2 * i + 1] = r.centroid_col[i];
        b[4 * i] = r.first_row[i];
        b[4 * i + 1] = r.first_col[i];
        b[4 * i + 2] = r.last_row[i];
        b[4 * i + 3] = r.last_col[i];
    }
    const int64_t e = r.edge_count;
    py::array_t<int64_t> edges = new_array<int64_t>(e, 2);
    py::array_t<int64_t> lengths = new_vector<int64_t>(e);
    int64_t* pairs = edges.mutable_data();
    int64_t* length = lengths.mutable_data();
    for (int64_t k = 0; k < e; ++k) {
        pairs[2 * k] = r.edge_a[k];
        pairs[2 * k + 1] = r.edge_b[k];
        length[k] = r.edge_length[k];
    }
    py::object spread = py::none();
    if (deviation) spread = per_superpixel(r.deviation, n, r.bands);
    return py::make_tuple(n, pixels, per_superpixel(r.mean, n, r.bands), spread, centroid, box, perimeter, edges,
                          lengths, r.unassigned);
}

// A measure of a label map against a truth map of its size, computed
// without the GIL by measure(labels, truth, workspace, result).
template <typename Measurement>
double against_truth(const py::array& labels, const py::array& truth, Measurement measure) {
    const tavlin::LabelMap label_map = map_source(labels, labels_type_message);
    const tavlin::LabelMap truth_map = map_source(truth, truth_type_message);
    check_same_size(truth_map, label_map.rows, label_map.cols, "labels and truth must have the same size.");
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::Measure result;
    {
        py::gil_scoped_release released;
        measure(label_map, truth_map, workspace, result);
    }
    if (result.status != tavlin::status_ok) raise_map_error(result, label_map);
    return result.value;
}

double undersegmentation(const py::array& labels, const py::array& truth) {
    return against_truth(labels, truth, tavlin::undersegmentation_error);
}

double recall(const py::array& labels, const py::array& truth, int64_t tolerance) {
    if (tolerance < 0) throw py::value_error("The tolerance must be a whole number of pixels, 0 or more.");
    return against_truth(labels, truth,
                         [tolerance](const tavlin::LabelMap& label_map, const tavlin::LabelMap& truth_map,
                                     tavlin::Workspace& workspace, tavlin::Measure& result) {
                             tavlin::boundary_recall(label_map, truth_map, tolerance, workspace, result);
                         });
}

double compact(const py::array& labels) {
    const tavlin::LabelMap label_map = map_source(labels, labels_type_message);
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::Measure result;
    {
        py::gil_scoped_release released;
        tavlin::compactness(label_map, workspace, result);
    }
    if (result.status != tavlin::status_ok) raise_map_error(result, label_map);
    return result.value;
}

}  // namespace

void define_feature_functions(py::module_& module) {
    module.def("features", &features, py::arg("cube"), py::arg("labels"), py::arg("deviation"), py::arg("threads"),
               "Features of a label map over a cube; returns (count, pixel_count, mean, deviation or None, "
               "centroid, bbox, perimeter, edges, edge_length, unassigned). Internal: use tavlin.features.");
    module.def("undersegmentation_error", &undersegmentation, py::arg("labels"), py::arg("truth"),
               "Internal: use tavlin.undersegmentation_error.");
    module.def("boundary_recall", &recall, py::arg("labels"), py::arg("truth"), py::arg("tolerance"),
               "Internal: use tavlin.boundary_recall.");
    module.def("compactness", &compact, py::arg("labels"), "Internal: use tavlin.compactness.");
}
