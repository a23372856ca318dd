// Features and quality measures of a label map: numpy maps of any integer or
// boolean dtype and layout are checked and turned into engine labels (host
// label - 1, -1 unassigned) in one pass without the GIL, then the engine
// runs, also without it. The Python half (tavlin/_features.py) checks the
// options and brings odd layouts into one this half reads; every rule on the
// cube and the maps is checked here.
#include "feature_functions.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/element_value.h"
#include "engine/quality_measures.h"
#include "engine/superpixel_features.h"
#include "engine/thread_count.h"
#include "engine/worker_threads.h"
#include "numpy_bridge.h"

namespace py = pybind11;

namespace {

constexpr const char* labels_type_message = "labels must be a rows x cols array of integers or booleans.";
constexpr const char* truth_type_message = "truth must be a rows x cols array of integers or booleans.";
constexpr const char* truth_value_message = "truth must hold whole numbers from 0 (background) to 2147483647.";

// A rows x cols map of an integer or boolean dtype, read in place: the value
// at (row, col) lies row_stride * row + col_stride * col elements from data.
struct MapSource {
    const void* data = nullptr;
    ElementType type = element_int64;
    int32_t rows = 0;
    int32_t cols = 0;
    int64_t row_stride = 0;
    int64_t col_stride = 0;
};

MapSource map_source(const py::array& map, const char* type_message) {
    MapSource source;
    if (!element_type_of(map.dtype(), source.type) || source.type == element_double ||
        source.type == element_single) {
        throw py::type_error(type_message);
    }
    if (map.ndim() != 2) throw py::value_error(type_message);
    const int64_t rows = map.shape(0);
    const int64_t cols = map.shape(1);
    if (rows > largest_value_count || cols > largest_value_count || rows * cols > largest_value_count) {
        throw py::value_error("A map may have at most 2147483647 pixels.");
    }
    int64_t strides[2] = {0, 0};
    element_strides(map, "The map's", strides);
    source.data = map.data();
    source.rows = static_cast<int32_t>(rows);
    source.cols = static_cast<int32_t>(cols);
    source.row_stride = strides[0];
    source.col_stride = strides[1];
    return source;
}

int64_t pixel_count(const MapSource& map) { return static_cast<int64_t>(map.rows) * map.cols; }

void check_same_size(const MapSource& map, int32_t rows, int32_t cols, const char* message) {
    if (map.rows != rows || map.cols != cols) throw py::value_error(message);
}

// Checks that every value lies in 0 .. high and writes value - shift of
// (row, col) to out[row * cols + col], the engine's raster order with x along
// the columns. Returns the largest value, or -1 when a value lies outside.
// Called without the GIL.
int64_t copy_map(const MapSource& map, int64_t high, int32_t shift, int32_t* out) {
    return with_element_type(map.type, [&](auto tag) -> int64_t {
        using T = typename decltype(tag)::type;
        const double top = static_cast<double>(high);
        double largest = 0.0;
        bool inside = true;
        for (int64_t r = 0; r < map.rows; ++r) {
            for (int64_t c = 0; c < map.cols; ++c) {
                // Exact for every value up to 2^53, and for larger ones still
                // above top (rounding keeps the order), so the test is sound.
                const double v = element_value<T>(map.data, r * map.row_stride + c * map.col_stride);
                if (!(v >= 0.0 && v <= top)) {
                    inside = false;
                    continue;
                }
                largest = std::max(largest, v);
                out[r * map.cols + c] = static_cast<int32_t>(v) - shift;
            }
        }
        return inside ? static_cast<int64_t>(largest) : -1;
    });
}

// A label map as engine labels: its superpixel count (the largest label),
// after the check that labels lie in 0 .. rows*cols.
int32_t engine_labels(const MapSource& map, int32_t* out) {
    int64_t largest = 0;
    {
        py::gil_scoped_release released;
        largest = copy_map(map, pixel_count(map), 1, out);
    }
    if (largest < 0) {
        throw py::value_error("labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols (" +
                              std::to_string(pixel_count(map)) + ").");
    }
    return static_cast<int32_t>(largest);
}

void engine_truth(const MapSource& map, int32_t* out) {
    int64_t largest = 0;
    {
        py::gil_scoped_release released;
        largest = copy_map(map, largest_value_count, 0, out);
    }
    if (largest < 0) throw py::value_error(truth_value_message);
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

// The engine shares bands out over threads and reads each of its bands over
// the whole image. With a pixel's bands side by side, numpy's usual order,
// every band's pass drags the whole cube through the caches (four times
// slower on a 610 x 340 x 103 cube); a copy with one plane per band reads it
// once. The copy moves each value's bytes unchanged, so the bits stay.
bool bands_side_by_side(const CubeSource& cube) {
    return cube.B > 1 && cube.band_stride < cube.x_stride && cube.band_stride < cube.y_stride;
}

template <typename T>
void copy_band_planes(const CubeSource& cube, T* planes, int32_t threads) {
    const T* data = static_cast<const T*>(cube.data);
    const int64_t W = cube.W;
    const int64_t plane = W * cube.H;
    PhaseBarrier barrier;
    run_together(threads, barrier, [&](int32_t t, int32_t started) {
        const int64_t first_row = cube.H * static_cast<int64_t>(t) / started;
        const int64_t end_row = cube.H * static_cast<int64_t>(t + 1) / started;
        for (int64_t y = first_row; y < end_row; ++y) {
            for (int64_t x = 0; x < W; ++x) {
                const T* pixel = data + x * cube.x_stride + y * cube.y_stride;
                T* out = planes + y * W + x;
                for (int64_t b = 0; b < cube.B; ++b) out[b * plane] = pixel[b * cube.band_stride];
            }
        }
    });
}

// The cube with one plane per band, in workspace memory; called without the GIL.
CubeSource band_planes(const CubeSource& cube, int64_t item_size, int32_t threads, Workspace& workspace) {
    const int64_t values = static_cast<int64_t>(cube.W) * cube.H * cube.B;
    const int32_t count = threads > 0 ? threads : choose_thread_count(cube.W, cube.H, cube.B);
    void* planes = workspace.array<uint64_t>((values * item_size + 7) / 8);
    switch (item_size) {
        case 1: copy_band_planes(cube, static_cast<uint8_t*>(planes), count); break;
        case 2: copy_band_planes(cube, static_cast<uint16_t*>(planes), count); break;
        case 4: copy_band_planes(cube, static_cast<uint32_t*>(planes), count); break;
        default: copy_band_planes(cube, static_cast<uint64_t*>(planes), count); break;
    }
    CubeSource copy = cube;
    copy.data = planes;
    copy.x_stride = 1;
    copy.y_stride = cube.W;
    copy.band_stride = static_cast<int64_t>(cube.W) * cube.H;
    return copy;
}

py::tuple features(const py::array& cube, const py::array& labels, bool deviation, int32_t threads) {
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    CubeSource source = cube_layout(cube);
    // The engine's x runs along the columns here, as in the M gateway of the
    // features: centroids, boxes and the graph's order then agree with it.
    std::swap(source.W, source.H);
    std::swap(source.x_stride, source.y_stride);
    const MapSource map = map_source(labels, labels_type_message);
    check_same_size(map, source.H, source.W, "labels must be rows x cols, the size of the cube's first two extents.");

    Workspace workspace(scratch_allocator());
    int32_t* raster = workspace.array<int32_t>(pixel_count(map));
    FeatureRequest request;
    request.cube = source;
    request.labels = raster_label_image(raster, map.rows, map.cols);
    request.count = engine_labels(map, raster);
    request.standard_deviation = deviation;
    request.threads = threads;
    FeatureResult r;
    {
        py::gil_scoped_release released;
        if (bands_side_by_side(source)) request.cube = band_planes(source, cube.itemsize(), threads, workspace);
        superpixel_features(request, workspace, r);
    }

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
        c[2 * i] = r.centroid_y[i];
        c[2 * i + 1] = r.centroid_x[i];
        b[4 * i] = r.first_y[i];
        b[4 * i + 1] = r.first_x[i];
        b[4 * i + 2] = r.last_y[i];
        b[4 * i + 3] = r.last_x[i];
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
    if (deviation) spread = per_superpixel(r.deviation, n, r.B);
    return py::make_tuple(n, pixels, per_superpixel(r.mean, n, r.B), spread, centroid, box, perimeter, edges,
                          lengths, r.unassigned);
}

// The labels and, when given, the truth of a measure, checked and in the
// engine's terms.
struct MeasureMaps {
    LabelImage labels;
    LabelImage truth;
    int32_t count = 0;
};

MeasureMaps measure_maps(const py::array& labels, const py::array* truth, Workspace& workspace) {
    const MapSource label_map = map_source(labels, labels_type_message);
    MapSource truth_map;
    if (truth != nullptr) {
        truth_map = map_source(*truth, truth_type_message);
        check_same_size(truth_map, label_map.rows, label_map.cols, "labels and truth must have the same size.");
    }
    MeasureMaps maps;
    int32_t* raster = workspace.array<int32_t>(pixel_count(label_map));
    maps.count = engine_labels(label_map, raster);
    maps.labels = raster_label_image(raster, label_map.rows, label_map.cols);
    if (truth != nullptr) {
        int32_t* truth_raster = workspace.array<int32_t>(pixel_count(truth_map));
        engine_truth(truth_map, truth_raster);
        maps.truth = raster_label_image(truth_raster, truth_map.rows, truth_map.cols);
    }
    return maps;
}

double undersegmentation(const py::array& labels, const py::array& truth) {
    Workspace workspace(scratch_allocator());
    const MeasureMaps maps = measure_maps(labels, &truth, workspace);
    py::gil_scoped_release released;
    return undersegmentation_error(maps.labels, maps.truth, workspace);
}

double recall(const py::array& labels, const py::array& truth, int64_t tolerance) {
    if (tolerance < 0) throw py::value_error("The tolerance must be a whole number of pixels, 0 or more.");
    Workspace workspace(scratch_allocator());
    const MeasureMaps maps = measure_maps(labels, &truth, workspace);
    // A tolerance beyond the map's larger side reaches every pixel already.
    const int64_t reach = std::min<int64_t>(tolerance, std::max(maps.labels.W, maps.labels.H));
    py::gil_scoped_release released;
    return boundary_recall(maps.labels, maps.truth, reach, workspace);
}

double compact(const py::array& labels) {
    Workspace workspace(scratch_allocator());
    const MeasureMaps maps = measure_maps(labels, nullptr, workspace);
    py::gil_scoped_release released;
    return compactness(maps.labels, maps.count, workspace);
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
