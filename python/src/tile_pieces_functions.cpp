// The connectivity pass of a tiled scene (tavlin/tile_pieces.h): each tile's
// table of pieces from its core's cluster labels, and the merge of every
// tile's table into the final label of each piece. The maps are numpy
// (rows, cols) arrays in C order, pixel (row, col) of the scene at raster
// index col * scene_rows + row; tables are dicts of numpy arrays, which is
// what a task graph ships between its workers and the client.
#include "tile_pieces_functions.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tavlin/tile_pieces.h"
#include "numpy_bridge.h"

namespace py = pybind11;

namespace {

// Naming c_style alone leaves out pybind11's default forcecast flag. A conversion may then still
// copy a strided array into C order or widen int32 to int64, but a cast that numpy does not hold
// safe, such as float to int64 or int64 to int32, fails.
typedef py::array_t<int64_t, py::array::c_style> Int64Array;
typedef py::array_t<int32_t, py::array::c_style> Int32Array;
typedef py::array_t<uint8_t, py::array::c_style> MaskArray;

// A numpy array of count int64 values copied from the engine's.
Int64Array int64_copy(const int64_t* values, py::ssize_t count, py::ssize_t columns = 0) {
    // count is the number of values, not of rows: 12 values with columns 4 give a 3 x 4 array, and
    // columns 0 gives a flat one. With columns set, count must be a multiple of it, or the copy
    // below would run past the array.
    Int64Array out = columns > 0 ? Int64Array({count / columns, columns}) : Int64Array(count);
    int64_t* data = out.mutable_data();
    for (py::ssize_t i = 0; i < count; ++i) data[i] = values[i];
    return out;
}

// Does for int32 what int64_copy does for int64, with the same meaning of count and columns.
Int32Array int32_copy(const int32_t* values, py::ssize_t count, py::ssize_t columns = 0) {
    Int32Array out = columns > 0 ? Int32Array({count / columns, columns}) : Int32Array(count);
    int32_t* data = out.mutable_data();
    for (py::ssize_t i = 0; i < count; ++i) data[i] = values[i];
    return out;
}

// The mask of a rows x cols map: None, or a boolean or integer array of the
// map's shape (nonzero inside).
MaskArray mask_of(const py::object& mask, py::ssize_t rows, py::ssize_t cols) {
    // The empty array is only a placeholder. Both callers test the mask object for None again and
    // hand the engine a null pointer, so its data is not read.
    if (mask.is_none()) return MaskArray();
    py::array given = py::array::ensure(mask);
    // ensure gives a null array instead of throwing when the object cannot become one, hence the
    // first test. The dimension count comes before the shapes because shape(1) is out of range for
    // a 1-D array.
    if (!given || given.ndim() != 2 || given.shape(0) != rows || given.shape(1) != cols ||
        !(given.dtype().kind() == 'b' || given.dtype().kind() == 'u' || given.dtype().kind() == 'i')) {
        throw py::value_error("mask must be a boolean array of the cluster map's shape, or None.");
    }
    MaskArray out({rows, cols});
    // Nonzero of any integer width is inside.
    py::array nonzero = py::array::ensure(given.attr("astype")(py::bool_().get_type(), py::arg("copy") = false));
    // Going through bool first matters for wide integers: 256 is true here, while a direct cast to
    // uint8 would make it 0 and put the pixel outside. The c_style flag also copies a transposed
    // or stepped mask into C order, which lets the loop below run over one index.
    const py::array_t<bool, py::array::c_style> flags(nonzero);
    const bool* in = flags.data();
    uint8_t* data = out.mutable_data();
    for (py::ssize_t i = 0; i < rows * cols; ++i) data[i] = in[i] ? 1 : 0;
    return out;
}

// A 2-D int64 map in C order (safe casts only: no float is truncated).
Int64Array cluster_map(const py::object& cluster) {
    Int64Array map;
    // A dtype numpy cannot cast safely to int64 (floats, say) fails either
    // way, as pybind11's cast or numpy's own error.
    try {
        // An int64 array already in C order is used as it is, without a copy; narrower integers
        // and other layouts are converted into a new array.
        map = cluster.cast<Int64Array>();
    } catch (const py::cast_error&) {
        throw py::type_error("cluster must be an integer array of cluster labels.");
    } catch (const py::error_already_set&) {
        throw py::type_error("cluster must be an integer array of cluster labels.");
    }
    // The callers read shape(0) and shape(1) without a test of their own, so they depend on this
    // check.
    if (map.ndim() != 2) throw py::value_error("cluster must be a (rows, cols) array.");
    return map;
}

// Checks the core and mask, lets the engine number the pieces of the core and fill their table,
// then reads the pieces along the four edges off the finished map. The dict returned carries the
// keys that merge_pieces looks up later, so the two must agree on names and integer widths.
py::dict connectivity_pieces(const py::object& cluster_object, int64_t core_row0, int64_t core_col0, int64_t scene_rows,
                             int64_t scene_cols, const py::object& mask_object) {
    const Int64Array cluster = cluster_map(cluster_object);
    tavlin::TileCore core;
    core.scene_rows = scene_rows;
    core.scene_cols = scene_cols;
    core.row0 = core_row0;
    core.col0 = core_col0;
    // The core's extents come from the array itself rather than from arguments, so they cannot
    // disagree with the buffer the engine reads.
    core.rows = cluster.shape(0);
    core.cols = cluster.shape(1);
    // The placement is tested before the engine runs; tile_core_error returns a message, or null
    // when the core is accepted.
    if (const char* error = tavlin::tile_core_error(core)) throw py::value_error(error);
    const MaskArray mask = mask_of(mask_object, cluster.shape(0), cluster.shape(1));
    Int32Array piece({cluster.shape(0), cluster.shape(1)});
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::TilePieces pieces;
    {
        py::gil_scoped_release released;
        tavlin::tile_pieces(cluster.data(), mask_object.is_none() ? nullptr : mask.data(), core, piece.mutable_data(),
                            workspace, pieces);
    }
    const py::ssize_t count = pieces.piece_count;
    const py::ssize_t rows = cluster.shape(0);
    const py::ssize_t cols = cluster.shape(1);
    const int32_t* map = piece.data();
    // The row edges hold one piece per column and the column edges one per row. In a 3 x 4 core,
    // last_row[1] comes from map[9] and last_col[1] from map[7]. A corner pixel appears in two of
    // the edges.
    Int32Array first_row(cols), last_row(cols), first_col(rows), last_col(rows);
    for (py::ssize_t c = 0; c < cols; ++c) {
        first_row.mutable_data()[c] = map[c];
        last_row.mutable_data()[c] = map[(rows - 1) * cols + c];
    }
    for (py::ssize_t r = 0; r < rows; ++r) {
        first_col.mutable_data()[r] = map[r * cols];
        last_col.mutable_data()[r] = map[r * cols + cols - 1];
    }
    py::dict out;
    out["piece"] = piece;
    // The engine's tables are copied, since pieces and workspace end with this call.
    out["first"] = int64_copy(pieces.first, count);
    out["size"] = int64_copy(pieces.size, count);
    out["label"] = int64_copy(pieces.label, count);
    // Each piece has four neighbour entries, so 4 * count values become a (count, 4) array, one
    // row a piece.
    out["neighbours"] = int64_copy(pieces.neighbour, 4 * count, 4);
    out["neighbour_piece"] = int32_copy(pieces.neighbour_piece, 4 * count, 4);
    out["first_row"] = first_row;
    out["last_row"] = last_row;
    out["first_col"] = first_col;
    out["last_col"] = last_col;
    // The core's place and extents travel with the table, so merge_pieces can locate each tile
    // from its table alone. It takes the scene's size from its own arguments, not from the two
    // keys below.
    out["core_row0"] = core_row0;
    out["core_col0"] = core_col0;
    out["core_rows"] = core.rows;
    out["core_cols"] = core.cols;
    out["scene_rows"] = scene_rows;
    out["scene_cols"] = scene_cols;
    return out;
}

// One table's arrays, kept alive for the merge.
struct HeldTable {
    // The views given to the merge hold raw pointers into these arrays. When table_array had to
    // convert a value, the converted array has no other owner, so dropping this struct early would
    // leave the pointers dangling.
    Int64Array first, size, label;
    Int32Array neighbour_piece, first_row, last_row, first_col, last_col;
};

// Splits lookup from conversion so that a missing key raises ValueError and a value of the wrong
// type raises TypeError, each naming the table by its index. The Array type chosen by the caller
// sets the width: an int64 array is refused where Int32Array is asked for.
template <typename Array>
Array table_array(const py::handle& table, const char* key, py::ssize_t index) {
    py::object value;
    try {
        // Indexing a handle is lazy in pybind11; assigning to an object forces the lookup here,
        // inside the try that handles a missing key.
        value = table[py::str(key)];
    } catch (const py::error_already_set&) {
        throw py::value_error("Table " + std::to_string(index) + " lacks '" + key + "'.");
    }
    const std::string message = "Table " + std::to_string(index) + ": '" + key + "' must be an integer array.";
    try {
        return value.cast<Array>();
    } catch (const py::cast_error&) {
        throw py::type_error(message);
    } catch (const py::error_already_set&) {
        throw py::type_error(message);
    }
}

int64_t table_integer(const py::handle& table, const char* key, py::ssize_t index) {
    try {
        // Lookup and conversion share one expression and are told apart by exception: a missing
        // key surfaces as error_already_set, a value that is no integer as cast_error.
        return table[py::str(key)].cast<int64_t>();
    } catch (const py::error_already_set&) {
        throw py::value_error("Table " + std::to_string(index) + " lacks '" + key + "'.");
    } catch (const py::cast_error&) {
        throw py::type_error("Table " + std::to_string(index) + ": '" + key + "' must be a whole number.");
    }
}

// Works in two stages: each table is checked and turned into a view of plain pointers, then the
// engine merges all views at once and writes the final labels into a single array, which is cut up
// again per table.
py::dict merge_pieces(const py::sequence& tables, int64_t scene_rows, int64_t scene_cols, int64_t seed_count) {
    const py::ssize_t tile_count = static_cast<py::ssize_t>(py::len(tables));
    // Both vectors get their full size up front, so the references h and v taken in the loop stay
    // valid.
    std::vector<HeldTable> held(static_cast<size_t>(tile_count));
    std::vector<tavlin::TilePiecesView> views(static_cast<size_t>(tile_count));
    for (py::ssize_t t = 0; t < tile_count; ++t) {
        const py::object table = tables[t];
        HeldTable& h = held[static_cast<size_t>(t)];
        tavlin::TilePiecesView& v = views[static_cast<size_t>(t)];
        v.core.scene_rows = scene_rows;
        v.core.scene_cols = scene_cols;
        v.core.row0 = table_integer(table, "core_row0", t);
        v.core.col0 = table_integer(table, "core_col0", t);
        v.core.rows = table_integer(table, "core_rows", t);
        v.core.cols = table_integer(table, "core_cols", t);
        h.first = table_array<Int64Array>(table, "first", t);
        h.size = table_array<Int64Array>(table, "size", t);
        h.label = table_array<Int64Array>(table, "label", t);
        h.neighbour_piece = table_array<Int32Array>(table, "neighbour_piece", t);
        h.first_row = table_array<Int32Array>(table, "first_row", t);
        h.last_row = table_array<Int32Array>(table, "last_row", t);
        h.first_col = table_array<Int32Array>(table, "first_col", t);
        h.last_col = table_array<Int32Array>(table, "last_col", t);
        // The length of first sets the piece count. The engine is given this one count for the
        // table's arrays, so each of them has to match it before its pointer is passed on.
        const py::ssize_t count = h.first.size();
        const std::string which = "Table " + std::to_string(t) + ": ";
        if (h.first.ndim() != 1 || h.size.ndim() != 1 || h.label.ndim() != 1 || h.size.size() != count ||
            h.label.size() != count) {
            throw py::value_error(which + "first, size and label must be arrays of one value a piece.");
        }
        // Must come before the narrowing to int32_t below, which would otherwise wrap a larger
        // count.
        if (count > std::numeric_limits<int32_t>::max()) throw py::value_error(which + "too many pieces.");
        if (h.neighbour_piece.ndim() != 2 || h.neighbour_piece.shape(0) != count || h.neighbour_piece.shape(1) != 4) {
            throw py::value_error(which + "neighbour_piece must be a (pieces, 4) array.");
        }
        // The edge lengths are compared with the extents the table itself claims: a core of 3 rows
        // and 4 columns needs 4 values in first_row and last_row and 3 in first_col and last_col.
        if (h.first_row.ndim() != 1 || h.last_row.ndim() != 1 || h.first_col.ndim() != 1 || h.last_col.ndim() != 1 ||
            h.first_row.size() != v.core.cols || h.last_row.size() != v.core.cols ||
            h.first_col.size() != v.core.rows || h.last_col.size() != v.core.rows) {
            throw py::value_error(which + "the edges must hold core_cols (rows) and core_rows (cols) pieces.");
        }
        v.piece_count = static_cast<int32_t>(count);
        v.first = h.first.data();
        v.size = h.size.data();
        v.label = h.label.data();
        v.neighbour_piece = h.neighbour_piece.data();
        v.first_row = h.first_row.data();
        v.last_row = h.last_row.data();
        v.first_col = h.first_col.data();
        v.last_col = h.last_col.data();
    }
    const int64_t total = tavlin::merged_piece_count(views.data(), tile_count);
    Int64Array final_labels(static_cast<py::ssize_t>(total));
    tavlin::Workspace workspace(scratch_allocator());
    tavlin::PieceMerge merged;
    {
        py::gil_scoped_release released;
        merged = tavlin::merge_tile_pieces(views.data(), tile_count, scene_rows, scene_cols, seed_count,
                                           final_labels.mutable_data(), workspace);
    }
    // Tested after the lock is held again and before the labels are handed out, so a failed merge
    // returns no half-filled arrays.
    if (merged.error != nullptr) throw py::value_error(merged.error);
    py::list labels;
    py::ssize_t offset = 0;
    // Slicing through numpy yields views, so the arrays in the list share this one buffer and keep
    // it alive together.
    const py::object whole = final_labels;
    for (py::ssize_t t = 0; t < tile_count; ++t) {
        const py::ssize_t count = views[static_cast<size_t>(t)].piece_count;
        // Tables of 3, 0 and 2 pieces get the ranges 0 to 3, 3 to 3 and 3 to 5. A table without
        // pieces still gets an empty array, which keeps the list in step with the input tables.
        labels.append(whole[py::slice(offset, offset + count, 1)]);
        offset += count;
    }
    py::dict out;
    out["labels"] = labels;
    out["label_count"] = merged.label_count;
    out["inside"] = merged.inside;
    out["segments"] = merged.segments;
    return out;
}

// Reads its inputs through the same cluster_map and mask_of as the tiled entry, so both passes
// accept the same arrays and treat the mask alike, and their results can be compared.
py::tuple whole_map_connectivity(const py::object& cluster_object, int64_t seed_count, const py::object& mask_object) {
    const Int64Array cluster = cluster_map(cluster_object);
    const MaskArray mask = mask_of(mask_object, cluster.shape(0), cluster.shape(1));
    Int64Array labels({cluster.shape(0), cluster.shape(1)});
    tavlin::Workspace workspace(scratch_allocator());
    // Filled by the engine through a reference and returned only once error has been found null.
    int64_t label_count = 0;
    const char* error = nullptr;
    {
        py::gil_scoped_release released;
        error = tavlin::whole_map_connectivity(cluster.data(), mask_object.is_none() ? nullptr : mask.data(),
                                               cluster.shape(0), cluster.shape(1), seed_count, labels.mutable_data(),
                                               label_count, workspace);
    }
    if (error != nullptr) throw py::value_error(error);
    return py::make_tuple(labels, label_count);
}

}  // namespace

void define_tile_pieces_functions(py::module_& module) {
    module.def("_connectivity_pieces", &connectivity_pieces, py::arg("cluster"), py::arg("core_row0"),
               py::arg("core_col0"), py::arg("scene_rows"), py::arg("scene_cols"), py::arg("mask") = py::none(),
               "The connectivity pass's table of one tile core: its (rows, cols) cluster labels (C order) at "
               "(core_row0, core_col0) of the scene, mask None or boolean. Returns a dict: piece (int32 map, -1 "
               "outside the mask), per piece first (raster index col * scene_rows + row), size, label, "
               "neighbours (pieces, 4: row - 1, col - 1, row + 1, col + 1, -1 outside the scene) and "
               "neighbour_piece (a piece of this core, -1 none, -2 beyond the core), the pieces on the edges "
               "first_row, last_row, first_col, last_col, and the core and scene extents. Internal.");
    // The argument order follows merge_pieces. tables must be a sequence such as a list, because
    // its length is taken before the first table is read; a generator is refused.
    module.def("_merge_pieces", &merge_pieces, py::arg("tables"), py::arg("scene_rows"), py::arg("scene_cols"),
               py::arg("seed_count"),
               "Merges the tables of _connectivity_pieces of every tile of a grid into the connectivity pass of "
               "the whole scene (seed_count: the seeds the clustering ran with). Returns a dict: labels (one int64 "
               "array a table, the final label of each piece), label_count, inside (pixels inside the mask), "
               "segments. Internal.");
    module.def("_whole_map_connectivity", &whole_map_connectivity, py::arg("cluster"), py::arg("seed_count"),
               py::arg("mask") = py::none(),
               "The connectivity pass over one whole (rows, cols) cluster map, as a segmentation runs it: returns "
               "(labels, label_count). Internal, the reference of the tiled pass.");
}
