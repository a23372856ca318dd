// The compiled half of the Python package: a numpy cube of any supported
// number class and layout in, the engine's labels and seeds out. The Python
// half (tavlin/_superpixels.py) checks the options with the front ends'
// rules and messages; this half checks again what the engine assumes, so
// that no call can read outside the cube or hand the engine a bad value.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/distance_kinds.h"
#include "engine/level_check.h"
#include "engine/prepare_cube.h"
#include "engine/segment_image.h"
#include "feature_functions.h"
#include "numpy_bridge.h"

namespace py = pybind11;

namespace {

// What the engine's hook of one call reports to: the caller's progress
// callable (None for none) and the iterations it has been told of.
struct ProgressHook {
    py::object progress;
    int32_t done = 0;
};

// Tells the progress callable, if any, that `done` of the clustering
// iterations have finished; false when it raised, the exception left set.
// Needs the GIL.
bool report_progress(ProgressHook& hook, int32_t done) {
    if (hook.progress.is_none()) return true;
    try {
        hook.progress(done, cluster_iterations);
    } catch (py::error_already_set& error) {
        error.restore();
        return false;
    }
    return true;
}

// Asked by the engine between iterations, on the calling thread: takes the
// GIL for a moment so that Ctrl-C (or any signal handler that raises) stops
// the call, and reports the iteration just finished. The exception stays set
// for the caller to raise.
bool python_interrupted(void* context) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) return true;
    ProgressHook& hook = *static_cast<ProgressHook*>(context);
    return !report_progress(hook, ++hook.done);
}

void check_settings(int64_t n_segments, int32_t kind, double m, int32_t threads) {
    if (n_segments < 1 || n_segments > largest_value_count) {
        throw py::value_error("n_segments must be a whole number from 1 to 2147483647.");
    }
    if (find_distance_kind(kind) == nullptr) {
        throw py::value_error("The distance kind must be 1 to " + std::to_string(kind_count) + ".");
    }
    if (!(m >= 0.0 && m <= 1.0)) throw py::value_error("spatial_weight must be a real number from 0 to 1.");
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
}

// The engine run on an image already in place; fills labels (rows x cols, C
// order, labels from 1, 0 for a pixel no seed claimed) and returns the seeds
// array (count x 2, 0-based row and column, NaN beyond the seed count).
// Called with the GIL held; releases it for the engine. progress (None for
// none) is called as progress(done, total) after each iteration, the last
// one once the labels are complete.
py::array_t<double> run_engine(SegmentationInput request, int64_t* labels,
                               const py::object& progress = py::none()) {
    ProgressHook hook{progress};
    request.options.interrupted = python_interrupted;
    request.options.interrupt_context = &hook;
    const int32_t rows = request.W;
    const int32_t cols = request.H;
    Workspace workspace(scratch_allocator());
    SegmentationOutput result;
    bool completed = false;
    {
        py::gil_scoped_release released;
        completed = segment_image(request, workspace, result);
        if (completed) {
            for (int64_t c = 0; c < cols; ++c) {
                const int32_t* column = result.labels + c * rows;
                for (int64_t r = 0; r < rows; ++r) labels[r * cols + c] = static_cast<int64_t>(column[r]) + 1;
            }
        }
    }
    if (!completed || !report_progress(hook, cluster_iterations)) throw py::error_already_set();

    const int32_t L = result.label_count;
    const int32_t n = result.seed_count;
    py::array_t<double> seeds({static_cast<py::ssize_t>(L), static_cast<py::ssize_t>(2)});
    double* out = seeds.mutable_data();
    const double no_seed = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < L; ++i) {
        out[2 * i] = i < n ? result.seed_x[i] : no_seed;
        out[2 * i + 1] = i < n ? result.seed_y[i] : no_seed;
    }
    return seeds;
}

// The outputs for a cube the seed grid placed no seed in (n_segments too small
// for its shorter side), as the Octave front end gives them: one superpixel of
// every pixel inside the mask, its seed at their centre. Fills labels (rows x
// cols, C order) and returns the seeds array. Assumes a pixel is inside.
py::array_t<double> whole_image(const CubeSource& source, int64_t* labels) {
    const int64_t rows = source.W;
    const int64_t cols = source.H;
    for (int64_t p = 0; p < rows * cols; ++p) {
        labels[(p % rows) * cols + p / rows] = source.mask == nullptr || source.mask[p] != 0 ? 1 : 0;
    }
    py::array_t<double> seeds({static_cast<py::ssize_t>(1), static_cast<py::ssize_t>(2)});
    double* out = seeds.mutable_data();
    inside_centre(source.mask, source.W, source.H, out[0], out[1]);
    return seeds;
}

SegmentationInput engine_request(int32_t rows, int32_t cols, int32_t bands, int64_t n_segments, int32_t kind,
                                  double m, bool connectivity, int32_t threads) {
    SegmentationInput request;
    request.W = rows;
    request.H = cols;
    request.B = bands;
    request.K = static_cast<int32_t>(n_segments);
    request.m = m;
    request.kind = kind;
    request.connectivity = connectivity;
    request.options.threads = threads;
    return request;
}

// The engine's mask of a call in the workspace (null for none): the given
// mask, a cols x rows uint8 array in C order (the engine's pixel order,
// p = col * rows + row), with the pixels whose every band is nodata cleared.
// inside is the number of pixels in it.
const uint8_t* engine_mask(const CubeSource& source, const py::object& mask, const py::object& nodata,
                           int32_t threads, Workspace& workspace, int64_t& inside) {
    const int64_t pixels = static_cast<int64_t>(source.W) * source.H;
    inside = pixels;
    if (mask.is_none() && nodata.is_none()) return nullptr;
    const uint8_t* given = nullptr;
    py::array_t<uint8_t> mask_array;
    if (!mask.is_none()) {
        if (!py::isinstance<py::array_t<uint8_t>>(mask)) throw py::type_error("The mask must be a uint8 array.");
        mask_array = mask.cast<py::array_t<uint8_t>>();
        if (mask_array.ndim() != 2 || mask_array.shape(0) != source.H || mask_array.shape(1) != source.W ||
            !(mask_array.flags() & py::array::c_style)) {
            throw py::value_error("The mask must be a C-ordered cols x rows array.");
        }
        given = mask_array.data();
    }
    const bool has_nodata = !nodata.is_none();
    const double value = has_nodata ? nodata_for_cube(source.type, nodata.cast<double>()) : 0.0;
    uint8_t* out = workspace.array<uint8_t>(pixels);
    {
        py::gil_scoped_release released;
        for (int64_t p = 0; p < pixels; ++p) out[p] = given == nullptr || given[p] != 0 ? 1 : 0;
        if (has_nodata) {
            inside = clear_nodata_pixels(source, value, out, threads);
        } else {
            inside = 0;
            for (int64_t p = 0; p < pixels; ++p) inside += out[p];
        }
    }
    return out;
}

// The whole call: scan, prepare (only when the values change), segment.
// mask (None, or as engine_mask takes it) and nodata (None or a number)
// keep pixels out; the fifth value returned is the number inside.
py::tuple segment(const py::array& cube, int64_t n_segments, int32_t kind, double m, bool connectivity,
                  bool normalize, bool floor_nonpositive, int32_t threads, const py::object& mask,
                  const py::object& nodata, const py::object& progress) {
    check_settings(n_segments, kind, m, threads);
    CubeSource source = cube_source(cube);
    const int64_t pixels = static_cast<int64_t>(source.W) * source.H;
    if (pixels > 0 && n_segments > pixels) {
        throw py::value_error("n_segments must be a whole number from 1 to rows*cols (" + std::to_string(pixels) +
                              ").");
    }
    Workspace masks(scratch_allocator());
    int64_t inside = pixels;
    source.mask = engine_mask(source, mask, nodata, threads, masks, inside);
    // The grid step follows from the pixels inside: a count above theirs
    // would round it to 0 and place no seed, where one seed a pixel is meant.
    if (inside > 0 && n_segments > inside) n_segments = inside;

    CubeScan scan;
    {
        py::gil_scoped_release released;
        scan = scan_cube(source, threads);
    }
    if (!scan.finite) throw py::value_error("The cube must hold finite values only (it has NaN or Inf).");
    if (distance_sums_overflow(scan, source.B, normalize)) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "With normalize=False the cube's values are too large for the distance sums (largest "
                      "magnitude %.6g over %d bands): use normalize=True, or scale the cube down.",
                      scan.largest, static_cast<int>(source.B));
        throw py::value_error(message);
    }
    const CubePreparation plan = plan_preparation(scan, normalize, floor_nonpositive);

    py::array_t<int64_t> labels({static_cast<py::ssize_t>(source.W), static_cast<py::ssize_t>(source.H)});
    SegmentationInput request =
        engine_request(source.W, source.H, source.B, n_segments, kind, m, connectivity, threads);
    request.mask = source.mask;
    Workspace prepared(scratch_allocator());
    int64_t floored = 0;
    // The values go to the engine as they are when nothing changes them and
    // they already lie in its layout (a cols x rows x bands C-ordered array
    // seen through its transpose); anything else, numpy's C order of the cube
    // included, goes through the conversion pass, which shares the
    // reordering out over threads.
    const bool in_place = source.type == element_double && plan.scale == 1.0 && !plan.apply_floor &&
                          (source.B <= 1 || source.band_stride == 1) && (source.W <= 1 || source.x_stride == source.B) &&
                          (source.H <= 1 || source.y_stride == static_cast<int64_t>(source.W) * source.B);
    if (in_place) {
        request.image = static_cast<const double*>(source.data);
    } else {
        double* dense = prepared.array<double>(pixels * source.B);
        {
            py::gil_scoped_release released;
            floored = write_engine_cube(source, plan.scale, plan.apply_floor, plan.floor_value, dense, threads);
        }
        request.image = dense;
    }
    py::array_t<double> seeds = run_engine(request, labels.mutable_data(), progress);
    if (seeds.shape(0) == 0 && inside > 0) seeds = whole_image(source, labels.mutable_data());
    return py::make_tuple(labels, seeds, plan.scale, floored, inside);
}

// The engine's dense image of a cube, prepared as segment() prepares it: the
// bare engine's input for the timing script and the tests.
py::tuple prepare(const py::array& cube, bool normalize, bool floor_nonpositive, int32_t threads) {
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    const CubeSource source = cube_source(cube);
    CubeScan scan;
    {
        py::gil_scoped_release released;
        scan = scan_cube(source, threads);
    }
    if (!scan.finite) throw py::value_error("The cube must hold finite values only (it has NaN or Inf).");
    const CubePreparation plan = plan_preparation(scan, normalize, floor_nonpositive);
    py::array_t<double> dense(
        {static_cast<py::ssize_t>(source.H), static_cast<py::ssize_t>(source.W), static_cast<py::ssize_t>(source.B)});
    double* out = dense.mutable_data();
    int64_t floored = 0;
    {
        py::gil_scoped_release released;
        floored = write_engine_cube(source, plan.scale, plan.apply_floor, plan.floor_value, out, threads);
    }
    return py::make_tuple(dense, plan.scale, floored);
}

// The bare engine on its own dense image (cols x rows x bands, C order, as
// prepare() returns it): no scan, no conversion.
py::tuple segment_prepared(const py::array_t<double, py::array::c_style>& dense, int64_t n_segments, int32_t kind,
                           double m, bool connectivity, int32_t threads) {
    check_settings(n_segments, kind, m, threads);
    if (dense.ndim() != 3) throw py::value_error("The prepared image must be a cols x rows x bands array.");
    const CubeSource source = cube_source(dense);
    const int32_t rows = source.H;
    const int32_t cols = source.W;
    if (n_segments > static_cast<int64_t>(rows) * cols && static_cast<int64_t>(rows) * cols > 0) {
        throw py::value_error("n_segments must be a whole number from 1 to rows*cols.");
    }
    py::array_t<int64_t> labels({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    SegmentationInput request = engine_request(rows, cols, source.B, n_segments, kind, m, connectivity, threads);
    request.image = dense.data();
    py::array_t<double> seeds = run_engine(request, labels.mutable_data());
    return py::make_tuple(labels, seeds);
}

}  // namespace

PYBIND11_MODULE(_tavlin, module) {
    module.doc() = "The compiled engine calls behind tavlin.superpixels (internal).";
    module.def("segment", &segment, py::arg("cube"), py::arg("n_segments"), py::arg("kind"), py::arg("m"),
               py::arg("connectivity"), py::arg("normalize"), py::arg("floor_nonpositive"), py::arg("threads"),
               py::arg("mask") = py::none(), py::arg("nodata") = py::none(), py::arg("progress") = py::none(),
               "Segments a checked cube; returns (labels, seeds, scale, floored, pixels inside the mask). "
               "Internal: use tavlin.superpixels.");
    module.def("prepare", &prepare, py::arg("cube"), py::arg("normalize"), py::arg("floor_nonpositive"),
               py::arg("threads"),
               "The engine's dense cols x rows x bands image of a cube, prepared as segment prepares it; returns "
               "(image, scale, floored).");
    module.def("segment_prepared", &segment_prepared, py::arg("image"), py::arg("n_segments"), py::arg("kind"),
               py::arg("m"), py::arg("connectivity"), py::arg("threads"),
               "The bare engine on an image from prepare; returns (labels, seeds).");
    module.def(
        "default_spatial_weight",
        [](int32_t kind, int32_t bands) {
            const DistanceKindInfo* info = find_distance_kind(kind);
            if (info == nullptr) {
                throw py::value_error("The distance kind must be 1 to " + std::to_string(kind_count) + ".");
            }
            if (bands < 0) throw py::value_error("bands must not be negative.");
            return default_spatial_weight(*info, bands);
        },
        py::arg("kind"), py::arg("bands"), "The front ends' default spatial weight of a kind for a band count.");
    module.def(
        "simd_level", [] { return std::string(simd_level_name(process_simd_level())); },
        "The vector level the engine runs in this process: 'portable', 'sse2', 'avx2' or 'avx512', the widest "
        "this processor has that gave the portable level's bits on the engine's check (TAVLIN_SIMD_LEVEL, read "
        "once, lowers it for tests). The divergences ('sid', 'sidtan') run 'avx2' at most. Every level gives "
        "the same bits.");
    // Everything the Python front end knows of the kinds, from the kind table:
    // names in number order, each kind's further names, whether its 'floor'
    // applies, why one band gives it a plain grid (None when it does not),
    // and the choices for error texts.
    py::list names, aliases, floors, one_band_notes;
    for (const DistanceKindInfo& info : distance_kinds) {
        names.append(info.name);
        py::list more;
        for (const char* alias : info.aliases) {
            if (alias != nullptr) more.append(alias);
        }
        aliases.append(py::tuple(more));
        floors.append(info.floors_low_values);
        one_band_notes.append(info.one_band_note != nullptr ? py::object(py::str(info.one_band_note)) : py::none());
    }
    module.attr("distance_names") = py::tuple(names);
    module.attr("distance_aliases") = py::tuple(aliases);
    module.attr("distance_floors") = py::tuple(floors);
    module.attr("distance_one_band_notes") = py::tuple(one_band_notes);
    module.attr("distance_choices") = distance_kind_choices();
    define_feature_functions(module);
}
