// The C interface (tavlin/tavlin.h) over the C++ one (tavlin/segment.h):
// plain structures converted, every exception caught and turned into a
// status with its text.
#include "tavlin/tavlin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

#include "tavlin/hierarchy.h"
#include "tavlin/segment.h"

namespace {

// A null buffer or a zero size makes this a no-op, so callers of the C functions may leave the
// message out. Otherwise snprintf cuts the text to size - 1 characters and ends it with a zero.
// The text goes through "%s" because it may itself hold percent signs.
void write_message(char* message, size_t size, const char* text) {
    if (message == nullptr || size == 0) return;
    std::snprintf(message, size, "%s", text);
}

// The switch has no default: a value outside the listed ones drops to the last return and becomes
// TAVLIN_ERROR_INTERNAL. Underflow shares TAVLIN_ERROR_RANGE with overflow, so only the message
// tells a C caller which of the two it was.
int status_code(tavlin::Status status) {
    switch (status) {
    case tavlin::status_ok: return TAVLIN_OK;
    case tavlin::status_invalid_argument: return TAVLIN_ERROR_ARGUMENT;
    case tavlin::status_not_supported: return TAVLIN_ERROR_NOT_SUPPORTED;
    case tavlin::status_not_finite: return TAVLIN_ERROR_NOT_FINITE;
    case tavlin::status_range: return TAVLIN_ERROR_RANGE;
    case tavlin::status_interrupted: return TAVLIN_ERROR_INTERRUPTED;
    case tavlin::status_memory: return TAVLIN_ERROR_MEMORY;
    case tavlin::status_underflow: return TAVLIN_ERROR_RANGE;
    }
    return TAVLIN_ERROR_INTERNAL;
}

// The C callbacks of one call, behind the C++ interface's.
struct Callbacks {
    // Borrowed from the caller of tavlin_segment and read at each callback, so it must stay valid
    // until the engine returns.
    const tavlin_segment_options* options;
};

// Calls the function pointer without a null check: options_of installs this function only when the
// caller supplied one. The same holds for call_progress and call_warning.
bool call_interrupted(void* context) {
    const tavlin_segment_options& o = *static_cast<Callbacks*>(context)->options;
    return o.interrupted(o.interrupt_context) != 0;
}

bool call_progress(int32_t done, int32_t total, void* context) {
    const tavlin_segment_options& o = *static_cast<Callbacks*>(context)->options;
    return o.progress(done, total, o.progress_context) != 0;
}

void call_warning(tavlin::Warning code, const char* text, void* context) {
    const tavlin_segment_options& o = *static_cast<Callbacks*>(context)->options;
    o.warning(static_cast<int32_t>(code), text, o.warning_context);
}

// Copies the description, not the values: data still points into the caller's memory. The cast of
// type is unchecked here, so cube_and_labels_error must have accepted the cube first.
tavlin::Cube cube_of(const tavlin_cube& c) {
    tavlin::Cube cube;
    cube.data = c.data;
    cube.type = static_cast<tavlin::ElementType>(c.type);
    cube.rows = c.rows;
    cube.cols = c.cols;
    cube.bands = c.bands;
    cube.row_stride = c.row_stride;
    cube.col_stride = c.col_stride;
    cube.band_stride = c.band_stride;
    cube.length = c.length;
    cube.origin_row = c.origin_row;
    cube.origin_col = c.origin_col;
    cube.scene_rows = c.scene_rows;
    cube.scene_cols = c.scene_cols;
    return cube;
}

// The returned options keep the address of callbacks, so that object has to outlive each use of
// them; tavlin_segment holds both in the same block.
tavlin::SegmentOptions options_of(const tavlin_segment_options& o, Callbacks& callbacks) {
    tavlin::SegmentOptions options;
    options.count = o.count;
    options.kind = o.kind;
    // One C field feeds two flags: a nonzero value asks for a default weight, and only
    // TAVLIN_WEIGHT_FITTED sets fitted_weight as well.
    options.default_weight = o.default_weight != 0;
    options.fitted_weight = o.default_weight == TAVLIN_WEIGHT_FITTED;
    options.weight = o.weight;
    options.mask.data = o.mask;
    options.mask.row_stride = o.mask_row_stride;
    options.mask.col_stride = o.mask_col_stride;
    options.mask.length = o.mask_length;
    options.has_nodata = o.has_nodata != 0;
    options.nodata = o.nodata;
    options.normalize = o.normalize != 0;
    options.floor_low_values = o.floor_low_values != 0;
    options.connectivity = o.connectivity != 0;
    options.threads = o.threads;
    // A null callback leaves the C++ option at its own default instead of installing a forwarder
    // that would call through null.
    if (o.interrupted != nullptr) {
        options.interrupted = call_interrupted;
        options.interrupt_context = &callbacks;
    }
    if (o.progress != nullptr) {
        options.progress = call_progress;
        options.progress_context = &callbacks;
    }
    if (o.warning != nullptr) {
        options.warning = call_warning;
        options.warning_context = &callbacks;
    }
    return options;
}

// A cube of another header's version: told so before anything else of the
// call is read.
int refuse_abi(char* message, size_t message_size) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "The cube's abi_version is not TAVLIN_ABI_VERSION (%d): build the caller against this "
                  "library's tavlin.h (an older header's cube begins with its data pointer) and make its cubes "
                  "with tavlin_cube_column_major or tavlin_cube_strided.",
                  TAVLIN_ABI_VERSION);
    write_message(message, message_size, text);
    return TAVLIN_ERROR_ABI;
}

// One of the element types tavlin.h names.
bool type_is_known(int32_t type) { return type >= TAVLIN_DOUBLE && type <= TAVLIN_LOGICAL; }

// The rules a cube and its label array answer before the engine sees them,
// in every call that takes both: a class tavlin.h names, and a label array
// wherever there are pixels.
const char* cube_and_labels_error(const tavlin_cube& cube, const int32_t* labels) {
    if (!type_is_known(cube.type)) return "The cube's element type is not one of TAVLIN_DOUBLE .. TAVLIN_LOGICAL.";
    // One factor is widened before the product: 50000 x 50000 is 2.5e9, beyond the int32_t maximum
    // of 2147483647. A cube with zero rows or columns has no pixels and may come with a null label
    // array.
    const bool pixels = static_cast<int64_t>(cube.rows) * cube.cols > 0;
    if (labels == nullptr && pixels) return "The label array must not be NULL.";
    // Null means no error. The other returns are string literals, so the caller has nothing to
    // release.
    return nullptr;
}

}  // namespace

extern "C" {

void tavlin_default_options(tavlin_segment_options* options) {
    if (options == nullptr) return;
    // Fields not set below stay zero, which gives null callbacks, no mask and no nodata value, as
    // options_of reads them.
    std::memset(options, 0, sizeof *options);
    options->kind = tavlin::request_kind();
    options->default_weight = 1;
    options->normalize = 1;
    options->floor_low_values = 1;
    options->connectivity = 1;
}

// Only records what it is given; nothing is checked until the cube reaches a call. Setting
// abi_version here is what lets the cube past the version test of tavlin_segment and
// tavlin_hierarchy.
tavlin_cube tavlin_cube_strided(const void* data, int64_t length, int32_t type, int32_t rows, int32_t cols,
                                int32_t bands, int64_t row_stride, int64_t col_stride, int64_t band_stride) {
    tavlin_cube cube;
    std::memset(&cube, 0, sizeof cube);
    cube.abi_version = TAVLIN_ABI_VERSION;
    cube.data = data;
    cube.length = length;
    cube.type = type;
    cube.rows = rows;
    cube.cols = cols;
    cube.bands = bands;
    cube.row_stride = row_stride;
    cube.col_stride = col_stride;
    cube.band_stride = band_stride;
    // The origin stays 0 from the zero fill, but the scene size is set to -1, a value no real
    // extent can have.
    cube.scene_rows = -1;
    cube.scene_cols = -1;
    return cube;
}

tavlin_cube tavlin_cube_column_major(const void* data, int64_t length, int32_t type, int32_t rows, int32_t cols,
                                     int32_t bands) {
    // Strides count elements, not bytes, whatever the type. For 610 x 340 x 103 they are 1, 610
    // and 207400, so row 2, column 3, band 1 lies at 2 + 1830 + 207400 = 209232. The cast keeps
    // rows * cols in 64 bits.
    return tavlin_cube_strided(data, length, type, rows, cols, bands, 1, rows, static_cast<int64_t>(rows) * cols);
}

// Labels are written straight into the caller's array, while the seeds are copied into a new block
// that tavlin_free_result releases. An earlier result is overwritten without being freed, so
// release it before passing the same structure again.
int tavlin_segment(const tavlin_cube* cube, const tavlin_segment_options* options, int32_t* labels,
                   int64_t label_row_stride, int64_t label_col_stride, tavlin_result* result, char* message,
                   size_t message_size, int64_t label_length) {
    write_message(message, message_size, "");
    // An older caller's cube starts with its data pointer, and its call
    // passes no label_length: nothing but the message is touched before
    // the version is known to be this header's.
    if (cube != nullptr && cube->abi_version != TAVLIN_ABI_VERSION) return refuse_abi(message, message_size);
    // Zeroed before the remaining checks, so that an early error return leaves null pointers,
    // which tavlin_free_result accepts.
    if (result != nullptr) std::memset(result, 0, sizeof *result);
    if (cube == nullptr || options == nullptr || result == nullptr) {
        write_message(message, message_size, "The cube, the options and the result must not be NULL.");
        return TAVLIN_ERROR_ARGUMENT;
    }
    if (const char* error = cube_and_labels_error(*cube, labels)) {
        write_message(message, message_size, error);
        return TAVLIN_ERROR_ARGUMENT;
    }
    // Declared outside the try so that the handlers can free it; it is still null if the exception
    // came before the allocation, and free ignores null.
    double* seeds = nullptr;
    try {
        Callbacks callbacks{options};
        const tavlin::SegmentOptions engine_options = options_of(*options, callbacks);
        tavlin::LabelTarget target;
        target.data = labels;
        target.type = tavlin::element_int32;
        target.row_stride = label_row_stride;
        target.col_stride = label_col_stride;
        target.length = label_length;
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::Segmentation segmentation;
        const tavlin::Status status = tavlin::segment_cube(cube_of(*cube), engine_options, target, workspace,
                                                           segmentation);
        // No seed block exists yet, so nothing needs freeing. The result stays zero except for
        // largest, which is passed on beside the message.
        if (status != tavlin::status_ok) {
            write_message(message, message_size, segmentation.message);
            result->largest = segmentation.largest;
            return status_code(status);
        }
        const int32_t L = segmentation.label_count;
        // One block holds both coordinates: for L = 3 it has 7 doubles, rows at 0..2 and columns
        // at 3..5. The extra element keeps the request above zero bytes when L is 0, since
        // malloc(0) may return null and would be taken for a lack of memory.
        seeds = static_cast<double*>(std::malloc(sizeof(double) * (2 * static_cast<size_t>(L) + 1)));
        if (seeds == nullptr) throw std::bad_alloc();
        for (int32_t i = 0; i < L; ++i) {
            seeds[i] = segmentation.seed_rows[i];
            seeds[L + i] = segmentation.seed_cols[i];
        }
        // Filled only after the last step that can throw; from here the block belongs to the
        // caller. The seed arrays have label_count elements each, not seed_count.
        result->label_count = L;
        result->seed_count = segmentation.seed_count;
        result->seed_rows = seeds;
        result->seed_cols = seeds + L;
        result->weight = segmentation.weight;
        result->scale = segmentation.scale;
        result->floored = segmentation.floored;
        result->inside = segmentation.inside;
        result->count_used = segmentation.count_used;
        result->largest = segmentation.largest;
        return TAVLIN_OK;
    } catch (const std::bad_alloc&) {
        // This handler has to precede the one for std::exception, the base class of
        // std::bad_alloc, or a lack of memory would be reported as an internal error.
        std::free(seeds);
        std::memset(result, 0, sizeof *result);
        write_message(message, message_size, "Out of memory for the segmentation.");
        return TAVLIN_ERROR_MEMORY;
    } catch (const std::exception& error) {
        std::free(seeds);
        std::memset(result, 0, sizeof *result);
        write_message(message, message_size, error.what());
        return TAVLIN_ERROR_INTERNAL;
    } catch (...) {
        std::free(seeds);
        std::memset(result, 0, sizeof *result);
        write_message(message, message_size, "The segmentation failed.");
        return TAVLIN_ERROR_INTERNAL;
    }
}

// Clearing the pointers makes a second call harmless. The weight, scale and other figures of the
// result are left as they were.
void tavlin_free_result(tavlin_result* result) {
    if (result == nullptr) return;
    std::free(result->seed_rows);  // seed_cols lies in the same block
    result->seed_rows = nullptr;
    result->seed_cols = nullptr;
    result->label_count = 0;
    result->seed_count = 0;
}

const char* tavlin_status_text(int status) {
    switch (status) {
    case TAVLIN_OK: return "no error";
    case TAVLIN_ERROR_ARGUMENT: return "invalid argument";
    case TAVLIN_ERROR_NOT_SUPPORTED: return "not supported yet";
    case TAVLIN_ERROR_NOT_FINITE: return "the cube holds NaN or Inf";
    case TAVLIN_ERROR_RANGE: return "the values are too large for the distance sums, or too small for the angle";
    case TAVLIN_ERROR_INTERRUPTED: return "interrupted";
    case TAVLIN_ERROR_MEMORY: return "out of memory";
    case TAVLIN_ERROR_INTERNAL: return "internal error";
    case TAVLIN_ERROR_ABI: return "the caller was built against another version of tavlin.h";
    }
    return "unknown status";
}

const char* tavlin_version(void) { return TAVLIN_VERSION_TEXT; }

// The hierarchy: the engine's arrays copied into blocks of the result.

void tavlin_default_hierarchy_options(tavlin_hierarchy_options* options) {
    if (options == nullptr) return;
    // The defaults are read from a default-constructed C++ structure, so both interfaces keep the
    // same values without a second list here.
    const tavlin::HierarchyOptions defaults;
    options->kind = defaults.kind;
    options->shape = defaults.shape;
    options->floor_low_values = defaults.floor_low_values ? 1 : 0;
    options->threads = defaults.threads;
}

// Each array is its own block. Null pointers are fine, so a result that was only partly filled can
// be released too, provided its unfilled pointers are null. The final zeroing allows a repeated
// call.
void tavlin_free_hierarchy(tavlin_hierarchy_result* result) {
    if (result == nullptr) return;
    std::free(result->region_count);
    std::free(result->labels);
    std::free(result->parent_offset);
    std::free(result->parent);
    std::free(result->merge_kept);
    std::free(result->merge_absorbed);
    std::free(result->merge_cost);
    std::memset(result, 0, sizeof *result);
}

int tavlin_hierarchy(const tavlin_cube* cube, const int32_t* labels, int64_t label_row_stride, int64_t label_col_stride,
                     int64_t label_length, const int64_t* counts, int32_t level_count,
                     const tavlin_hierarchy_options* options, tavlin_hierarchy_result* result, char* message,
                     size_t message_size) {
    write_message(message, message_size, "");
    if (cube != nullptr && cube->abi_version != TAVLIN_ABI_VERSION) return refuse_abi(message, message_size);
    if (result != nullptr) std::memset(result, 0, sizeof *result);
    // A null counts array is accepted only when level_count is not positive.
    if (cube == nullptr || options == nullptr || result == nullptr || (counts == nullptr && level_count > 0)) {
        write_message(message, message_size, "The cube, the counts, the options and the result must not be NULL.");
        return TAVLIN_ERROR_ARGUMENT;
    }
    if (const char* error = cube_and_labels_error(*cube, labels)) {
        write_message(message, message_size, error);
        return TAVLIN_ERROR_ARGUMENT;
    }
    try {
        tavlin::LabelMap map;
        map.data = labels;
        map.type = tavlin::element_int32;
        map.rows = cube->rows;
        map.cols = cube->cols;
        map.row_stride = label_row_stride;
        map.col_stride = label_col_stride;
        map.length = label_length;
        tavlin::HierarchyOptions engine_options;
        engine_options.kind = options->kind;
        engine_options.shape = options->shape;
        engine_options.floor_low_values = options->floor_low_values != 0;
        engine_options.threads = options->threads;
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::Hierarchy h;
        const tavlin::Status status =
            tavlin::superpixel_hierarchy(cube_of(*cube), map, counts, level_count, engine_options, workspace, h);
        // Nothing has been copied yet, so the result is still all zero on this return.
        if (status != tavlin::status_ok) {
            write_message(message, message_size, h.message);
            return status_code(status);
        }
        // Takes the element type from the engine's array and stores the new block directly in the
        // result's field, so a failure in a later copy still lets the handler free it. At least
        // one element is requested, which gives an empty array a non-null pointer.
        const auto copy = [](const auto* from, int64_t n, auto*& to) {
            using T = typename std::remove_const<typename std::remove_pointer<decltype(from)>::type>::type;
            to = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
            if (to == nullptr) throw std::bad_alloc();
            if (n > 0) std::memcpy(to, from, sizeof(T) * static_cast<size_t>(n));
        };
        result->levels = h.levels;
        result->rows = h.rows;
        result->cols = h.cols;
        result->base_count = h.base_count;
        result->base_regions = h.base_regions;
        result->merge_count = h.merge_count;
        copy(h.region_count, h.levels, result->region_count);
        // The cast comes first so that the whole product is 64-bit: 4 levels of 20000 x 30000 make
        // 2.4e9 labels, more than an int32_t holds.
        copy(h.labels, static_cast<int64_t>(h.levels) * h.rows * h.cols, result->labels);
        // There is one offset more than there are levels, and the last is the total length of
        // parent, which sizes the next copy: with 3 levels, parent_offset[3].
        copy(h.parent_offset, static_cast<int64_t>(h.levels) + 1, result->parent_offset);
        copy(h.parent, h.parent_offset[h.levels], result->parent);
        copy(h.merge_kept, h.merge_count, result->merge_kept);
        copy(h.merge_absorbed, h.merge_count, result->merge_absorbed);
        copy(h.merge_cost, h.merge_count, result->merge_cost);
        return TAVLIN_OK;
    } catch (const std::bad_alloc&) {
        // Frees the copies already made and zeroes the counts set before them, so a failed call
        // leaves an empty result.
        tavlin_free_hierarchy(result);
        write_message(message, message_size, "Out of memory for the hierarchy.");
        return TAVLIN_ERROR_MEMORY;
    } catch (const std::exception& error) {
        tavlin_free_hierarchy(result);
        write_message(message, message_size, error.what());
        return TAVLIN_ERROR_INTERNAL;
    } catch (...) {
        tavlin_free_hierarchy(result);
        write_message(message, message_size, "The hierarchy failed.");
        return TAVLIN_ERROR_INTERNAL;
    }
}
// Returns the value compiled into the library, so a caller can compare it with its own header's
// constant before making a cube.
int32_t tavlin_abi_version(void) { return TAVLIN_ABI_VERSION; }

}  // extern "C"
