// The superpixel hierarchy of a label map over a cube (tavlin/hierarchy.h):
// the cube and the labels go to the engine as they lie, which checks them
// and runs without the GIL; the levels come back as numpy arrays. The
// Python half (tavlin/_hierarchy.py) checks the options and the counts.
#include "hierarchy_functions.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tavlin/hierarchy.h"
#include "numpy_bridge.h"

namespace py = pybind11;

namespace {

constexpr const char* labels_message = "labels must be a rows x cols array of integers or booleans.";

// (labels: levels x rows x cols int32, region_count, parents, pixel_count,
// means (count x bands each), merges (M x 2, base labels), merge_cost,
// base_count, base_regions).
py::tuple hierarchy(const py::array& cube, const py::array& labels, const std::vector<int64_t>& counts, int32_t kind,
                    double shape, bool floor_low_values, int32_t threads) {
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    // cube_layout limits the pixel count and the band count separately, while cube_source would
    // also refuse a cube whose values together exceed 2147483647.
    const tavlin::Cube source = cube_layout(cube);
    const tavlin::LabelMap map = map_source(labels, labels_message);
    // The cube and the map are each walked with their own strides, so their memory layouts may
    // differ; only the extents have to agree. A 2-D cube passes as one band.
    if (map.rows != source.rows || map.cols != source.cols) {
        throw py::value_error("labels must be rows x cols, the size of the cube's first two extents.");
    }
    tavlin::HierarchyOptions options;
    options.kind = kind;
    options.shape = shape;
    options.floor_low_values = floor_low_values;
    options.threads = threads;
    tavlin::Workspace workspace(scratch_allocator());
    // The engine's results are read through h and copied into numpy arrays below, so nothing
    // handed to Python points into the engine's memory.
    tavlin::Hierarchy h;
    {
        // The inner braces take the GIL back before the status is examined, because raising an
        // error and building arrays both need it.
        py::gil_scoped_release released;
        tavlin::superpixel_hierarchy(source, map, counts.data(), static_cast<int32_t>(counts.size()), options,
                                     workspace, h);
    }
    if (h.status != tavlin::status_ok) {
        // A fault in the labels gets its own text, since the allowed maximum depends on the map: a
        // 3 x 4 map reports 12. The product is widened to 64 bits before it is multiplied. Other
        // faults fall through to the general status error.
        if (h.fault == tavlin::map_fault_labels) {
            raise_package_error("InvalidArgumentError",
                                py::make_tuple("labels must be whole numbers from 0 (unassigned) to the pixel count "
                                               "rows*cols (" +
                                               std::to_string(static_cast<int64_t>(map.rows) * map.cols) + ")."));
        }
        raise_status_error(h.status, h.message, 0.0, 0);
    }

    const int64_t N = static_cast<int64_t>(h.rows) * h.cols;
    py::array_t<int32_t> level_labels({static_cast<py::ssize_t>(h.levels), static_cast<py::ssize_t>(h.rows),
                                       static_cast<py::ssize_t>(h.cols)});
    // With no pixels or no levels there is nothing to copy, and memcpy must not be given a pointer
    // that may be null.
    if (N * h.levels > 0) {
        std::memcpy(level_labels.mutable_data(), h.labels, static_cast<size_t>(N * h.levels) * sizeof(int32_t));
    }
    py::array_t<int64_t> region_count(static_cast<py::ssize_t>(h.levels));
    py::list parents, pixel_counts, means;
    for (int32_t l = 0; l < h.levels; ++l) {
        const int64_t n = h.region_count[l];
        region_count.mutable_data()[l] = n;
        // parent_offset is read at l and at l + 1, so it holds one entry more than there are
        // levels. Offsets 0, 5, 5 would give level 0 five parents and level 1 an empty array.
        const int64_t entries = h.parent_offset[l + 1] - h.parent_offset[l];
        py::array_t<int32_t> parent(static_cast<py::ssize_t>(entries));
        std::copy(h.parent + h.parent_offset[l], h.parent + h.parent_offset[l + 1], parent.mutable_data());
        parents.append(parent);
        py::array_t<int64_t> pixels(static_cast<py::ssize_t>(n));
        std::copy(h.pixel_count + h.region_offset[l], h.pixel_count + h.region_offset[l] + n, pixels.mutable_data());
        pixel_counts.append(pixels);
        py::array_t<double> mean({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(h.bands)});
        // region_offset counts the regions of the levels before this one, and each of them has one
        // mean per band, hence the factor of bands.
        const double* level_mean = h.mean + h.region_offset[l] * h.bands;
        double* out = mean.mutable_data();
        // This transposes the means: the engine stores all regions of one band together, while
        // Python gets one row per region. With n = 3 and 2 bands, region 1 of band 1 is read from
        // index 1*3 + 1 = 4 and written to index 1*2 + 1 = 3.
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t b = 0; b < h.bands; ++b) out[j * h.bands + b] = level_mean[b * n + j];
        }
        means.append(mean);
    }
    // Row m pairs the region kept with the region absorbed, and costs[m] belongs to the same
    // merge, so the two arrays must stay in step.
    py::array_t<int64_t> merges({static_cast<py::ssize_t>(h.merge_count), static_cast<py::ssize_t>(2)});
    py::array_t<double> costs(static_cast<py::ssize_t>(h.merge_count));
    for (int64_t m = 0; m < h.merge_count; ++m) {
        merges.mutable_data()[2 * m] = h.merge_kept[m];
        merges.mutable_data()[2 * m + 1] = h.merge_absorbed[m];
        costs.mutable_data()[m] = h.merge_cost[m];
    }
    return py::make_tuple(level_labels, region_count, parents, pixel_counts, means, merges, costs, h.base_count,
                          h.base_regions);
}

}  // namespace

void define_hierarchy_functions(py::module_& module) {
    module.def("hierarchy", &hierarchy, py::arg("cube"), py::arg("labels"), py::arg("counts"), py::arg("kind"),
               py::arg("shape"), py::arg("floor_low_values"), py::arg("threads"),
               "The superpixel hierarchy; returns (labels, region_count, parents, pixel_count, mean, merges, "
               "merge_cost, base_count, base_regions). Internal: use tavlin.hierarchy.");
}
