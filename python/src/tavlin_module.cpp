// The compiled half of the Python package: a numpy cube of any supported
// number class and layout in, the engine's labels and seeds out. The Python
// half (tavlin/_superpixels.py) checks the options with the front ends'
// rules and messages; this half checks again what the engine assumes, so
// that no call can read outside the cube or hand the engine a bad value.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "tavlin/kinds.h"
#include "tavlin/segment.h"
#include "feature_functions.h"
#include "hierarchy_functions.h"
#include "text_functions.h"
#include "tile_functions.h"
#include "stripe_functions.h"
#include "numpy_bridge.h"
#include "tile_pieces_functions.h"

namespace py = pybind11;

namespace {

// The caller's progress callable of one call (None for none).
struct ProgressHook {
    py::object progress;
};

// Tells the progress callable that `done` of `total` iterations have
// finished; false when it raised, the exception left set.
bool python_progress(int32_t done, int32_t total, void* context) {
    py::gil_scoped_acquire gil;
    ProgressHook& hook = *static_cast<ProgressHook*>(context);
    try {
        hook.progress(done, total);
    } catch (py::error_already_set& error) {
        error.restore();
        return false;
    }
    return true;
}

void check_settings(int64_t n_segments, int32_t kind, double m, int32_t threads) {
    if (n_segments < 1 || n_segments > largest_value_count) {
        throw py::value_error("n_segments must be a whole number from 1 to 2147483647.");
    }
    if (!tavlin::is_kind(kind)) {
        throw py::value_error("The distance kind must be 1 to " + std::to_string(tavlin::kind_count()) + ".");
    }
    if (!(m >= 0.0 && m <= 1.0)) throw py::value_error("spatial_weight must be a real number from 0 to 1.");
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
}

tavlin::SegmentOptions engine_options(int64_t n_segments, int32_t kind, double m, bool connectivity,
                                      int32_t threads) {
    tavlin::SegmentOptions options;
    options.count = n_segments;
    options.kind = kind;
    options.default_weight = false;
    options.weight = m;
    options.connectivity = connectivity;
    options.threads = threads;
    options.interrupted = python_interrupted;
    return options;
}

// Labels rows x cols int64 in C order.
tavlin::LabelTarget label_target(py::array_t<int64_t>& labels, int64_t cols) {
    tavlin::LabelTarget target;
    target.data = labels.mutable_data();
    target.type = tavlin::element_int64;
    target.row_stride = cols;
    target.col_stride = 1;
    target.length = static_cast<int64_t>(labels.size());
    return target;
}

// The seeds array of a result: count x 2, 0-based row and column, NaN
// beyond the seed count.
py::array_t<double> seeds_array(const tavlin::Segmentation& result) {
    const int32_t L = result.label_count;
    py::array_t<double> seeds({static_cast<py::ssize_t>(L), static_cast<py::ssize_t>(2)});
    double* out = seeds.mutable_data();
    for (int32_t i = 0; i < L; ++i) {
        out[2 * i] = result.seed_rows[i];
        out[2 * i + 1] = result.seed_cols[i];
    }
    return seeds;
}

// Raises the Python error of a failed call (raise_status_error).
[[noreturn]] void raise_python_error(const tavlin::Segmentation& result, int32_t bands) {
    raise_status_error(result.status, result.message, result.largest, bands);
}

// The caller's mask: a cols x rows uint8 array in C order (entry (row, col)
// at col * rows + row), or None.
py::array_t<uint8_t> checked_mask(const tavlin::Cube& cube, const py::object& mask) {
    if (mask.is_none()) return py::array_t<uint8_t>();
    if (!py::isinstance<py::array_t<uint8_t>>(mask)) throw py::type_error("The mask must be a uint8 array.");
    py::array_t<uint8_t> mask_array = mask.cast<py::array_t<uint8_t>>();
    if (mask_array.ndim() != 2 || mask_array.shape(0) != cube.cols || mask_array.shape(1) != cube.rows ||
        !(mask_array.flags() & py::array::c_style)) {
        throw py::value_error("The mask must be a C-ordered cols x rows array.");
    }
    return mask_array;
}

// The whole call: mask (None, or as checked_mask takes it) and nodata (None
// or a number) keep pixels out; the fifth value returned is the number
// inside.
py::tuple segment(const py::array& cube, int64_t n_segments, int32_t kind, double m, bool connectivity,
                  bool normalize, bool floor_nonpositive, int32_t threads, const py::object& mask,
                  const py::object& nodata, const py::object& progress, bool count_grid, bool fitted_weight,
                  const py::object& interrupt) {
    check_settings(n_segments, kind, m, threads);
    const tavlin::Cube source = cube_source(cube);
    const int64_t pixels = static_cast<int64_t>(source.rows) * source.cols;
    if (pixels > 0 && n_segments > pixels) {
        throw py::value_error("n_segments must be a whole number from 1 to rows*cols (" + std::to_string(pixels) +
                              ").");
    }
    tavlin::SegmentOptions options = engine_options(n_segments, kind, m, connectivity, threads);
    const py::array_t<uint8_t> mask_array = checked_mask(source, mask);
    if (!mask.is_none()) {
        options.mask.data = mask_array.data();
        options.mask.row_stride = 1;
        options.mask.col_stride = source.rows;
        options.mask.length = static_cast<int64_t>(mask_array.size());
    }
    options.has_nodata = !nodata.is_none();
    options.nodata = options.has_nodata ? nodata.cast<double>() : 0.0;
    options.normalize = normalize;
    options.floor_low_values = floor_nonpositive;
    options.count_grid = count_grid;
    options.default_weight = fitted_weight;
    options.fitted_weight = fitted_weight;
    InterruptHook asked{interrupt};
    options.interrupt_context = &asked;
    ProgressHook hook{progress};
    if (!progress.is_none()) {
        options.progress = python_progress;
        options.progress_context = &hook;
    }

    py::array_t<int64_t> labels({static_cast<py::ssize_t>(source.rows), static_cast<py::ssize_t>(source.cols)});
    const tavlin::LabelTarget target = label_target(labels, source.cols);
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::Segmentation result;
    {
        py::gil_scoped_release released;
        tavlin::segment_cube(source, options, target, workspace, result);
    }
    if (result.status != tavlin::status_ok) raise_python_error(result, source.bands);
    return py::make_tuple(labels, seeds_array(result), result.scale, result.floored, result.inside, result.weight);
}

// The engine's dense image of a cube, prepared as segment() prepares it: the
// bare engine's input for the timing script and the tests.
py::tuple prepare(const py::array& cube, bool normalize, bool floor_nonpositive, int32_t threads) {
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    const tavlin::Cube source = cube_source(cube);
    py::array_t<double> dense({static_cast<py::ssize_t>(source.cols), static_cast<py::ssize_t>(source.rows),
                               static_cast<py::ssize_t>(source.bands)});
    double* out = dense.mutable_data();
    tavlin::Segmentation result;
    {
        py::gil_scoped_release released;
        tavlin::prepare_values(source, normalize, floor_nonpositive, threads, out, result);
    }
    if (result.status != tavlin::status_ok) raise_python_error(result, source.bands);
    return py::make_tuple(dense, result.scale, result.floored);
}

// The bare engine on its own dense image (cols x rows x bands, C order, as
// prepare() returns it): no scan, no conversion.
py::tuple segment_prepared(const py::array_t<double, py::array::c_style>& dense, int64_t n_segments, int32_t kind,
                           double m, bool connectivity, int32_t threads) {
    check_settings(n_segments, kind, m, threads);
    if (dense.ndim() != 3) throw py::value_error("The prepared image must be a cols x rows x bands array.");
    const tavlin::Cube source = cube_source(dense);
    const int32_t rows = source.cols;
    const int32_t cols = source.rows;
    if (n_segments > static_cast<int64_t>(rows) * cols && static_cast<int64_t>(rows) * cols > 0) {
        throw py::value_error("n_segments must be a whole number from 1 to rows*cols.");
    }
    const tavlin::SegmentOptions options = engine_options(n_segments, kind, m, connectivity, threads);
    py::array_t<int64_t> labels({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    const tavlin::LabelTarget target = label_target(labels, cols);
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::Segmentation result;
    {
        py::gil_scoped_release released;
        tavlin::segment_prepared(dense.data(), rows, cols, source.bands, options, target, workspace, result);
    }
    if (result.status != tavlin::status_ok) raise_python_error(result, source.bands);
    return py::make_tuple(labels, seeds_array(result));
}

}  // namespace

PYBIND11_MODULE(_tavlin, module) {
    module.doc() = "The compiled engine calls behind tavlin.superpixels (internal).";
    translate_memory_errors();
    module.def("segment", &segment, py::arg("cube"), py::arg("n_segments"), py::arg("kind"), py::arg("m"),
               py::arg("connectivity"), py::arg("normalize"), py::arg("floor_nonpositive"), py::arg("threads"),
               py::arg("mask") = py::none(), py::arg("nodata") = py::none(), py::arg("progress") = py::none(),
               py::arg("count_grid") = false, py::arg("fitted_weight") = false, py::arg("interrupt") = py::none(),
               "Segments a checked cube (fitted_weight: the weight fitted to the scene, m unused); returns "
               "(labels, seeds, scale, floored, pixels inside the mask, the weight used). "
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
            if (!tavlin::is_kind(kind)) {
                throw py::value_error("The distance kind must be 1 to " + std::to_string(tavlin::kind_count()) + ".");
            }
            if (bands < 0) throw py::value_error("bands must not be negative.");
            return tavlin::default_weight(kind, bands);
        },
        py::arg("kind"), py::arg("bands"), "The front ends' default spatial weight of a kind for a band count.");
    module.attr("maximum_threads") = tavlin::maximum_threads;
    module.attr("iteration_count") = tavlin::iteration_count;
    module.def(
        "simd_level", [] { return std::string(tavlin::vector_level_name(tavlin::process_vector_level())); },
        "The vector level the engine runs in this process: 'portable', 'sse2', 'avx2' or 'avx512', the widest "
        "this processor has that gave the portable level's bits on the engine's check (TAVLIN_SIMD_LEVEL, read "
        "once, lowers it for tests). Every level gives the same bits.");
    // Everything the Python front end knows of the kinds, from the kind table:
    // names in number order, why one band gives a kind a plain grid (None
    // when it does not: the warning's text), the choices for error texts, and
    // the kind a caller who names none gets.
    py::list names, one_band_notes;
    for (int32_t kind = 1; kind <= tavlin::kind_count(); ++kind) {
        names.append(tavlin::kind_name(kind));
        const char* note = tavlin::kind_one_band_note(kind);
        one_band_notes.append(note != nullptr ? py::object(py::str(note)) : py::none());
    }
    module.attr("distance_names") = py::tuple(names);
    module.attr("distance_one_band_notes") = py::tuple(one_band_notes);
    module.attr("distance_choices") = tavlin::kind_choices();
    module.attr("front_end_kind") = tavlin::front_end_kind();
    define_feature_functions(module);
    define_hierarchy_functions(module);
    define_text_functions(module);
    define_tile_pieces_functions(module);
    define_tile_functions(module);
    define_stripe_functions(module);
}
