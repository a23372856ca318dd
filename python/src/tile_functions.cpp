// The scene's plan, the halo and the window call of tavlin/tiles.h for the
// tiled front end (tavlin/_tiled.py): private entries, whose arguments the
// front end has checked; checked again here so that no call reads outside
// an array.
#include "tile_functions.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tavlin/kinds.h"
#include "tavlin/tiles.h"
#include "numpy_bridge.h"

namespace py = pybind11;

namespace {

// The plan of a request; raises InvalidArgumentError for one out of range,
// ValuesTooLargeError for values too large for the distance sums.
tavlin::ScenePlan checked_plan(const tavlin::ScenePlanRequest& request) {
    // plan_scene reports a bad request in plan.status instead of throwing, so the status has to be
    // read before any other field of the plan. Both scene_plan and plan_of come through here,
    // which gives a fresh request and one read back from a dict the same checks and errors.
    tavlin::ScenePlan plan;
    tavlin::plan_scene(request, plan);
    if (plan.status != tavlin::status_ok) {
        raise_status_error(plan.status, plan.message, request.largest, request.bands);
    }
    return plan;
}

// The dict returned mixes two groups of keys: the request's values, which plan_of reads back to
// make the plan again, and the values plan_scene derived from them, which are there for the Python
// side. A request key renamed or dropped here must be changed in plan_of too.
py::dict scene_plan(int64_t rows, int64_t cols, int32_t bands, int64_t count, int32_t kind, const py::object& weight,
                    bool normalize, bool floor_low_values, double largest, int64_t inside, bool with_seeds,
                    bool count_grid) {
    tavlin::ScenePlanRequest request;
    request.rows = rows;
    request.cols = cols;
    request.bands = bands;
    request.count = count;
    request.kind = kind;
    // A weight of None asks for the kind's default; the 0.0 on the next line then only fills the
    // field and is not a weight of zero. A caller who wants zero passes 0.0, which leaves
    // default_weight false.
    request.default_weight = weight.is_none();
    request.weight = weight.is_none() ? 0.0 : weight.cast<double>();
    request.normalize = normalize;
    request.floor_low_values = floor_low_values;
    request.largest = largest;
    request.inside = inside;
    request.count_grid = count_grid;
    const tavlin::ScenePlan plan = checked_plan(request);
    // Without seeds both arrays have length 0, and the keys seed_rows and seed_cols are left out
    // of the dict further down.
    const int64_t seeds = with_seeds ? plan.grid_rows * plan.grid_columns : 0;
    py::array_t<int64_t> seed_rows(static_cast<py::ssize_t>(seeds));
    py::array_t<int64_t> seed_cols(static_cast<py::ssize_t>(seeds));
    int64_t* out_rows = seed_rows.mutable_data();
    int64_t* out_cols = seed_cols.mutable_data();
    // The test of seeds belongs in the loop condition: with seeds=False the plan still has its
    // grid shape, and the loop would write into arrays of length 0.
    for (int64_t i = 0; seeds > 0 && i < plan.grid_rows; ++i) {
        // A seed's number is i * grid_columns + j, where i picks the scene column and j the scene
        // row, so numbers run down one scene column before moving to the next. With grid_columns
        // 4, the seed at i = 2, j = 1 has number 9. The column depends on i alone and is worked
        // out once for each pass of the inner loop.
        const int64_t col = tavlin::grid_col_of(plan, i);
        for (int64_t j = 0; j < plan.grid_columns; ++j) {
            out_rows[i * plan.grid_columns + j] = tavlin::grid_row_of(plan, j);
            out_cols[i * plan.grid_columns + j] = col;
        }
    }
    py::dict d;
    d["rows"] = rows;
    d["cols"] = cols;
    d["bands"] = bands;
    // This is the count asked for, not plan.count_used, because plan_of has to start from the same
    // request to arrive at the same grid.
    d["count"] = count;
    d["kind"] = kind;
    d["normalize"] = normalize;
    // The flag as requested, which plan_of reads; apply_floor below is what the plan made of it.
    d["floor"] = floor_low_values;
    d["largest"] = largest;
    d["inside"] = inside;
    d["count_grid"] = count_grid;
    d["grid_step"] = plan.grid_step;
    d["count_used"] = plan.count_used;
    // The plan's resolved weight takes the place of the request's, so a request for the default is
    // stored as a number and plan_of never meets None here.
    d["weight"] = plan.weight;
    d["scale"] = plan.scale;
    d["apply_floor"] = plan.apply_floor;
    d["floor_value"] = plan.floor_value;
    d["grid_shape"] = py::make_tuple(plan.grid_rows, plan.grid_columns);
    if (with_seeds) {
        d["seed_rows"] = seed_rows;
        d["seed_cols"] = seed_cols;
    }
    d["fallback"] = plan.fallback;
    return d;
}

}  // namespace

// The plan a dict of scene_plan stands for, made again from its request.
tavlin::ScenePlan plan_of(const py::dict& d) {
    // Only the request keys are read. Changing a derived entry such as grid_step or scale in the
    // dict therefore has no effect on later calls, while changing a request key gives a different
    // plan. A missing key raises KeyError. Python objects are read here, so the GIL must be held.
    tavlin::ScenePlanRequest request;
    request.rows = d["rows"].cast<int64_t>();
    request.cols = d["cols"].cast<int64_t>();
    request.bands = d["bands"].cast<int32_t>();
    request.count = d["count"].cast<int64_t>();
    request.kind = d["kind"].cast<int32_t>();
    // The dict already holds a resolved weight, so the default must not be chosen again; a number
    // put under that key, such as a fitted weight, is used as it stands.
    request.default_weight = false;
    request.weight = d["weight"].cast<double>();
    request.normalize = d["normalize"].cast<bool>();
    request.floor_low_values = d["floor"].cast<bool>();
    request.largest = d["largest"].cast<double>();
    request.inside = d["inside"].cast<int64_t>();
    request.count_grid = d["count_grid"].cast<bool>();
    return checked_plan(request);
}

// The window's mask: None, or a rows x cols array of bool or uint8 (any
// strides), nonzero inside.
tavlin::PixelMask window_mask(const py::object& mask, const tavlin::Cube& window, py::array& keep) {
    // With no mask the default-constructed PixelMask is returned and keep is left untouched.
    tavlin::PixelMask out;
    if (mask.is_none()) return out;
    if (!py::isinstance<py::array>(mask)) throw py::type_error("The mask must be a numpy array of bool or uint8.");
    // The mask's pixels are not copied: out.data will point into this array's memory. The caller
    // owns keep and must let it live until the engine call that uses the mask has returned.
    keep = mask.cast<py::array>();
    const py::dtype dtype = keep.dtype();
    // The item size and the kind are both needed: uint16 is also of kind 'u' but has two bytes,
    // and int8 has one byte but is of kind 'i'. Both are refused.
    if (keep.itemsize() != 1 || (dtype.kind() != 'b' && dtype.kind() != 'u')) {
        throw py::type_error("The mask must be a numpy array of bool or uint8.");
    }
    // The order is rows x cols, the reverse of the cols x rows mask that the whole-scene segment
    // call takes.
    if (keep.ndim() != 2 || keep.shape(0) != window.rows || keep.shape(1) != window.cols) {
        throw py::value_error("The mask must have the window's rows x cols.");
    }
    // The strides are kept apart for the two axes so that slices and transposed views work without
    // a copy. A C-ordered 3 x 4 mask has strides 4 and 1, which puts pixel (2, 3) at element 11.
    int64_t strides[2] = {0, 0};
    element_strides(keep, "The mask's", strides);
    out.data = static_cast<const uint8_t*>(keep.data());
    out.row_stride = strides[0];
    out.col_stride = strides[1];
    // The length comes from the strides and not from the array's size, since a view can reach past
    // its own pixel count. A 3 x 4 view with strides 8 and 2 holds 12 pixels, yet its last one
    // lies at element 2 * 8 + 3 * 2 = 22.
    out.length = tavlin::element_reach(keep.shape(0), keep.shape(1), 1, strides[0], strides[1], 0);
    return out;
}

namespace {

py::dict scan_tile(const py::array& window, const py::object& mask, const py::object& nodata, int32_t threads) {
    tavlin::Cube part = cube_source(window);
    // Declared in this scope, outside the block that releases the GIL, because pixel_mask points
    // into it during the scan.
    py::array mask_array;
    const tavlin::PixelMask pixel_mask = window_mask(mask, part, mask_array);
    const bool has_nodata = !nodata.is_none();
    const double value = has_nodata ? nodata.cast<double>() : 0.0;
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::PartScan result;
    {
        // Everything taken from Python objects has been turned into plain values and pointers by
        // now, so the scan can run without the GIL. The block ends before the status is looked at,
        // as raising an error and building the dict need the GIL again.
        py::gil_scoped_release released;
        tavlin::scan_part(part, pixel_mask, has_nodata, value, threads, workspace, result);
    }
    if (result.status != tavlin::status_ok) raise_status_error(result.status, result.message, 0.0, part.bands);
    py::dict d;
    d["finite"] = result.finite;
    d["largest"] = result.largest;
    d["inside"] = result.inside;
    return d;
}

// The request of a window at (origin_row, origin_col) of the scene with its
// core rows core_row0 .. core_row1 and columns core_col0 .. core_col1 (the
// scene's indices); mask_array holds the mask's array while the request
// points into it.
tavlin::WindowRequest window_request(const py::array& window, int64_t origin_row, int64_t origin_col,
                                     int64_t core_row0, int64_t core_row1, int64_t core_col0, int64_t core_col1,
                                     const py::object& mask, py::array& mask_array, int32_t threads,
                                     const py::object& nodata) {
    tavlin::WindowRequest request;
    // The window must be set before the mask, because window_mask compares the mask's shape with
    // request.window.
    request.window = cube_source(window);
    request.mask = window_mask(mask, request.window, mask_array);
    request.has_nodata = !nodata.is_none();
    request.nodata = request.has_nodata ? nodata.cast<double>() : 0.0;
    request.origin_row = origin_row;
    request.origin_col = origin_col;
    request.core_row0 = core_row0;
    request.core_row1 = core_row1;
    request.core_col0 = core_col0;
    request.core_col1 = core_col1;
    request.threads = threads;
    return request;
}

py::dict segment_window(const py::array& window, int64_t origin_row, int64_t origin_col, int64_t scene_rows,
                        int64_t scene_cols, int64_t core_row0, int64_t core_row1, int64_t core_col0,
                        int64_t core_col1, const py::dict& plan_dict, const py::object& mask, int32_t drift_cap,
                        int32_t threads, const py::object& nodata) {
    const tavlin::ScenePlan plan = plan_of(plan_dict);
    if (scene_rows != plan.request.rows || scene_cols != plan.request.cols) {
        throw py::value_error("The scene's size must be the plan's.");
    }
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    if (core_row1 < core_row0 || core_col1 < core_col0) throw py::value_error("The core must not be empty.");
    py::array mask_array;
    tavlin::WindowRequest request = window_request(window, origin_row, origin_col, core_row0, core_row1, core_col0,
                                                   core_col1, mask, mask_array, threads, nodata);
    // window_request leaves the drift cap and the interrupt check at their defaults, since
    // window_weight_counts shares it and sets neither; they are filled in here.
    request.drift_cap = drift_cap;
    request.interrupted = python_interrupted;
    // The core's end indices are exclusive: rows 100 to 150 make 50 rows, numbered 100 to 149.
    const int64_t core_rows = core_row1 - core_row0;
    const int64_t core_cols = core_col1 - core_col0;
    // The result has the size of the core, not of the window, so labels of the surrounding halo
    // pixels are not handed back.
    py::array_t<int64_t> cluster({static_cast<py::ssize_t>(core_rows), static_cast<py::ssize_t>(core_cols)});
    tavlin::ClusterTarget target;
    target.data = cluster.mutable_data();
    // Strides count elements, not bytes. In a core of 50 x 80 the pixel at core row 2, column 5 is
    // written at 2 * 80 + 5 = 165.
    target.row_stride = core_cols;
    target.col_stride = 1;
    target.length = static_cast<int64_t>(cluster.size());
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::WindowSegmentation result;
    {
        py::gil_scoped_release released;
        tavlin::segment_window(request, plan, target, workspace, result);
    }
    // Only a failed status raises. drift_ok and window_short are not tested here but passed on in
    // the dict, so the caller has to read them before relying on the labels.
    if (result.status != tavlin::status_ok) {
        raise_status_error(result.status, result.message, 0.0, request.window.bands);
    }
    // The owned seeds are copied because result ends with this call. The three arrays run in
    // parallel, entry k of each describing the same seed, and all are empty when the core owns
    // none.
    const py::ssize_t owned = static_cast<py::ssize_t>(result.owned_count);
    py::array_t<int64_t> seeds(owned);
    py::array_t<double> seed_row(owned), seed_col(owned);
    for (py::ssize_t k = 0; k < owned; ++k) {
        seeds.mutable_data()[k] = result.owned_seeds[k];
        seed_row.mutable_data()[k] = result.owned_rows[k];
        seed_col.mutable_data()[k] = result.owned_cols[k];
    }
    py::dict d;
    d["cluster"] = cluster;
    d["seeds"] = seeds;
    d["seed_row"] = seed_row;
    d["seed_col"] = seed_col;
    d["drift_ok"] = result.drift_ok;
    d["window_short"] = result.window_short;
    d["largest_drift"] = result.largest_drift;
    d["failed_iteration"] = result.failed_iteration;
    d["window_seeds"] = result.window_seeds;
    // The same function as behind _halo, given the plan's grid step and this call's cap, so the
    // caller can compare it with the margin the window was cut with.
    d["halo"] = tavlin::tile_halo(plan.grid_step, drift_cap);
    return d;
}

// The fitted weight's counts of the pairs that start in a window's core.
py::array_t<int64_t> window_weight_counts(const py::array& window, int64_t origin_row, int64_t origin_col,
                                          int64_t core_row0, int64_t core_row1, int64_t core_col0, int64_t core_col1,
                                          const py::dict& plan_dict, const py::object& mask, int32_t threads,
                                          const py::object& nodata) {
    // Each pair belongs to the window whose core holds its starting pixel. A pair that starts in a
    // core's last column and ends one pixel past it is counted there and not in the neighbour, so
    // the histograms of cores that partition the scene can be added bin by bin and passed to
    // fitted_weight.
    const tavlin::ScenePlan plan = plan_of(plan_dict);
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    py::array mask_array;
    const tavlin::WindowRequest request = window_request(window, origin_row, origin_col, core_row0, core_row1,
                                                         core_col0, core_col1, mask, mask_array, threads, nodata);
    py::array_t<int64_t> counts(static_cast<py::ssize_t>(tavlin::weight_bins));
    // A new numpy array starts with undefined contents, so the bins are set to zero before the
    // engine gets them.
    std::fill(counts.mutable_data(), counts.mutable_data() + tavlin::weight_bins, int64_t(0));
    tavlin::Workspace workspace(scratch_allocator());
    // This engine call returns a bare status and has no result object to carry its text, so it
    // gets a buffer; zero-filled, it reads as an empty string if nothing is written.
    char message[320] = {0};
    tavlin::Status status = tavlin::status_ok;
    {
        py::gil_scoped_release released;
        status = tavlin::count_window_distances(request, plan, counts.mutable_data(), workspace, message);
    }
    if (status != tavlin::status_ok) raise_status_error(status, message, 0.0, request.window.bands);
    return counts;
}

// The c_style flag without forcecast lets numpy copy a strided array into consecutive elements, as
// the engine's plain pointer needs, but refuses a lossy conversion: float64 counts are a type
// error, not cut to whole numbers.
double fitted_weight(const py::dict& plan_dict, const py::array_t<int64_t, py::array::c_style>& counts) {
    if (counts.ndim() != 1 || counts.shape(0) != tavlin::weight_bins) {
        throw py::value_error("The counts must be the " + std::to_string(tavlin::weight_bins) + " bins of the histogram.");
    }
    return tavlin::fitted_weight_of(plan_of(plan_dict), counts.data());
}

}  // namespace

// The entries feed one another: the combined largest and inside of _scan_tile go into _scene_plan,
// its grid_step goes into _halo, and its dict goes to the window calls. _segment_window has no
// weight argument and takes the weight from the plan, so a result of _fitted_weight has to be in
// the plan before the windows are clustered.
void define_tile_functions(py::module_& module) {
    // Names are tied to the C++ parameters by position alone, and some differ: floor is
    // floor_low_values and seeds is with_seeds. Swapping two flags of the same type on one side
    // would still compile and quietly exchange their meaning.
    module.def("_scene_plan", &scene_plan, py::arg("rows"), py::arg("cols"), py::arg("bands"), py::arg("count"),
               py::arg("kind"), py::arg("weight"), py::arg("normalize"), py::arg("floor"), py::arg("largest"),
               py::arg("inside"), py::kw_only(), py::arg("seeds") = true, py::arg("count_grid") = false,
               "The values a whole-scene call derives before its loop (weight None: the kind's default): a dict "
               "with grid_step, count_used, weight, scale, apply_floor, floor_value, grid_shape, seed_rows and "
               "seed_cols (every grid seed in number order, before masked seeds are dropped; left out with "
               "seeds=False, as _segment_window does not need them), fallback; count_grid: the count grid, else the "
               "step grid. Internal.");
    module.def("_scan_tile", &scan_tile, py::arg("window"), py::arg("mask") = py::none(),
               py::arg("nodata") = py::none(), py::arg("threads") = 0,
               "The scan of a part of the scene by the whole-scene call's rules (mask and no-data value): a dict "
               "with finite, largest (magnitude inside) and inside (pixels); a partition's parts give the "
               "scene's as all, max and sum. Internal.");
    module.def(
        "_halo",
        [](int32_t grid_step, int32_t drift_cap) {
            // tile_halo has no status to report bad input with and returns a negative number
            // instead, which becomes a ValueError here; 0 passes as a valid halo.
            const int64_t halo = tavlin::tile_halo(grid_step, drift_cap);
            if (halo < 0) throw py::value_error("The grid step must be 1 or more and the drift cap 0 or more.");
            return halo;
        },
        py::arg("grid_step"), py::arg("drift_cap"),
        "The pixels a window needs past its core on each side where the scene goes on. Internal.");
    module.def("_segment_window", &segment_window, py::arg("window"), py::arg("origin_row"), py::arg("origin_col"),
               py::arg("scene_rows"), py::arg("scene_cols"), py::arg("core_row0"), py::arg("core_row1"),
               py::arg("core_col0"), py::arg("core_col1"), py::arg("plan"), py::arg("mask") = py::none(),
               py::arg("drift_cap") = 0, py::arg("threads") = 0, py::arg("nodata") = py::none(),
               "Clusters a window of the scene with the plan's values: a dict with cluster (the core's grid seed "
               "numbers, -1 unclaimed), seeds, seed_row and seed_col (the seeds the core owns), drift_ok, "
               "window_short, largest_drift, failed_iteration, window_seeds, halo. Internal.");
    module.def("_window_weight_counts", &window_weight_counts, py::arg("window"), py::arg("origin_row"),
               py::arg("origin_col"), py::arg("core_row0"), py::arg("core_row1"), py::arg("core_col0"),
               py::arg("core_col1"), py::arg("plan"), py::arg("mask") = py::none(), py::arg("threads") = 0,
               py::arg("nodata") = py::none(),
               "The fitted weight's histogram of the pairs that start in the core (the window reaching one pixel "
               "past it where the scene goes on), on the plan's values. Internal.");
    module.def("_fitted_weight", &fitted_weight, py::arg("plan"), py::arg("counts"),
               "The fitted weight of a scene's summed histogram for the plan's kind and bands. Internal.");
}
