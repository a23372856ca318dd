// The pipeline behind tavlin/segment.h: from a host's cube to the outputs
// every front end returns.
#include "../include/tavlin/segment.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "../base/descriptor_reach.h"
#include "../kinds/distance_kinds.h"
#include "level_check.h"
#include "own_type_reader.h"
#include "../levels/level_kernels.h"
#include "../readers/pixel_reader.h"
#include "../readers/prepare_cube.h"
#include "../clustering/scene_weight.h"
#include "../clustering/segment_image.h"

namespace tavlin {
namespace {

constexpr int64_t largest_count = std::numeric_limits<int32_t>::max();

Status fail(Segmentation& result, Status status, const char* message) {
    result.status = status;
    std::snprintf(result.message, sizeof result.message, "%s", message);
    return status;
}

bool is_label_type(ElementType type) {
    return type == element_double || type == element_int32 || type == element_int64;
}

// The options every call checks, whatever its input; null when they pass,
// else the text of the first broken rule.
const char* option_error(const SegmentOptions& options, int32_t bands) {
    if (options.count < 1 || options.count > largest_count) return "The count must be 1 to 2147483647.";
    if (find_distance_kind(options.kind) == nullptr) return "The distance kind is not one of the engine's kinds.";
    if (bands < 0) return "The band count must not be negative.";
    if (!options.default_weight && !(options.weight >= 0.0 && options.weight <= 1.0)) {
        return "The spatial weight must be 0 to 1.";
    }
    if (options.threads < 0) return "The thread count must not be negative.";
    return nullptr;
}

// The shape's and the label target's rules; the bands count towards the
// limit when count_bands.
const char* shape_error(int32_t rows, int32_t cols, int32_t bands, bool count_bands, const LabelTarget& labels) {
    if (rows < 0 || cols < 0 || bands < 0) return "Rows, cols and bands must not be negative.";
    // rows * cols * bands > largest_count, without forming a product that
    // could pass 64 bits.
    const int64_t per_pixel = count_bands && bands > 0 ? bands : 1;
    if (static_cast<int64_t>(rows) * cols > largest_count / per_pixel) {
        return "The cube holds more than 2147483647 values.";
    }
    if (!is_label_type(labels.type)) return "Labels are written as double, int32 or int64 only.";
    if (labels.row_stride < 0 || labels.col_stride < 0) return "The label strides must not be negative.";
    return nullptr;
}

// The vector level of a call, chosen here once (call_simd_level: the
// process's level within the kind's widest) and reported in result, which
// hands it to the reader and, through engine_request, to the loop.
SimdLevel choose_call_level(const SegmentOptions& options, Segmentation& result) {
    const SimdLevel level = call_simd_level(options.kind, simd_best);
    result.vector_level = level;
    return level;
}

// The engine's request for x_pixels x y_pixels pixels of bands values in
// the engine's layout, where x is the fast axis: a host's picture of rows x
// cols is x_pixels = rows, y_pixels = cols, since the host's rows run along
// the engine's x. The call's count, weight and vector level are as result
// holds them; its kind, switch and threads as options give them.
SegmentationInput engine_request(const double* image, int32_t x_pixels, int32_t y_pixels, int32_t bands,
                                 const SegmentOptions& options, const Segmentation& result) {
    SegmentationInput request;
    request.image = image;
    request.W = x_pixels;
    request.H = y_pixels;
    request.B = bands;
    request.K = result.count_used;
    request.m = result.weight;
    request.kind = options.kind;
    request.connectivity = options.connectivity;
    request.count_grid = options.count_grid;
    request.options.threads = options.threads;
    request.options.simd_level = static_cast<SimdLevel>(result.vector_level);
    return request;
}

template <typename T>
void write_labels_as(const int32_t* engine_labels, int32_t rows, int32_t cols, const LabelTarget& target) {
    T* out = static_cast<T*>(target.data);
    for (int64_t c = 0; c < cols; ++c) {
        const int32_t* column = engine_labels + c * rows;
        T* out_column = out + c * target.col_stride;
        for (int64_t r = 0; r < rows; ++r) out_column[r * target.row_stride] = static_cast<T>(column[r]) + T(1);
    }
}

// Engine pixel (x, y), p = y * W + x, is the host's (row x, col y): writes
// label + 1 (0 for a pixel never claimed) of every pixel to the target.
void write_labels(const int32_t* engine_labels, int32_t rows, int32_t cols, const LabelTarget& target) {
    // An image of no pixels writes nothing (and walks none of the up to
    // 2147483647 columns of a 0-row image).
    if (rows == 0 || cols == 0) return;
    if (target.type == element_double) {
        write_labels_as<double>(engine_labels, rows, cols, target);
    } else if (target.type == element_int64) {
        write_labels_as<int64_t>(engine_labels, rows, cols, target);
    } else {
        write_labels_as<int32_t>(engine_labels, rows, cols, target);
    }
}

// The seeds of the segmentation in the workspace: one position a label,
// NaN for the segments beyond the seed count, which have none.
void take_seeds(const SegmentationOutput& output, Workspace& workspace, Segmentation& result) {
    const int32_t L = output.label_count;
    const int32_t n = output.seed_count;
    double* seed_rows = workspace.array<double>(L);
    double* seed_cols = workspace.array<double>(L);
    const double no_seed = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < L; ++i) {
        seed_rows[i] = i < n ? output.seed_x[i] : no_seed;
        seed_cols[i] = i < n ? output.seed_y[i] : no_seed;
    }
    result.label_count = L;
    result.seed_count = n;
    result.seed_rows = seed_rows;
    result.seed_cols = seed_cols;
}

// The outputs for an image the seed grid placed no seed in (a count too
// small for its shorter side): one superpixel of every pixel inside the
// mask, its seed at their centre, which is what a caller asking for so few
// superpixels means; no superpixel at all when no pixel is inside.
void take_whole_image(const uint8_t* mask, int32_t rows, int32_t cols, const LabelTarget& target,
                      Workspace& workspace, Segmentation& result) {
    int32_t* engine_labels = workspace.array<int32_t>(static_cast<int64_t>(rows) * cols);
    for (int64_t p = 0; p < static_cast<int64_t>(rows) * cols; ++p) {
        engine_labels[p] = mask == nullptr || mask[p] != 0 ? 0 : unassigned_label;
    }
    write_labels(engine_labels, rows, cols, target);
    double row = 0.0;
    double col = 0.0;
    const bool any = inside_centre(mask, rows, cols, row, col) > 0;
    result.label_count = any ? 1 : 0;
    result.seed_count = result.label_count;
    double* seed_rows = workspace.array<double>(result.label_count);
    double* seed_cols = workspace.array<double>(result.label_count);
    if (any) {
        seed_rows[0] = row;
        seed_cols[0] = col;
    }
    result.seed_rows = seed_rows;
    result.seed_cols = seed_cols;
}

// The engine's interrupt hook of a call: the caller's interrupt callback,
// then its progress callback told of the iteration just finished.
struct CallHooks {
    const SegmentOptions* options;
    int32_t done;
};

bool hooks_interrupted(void* context) {
    CallHooks& hooks = *static_cast<CallHooks*>(context);
    const SegmentOptions& options = *hooks.options;
    if (options.interrupted != nullptr && options.interrupted(options.interrupt_context)) return true;
    return options.progress != nullptr && !options.progress(++hooks.done, iteration_count, options.progress_context);
}

void install_hooks(const SegmentOptions& options, CallHooks& hooks, SegmentationInput& request) {
    hooks.options = &options;
    hooks.done = 0;
    if (options.interrupted == nullptr && options.progress == nullptr) return;
    request.options.interrupted = hooks_interrupted;
    request.options.interrupt_context = &hooks;
}

// Runs the engine on the request; false (the status set) when interrupted.
bool run(const SegmentationInput& request, Workspace& workspace, SegmentationOutput& output, Segmentation& result) {
    if (!segment_image(request, workspace, output)) {
        fail(result, status_interrupted, "The segmentation was interrupted.");
        return false;
    }
    return true;
}

// The last iteration's report, once the labels are written.
Status finish(const SegmentOptions& options, Segmentation& result) {
    if (options.progress != nullptr && !options.progress(iteration_count, iteration_count, options.progress_context)) {
        return fail(result, status_interrupted, "The segmentation was interrupted.");
    }
    result.status = status_ok;
    return status_ok;
}

// The engine's mask of a call, in its pixel order: null when every pixel is
// inside; the caller's own when it lies in that order and no no-data value
// clears pixels; else a copy in the workspace, 1 inside and 0 outside, with
// the no-data pixels cleared. inside is the number of pixels in it.
const uint8_t* call_mask(const CubeSource& cube, const SegmentOptions& options, Workspace& workspace,
                         int64_t& inside) {
    const int32_t rows = cube.W;
    const int32_t cols = cube.H;
    const int64_t N = static_cast<int64_t>(rows) * cols;
    const PixelMask& given = options.mask;
    inside = N;
    if (given.data == nullptr && !options.has_nodata) return nullptr;
    const bool engine_order =
        given.data != nullptr && (rows <= 1 || given.row_stride == 1) && (cols <= 1 || given.col_stride == rows);
    if (engine_order && !options.has_nodata) {
        inside = 0;
        for (int64_t p = 0; p < N; ++p) inside += given.data[p] != 0 ? 1 : 0;
        return given.data;
    }
    uint8_t* mask = workspace.array<uint8_t>(N);
    if (given.data == nullptr) {
        for (int64_t p = 0; p < N; ++p) mask[p] = 1;
    } else {
        for (int64_t c = 0; c < cols; ++c) {
            for (int64_t r = 0; r < rows; ++r) {
                mask[c * rows + r] = given.data[r * given.row_stride + c * given.col_stride] != 0 ? 1 : 0;
            }
        }
    }
    if (options.has_nodata) {
        inside = clear_nodata_pixels(cube, nodata_for_cube(cube.type, options.nodata), mask, options.threads);
    } else {
        inside = 0;
        for (int64_t p = 0; p < N; ++p) inside += mask[p];
    }
    return mask;
}

// Whether the values can go to the engine as they are: nothing changes
// them and they already lie in its layout.
bool usable_in_place(const CubeSource& cube, const CubePreparation& plan) {
    return cube.type == element_double && plan.scale == 1.0 && !plan.apply_floor &&
           (cube.B <= 1 || cube.band_stride == 1) && (cube.W <= 1 || cube.x_stride == cube.B) &&
           (cube.H <= 1 || cube.y_stride == static_cast<int64_t>(cube.W) * cube.B);
}

// Whether the engine reads the cube through a reader in its own type: the
// classes of the level tables' readers but double (whose converting copy is
// a copy in its own type already), with bands.
bool read_in_own_type(const CubeSource& cube) {
    return cube.type != element_double && read_type_index(cube.type) >= 0 && cube.B > 0;
}

// The descriptor's own rules (its shape is checked with the call's).
const char* cube_error(const Cube& cube) {
    if (cube.type < element_double || cube.type > element_logical) {
        return "The cube's element type is not one the engine reads.";
    }
    if (cube.row_stride < 0 || cube.col_stride < 0 || cube.band_stride < 0) {
        return "The cube's strides must not be negative.";
    }
    if (cube.data == nullptr && cube.rows > 0 && cube.cols > 0 && cube.bands > 0) return "The cube has no data.";
    return nullptr;
}

// The target the labels go to: the caller's, or without data an int32
// array in the workspace, column after column, that result.labels gives.
LabelTarget label_destination(const LabelTarget& given, int32_t rows, int32_t cols, Workspace& workspace,
                              Segmentation& result) {
    if (given.data != nullptr) return given;
    LabelTarget own;
    int32_t* labels = workspace.array<int32_t>(static_cast<int64_t>(rows) * cols);
    own.data = labels;
    own.type = element_int32;
    own.row_stride = 1;
    own.col_stride = rows;
    result.labels = labels;
    return own;
}

}  // namespace

Status segment_cube(const Cube& cube, const SegmentOptions& options, const LabelTarget& labels,
                    Workspace& workspace, Segmentation& result) {
    result = Segmentation();
    if (const char* error = shape_error(cube.rows, cube.cols, cube.bands, true, labels)) {
        return fail(result, status_invalid_argument, error);
    }
    if (const char* error = option_error(options, cube.bands)) return fail(result, status_invalid_argument, error);
    if (const char* error = cube_error(cube)) return fail(result, status_invalid_argument, error);
    if (options.mask.row_stride < 0 || options.mask.col_stride < 0) {
        return fail(result, status_invalid_argument, "The mask's strides must not be negative.");
    }
    const int64_t N = static_cast<int64_t>(cube.rows) * cube.cols;
    if (cube.origin_row < 0 || cube.origin_col < 0 || cube.scene_rows < -1 || cube.scene_cols < -1) {
        return fail(result, status_invalid_argument, "The window's origin and the scene's size must not be negative.");
    }
    if (cube.origin_row != 0 || cube.origin_col != 0 || (cube.scene_rows != -1 && cube.scene_rows != cube.rows) ||
        (cube.scene_cols != -1 && cube.scene_cols != cube.cols)) {
        return fail(result, status_not_supported,
                    "A window of a larger scene is not supported yet: the cube must be its whole scene.");
    }
    char reason[sizeof result.message];
    if (const char* error = cube_reach_error(cube, reason, sizeof reason)) {
        return fail(result, status_invalid_argument, error);
    }
    if (const char* error = mask_reach_error(options.mask, cube.rows, cube.cols, reason, sizeof reason)) {
        return fail(result, status_invalid_argument, error);
    }
    if (const char* error = labels_reach_error(labels, cube.rows, cube.cols, reason, sizeof reason)) {
        return fail(result, status_invalid_argument, error);
    }

    const DistanceKindInfo& kind = *find_distance_kind(options.kind);
    if (cube.bands == 1 && kind.one_band_note != nullptr && options.warning != nullptr) {
        char text[320];
        std::snprintf(text, sizeof text, "distance '%s' (kind %d) on a one-band cube: %s; use the Euclidean distance "
                      "(kind %d).", kind.name, static_cast<int>(kind.number), kind.one_band_note,
                      static_cast<int>(euclidean_kind));
        options.warning(warning_one_band, text, options.warning_context);
    }
    result.weight = options.default_weight ? default_spatial_weight(kind, cube.bands) : options.weight;

    CubeSource source = cube_source_of(cube);
    source.mask = call_mask(source, options, workspace, result.inside);

    const CubeScan scan = scan_cube(source, options.threads);
    result.largest = scan.largest;
    if (!scan.finite) return fail(result, status_not_finite, "The cube must hold finite values only (it has NaN or Inf).");
    if (distance_sums_overflow(scan, cube.bands, options.normalize)) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "With normalisation off the cube's values are too large for the distance sums (largest "
                      "magnitude %.6g over %d bands).",
                      scan.largest, static_cast<int>(cube.bands));
        return fail(result, status_range, message);
    }
    if (angle_products_underflow(scan, options.normalize, kind.needs_norms)) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "With normalisation off the cube's values are too small for distance %s (largest magnitude "
                      "%.6g): the square of every value rounds to 0, so no angle is defined; turn normalisation "
                      "on, or scale the cube up.",
                      kind.name, scan.largest);
        return fail(result, status_underflow, message);
    }
    const CubePreparation plan =
        plan_preparation(scan, options.normalize, options.floor_low_values && kind.floors_low_values);
    result.scale = plan.scale;

    const SimdLevel level = choose_call_level(options, result);
    const double* image = static_cast<const double*>(cube.data);
    PixelReader reader;
    // The caller's interrupt is asked during the copies too, and once more
    // before the first iteration.
    PassStop stop;
    stop.interrupted = options.interrupted;
    stop.context = options.interrupt_context;
    const bool through_reader = !usable_in_place(source, plan) && read_in_own_type(source);
    if (through_reader) {
        reader = own_type_reader(source, plan, level, options.threads, workspace, &stop);
        if (stop.stopped) return fail(result, status_interrupted, "The segmentation was interrupted.");
        if (plan.apply_floor) {
            result.floored = count_floored_values(source, plan.scale, plan.floor_value, options.threads);
        }
        image = nullptr;
    } else if (!usable_in_place(source, plan)) {
        const int64_t values = N * cube.bands;
        double* dense = workspace.array<double>(values);
        prefer_huge_pages(dense, static_cast<uint64_t>(values) * sizeof(double));
        result.floored = write_engine_cube(source, plan.scale, plan.apply_floor, plan.floor_value, dense,
                                           options.threads, &stop);
        if (stop.stopped) return fail(result, status_interrupted, "The segmentation was interrupted.");
        image = dense;
    }
    if (options.default_weight && options.fitted_weight) {
        int64_t* counts = workspace.array<int64_t>(weight_histogram_bins);
        neighbour_distance_histogram(kind, through_reader ? &reader : nullptr, image, cube.rows, cube.cols,
                                     cube.bands, source.mask, options.threads, workspace.allocator(), counts);
        result.weight = fitted_spatial_weight(kind, cube.bands, counts);
    }
    if (options.interrupted != nullptr && options.interrupted(options.interrupt_context)) {
        return fail(result, status_interrupted, "The segmentation was interrupted.");
    }
    // The grid step follows from the pixels inside: a count above theirs
    // would round it to 0 and place no seed, where one seed a pixel is meant.
    result.count_used = static_cast<int32_t>(result.inside > 0 && options.count > result.inside ? result.inside
                                                                                                 : options.count);
    SegmentationInput request = engine_request(image, cube.rows, cube.cols, cube.bands, options, result);
    request.mask = source.mask;
    if (through_reader) request.reader = &reader;
    CallHooks hooks;
    install_hooks(options, hooks, request);

    SegmentationOutput output;
    if (!run(request, workspace, output, result)) return result.status;
    const LabelTarget target = label_destination(labels, cube.rows, cube.cols, workspace, result);
    if (output.seed_count == 0 && N > 0) {
        take_whole_image(source.mask, cube.rows, cube.cols, target, workspace, result);
    } else {
        write_labels(output.labels, cube.rows, cube.cols, target);
        take_seeds(output, workspace, result);
    }
    return finish(options, result);
}

Status segment_prepared(const double* values, int32_t rows, int32_t cols, int32_t bands,
                        const SegmentOptions& options, const LabelTarget& labels, Workspace& workspace,
                        Segmentation& result) {
    result = Segmentation();
    if (const char* error = shape_error(rows, cols, bands, false, labels)) {
        return fail(result, status_invalid_argument, error);
    }
    // The bare engine takes any count of 32 bits (none above 0 places no
    // seed) and the weight as given.
    if (options.count < std::numeric_limits<int32_t>::min() || options.count > largest_count) {
        return fail(result, status_invalid_argument, "The count must lie in the signed 32-bit range.");
    }
    if (find_distance_kind(options.kind) == nullptr) {
        return fail(result, status_invalid_argument, "The distance kind is not one of the engine's kinds.");
    }
    if (options.threads < 0) return fail(result, status_invalid_argument, "The thread count must not be negative.");
    const int64_t N = static_cast<int64_t>(rows) * cols;
    if (values == nullptr && N * bands > 0) return fail(result, status_invalid_argument, "The image has no data.");
    char reason[sizeof result.message];
    if (const char* error = labels_reach_error(labels, rows, cols, reason, sizeof reason)) {
        return fail(result, status_invalid_argument, error);
    }
    const DistanceKindInfo& kind = *find_distance_kind(options.kind);
    result.weight = options.default_weight ? default_spatial_weight(kind, bands) : options.weight;
    result.inside = N;
    result.count_used = static_cast<int32_t>(options.count);
    choose_call_level(options, result);

    SegmentationInput request = engine_request(values, rows, cols, bands, options, result);
    CallHooks hooks;
    install_hooks(options, hooks, request);

    SegmentationOutput output;
    if (!run(request, workspace, output, result)) return result.status;
    write_labels(output.labels, rows, cols, label_destination(labels, rows, cols, workspace, result));
    take_seeds(output, workspace, result);
    return finish(options, result);
}

Status prepare_values(const Cube& cube, bool normalize, bool floor_low_values, int32_t threads, double* values,
                      Segmentation& result) {
    result = Segmentation();
    if (cube.rows < 0 || cube.cols < 0 || cube.bands < 0) {
        return fail(result, status_invalid_argument, "Rows, cols and bands must not be negative.");
    }
    if (const char* error = cube_error(cube)) return fail(result, status_invalid_argument, error);
    if (threads < 0) return fail(result, status_invalid_argument, "The thread count must not be negative.");
    char reason[sizeof result.message];
    if (const char* error = cube_reach_error(cube, reason, sizeof reason)) {
        return fail(result, status_invalid_argument, error);
    }
    const CubeSource source = cube_source_of(cube);
    const CubeScan scan = scan_cube(source, threads);
    result.largest = scan.largest;
    if (!scan.finite) return fail(result, status_not_finite, "The cube must hold finite values only (it has NaN or Inf).");
    const CubePreparation plan = plan_preparation(scan, normalize, floor_low_values);
    result.scale = plan.scale;
    result.floored = write_engine_cube(source, plan.scale, plan.apply_floor, plan.floor_value, values, threads);
    return status_ok;
}

int32_t process_vector_level() { return process_simd_level(); }

const char* vector_level_name(int32_t level) {
    if (level < simd_portable || level >= simd_level_count) return "unknown";
    return simd_level_name(static_cast<SimdLevel>(level));
}

const char* status_text(Status status) {
    switch (status) {
    case status_ok: return "no error";
    case status_invalid_argument: return "invalid argument";
    case status_not_supported: return "not supported yet";
    case status_not_finite: return "the cube holds NaN or Inf";
    case status_range: return "the values are too large for the distance sums";
    case status_interrupted: return "interrupted";
    case status_memory: return "out of memory";
    case status_underflow: return "the values are too small for the spectral angle";
    }
    return "unknown status";
}

}  // namespace tavlin
