// The segment operation of tavlin_private, the compiled path of the front end
// tavlin_superpixels (a private function beside it): takes the cube in the
// host's own layout and class, prepares the engine's doubles straight into
// engine scratch (checked, scaled and floored in two threaded passes), runs
// the segmentation, and returns the front end's outputs in the cube's terms.
#include <cstdint>
#include <cstdio>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "host_layer.h"
#include "mex.h"
#include "private_operations.h"
#include "tavlin_segment_arguments.h"
#include "tavlin_segment_interrupt.h"
#include "../engine/level_check.h"
#include "../engine/prepare_cube.h"
#include "../engine/segment_image.h"

namespace {

// The engine's copy of the cube is fresh memory, written once right away:
// asking for huge pages over it (Linux grants them on request) spares most
// of the page faults of that first touch. A hint only; a refusal changes
// nothing.
void prefer_huge_pages(void* block, uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(1) << 21;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

bool is_divergence(int32_t kind) { return kind == divergence_kind || kind == divergence_tangent_kind; }

// The outputs for an image the seed grid placed no seed in (K too small for
// its shorter side): one superpixel of every pixel inside the mask, its seed
// at their centre, which is what a caller asking for so few superpixels
// means; no superpixel at all when no pixel is inside.
void return_whole_image(const SegmentCall& call, const uint8_t* mask, mxArray* plhs[]) {
    const int64_t N = static_cast<int64_t>(call.rows) * call.cols;
    plhs[segment_output_labels] = mxCreateDoubleMatrix(static_cast<mwSize>(call.rows), static_cast<mwSize>(call.cols), mxREAL);
    double* labels = mxGetPr(plhs[segment_output_labels]);
    for (int64_t p = 0; p < N; ++p) labels[p] = mask == nullptr || mask[p] != 0 ? 1.0 : 0.0;
    double row = 0.0;
    double col = 0.0;
    const bool any = inside_centre(mask, call.rows, call.cols, row, col) > 0;
    plhs[segment_output_label_count] = mxCreateDoubleScalar(any ? 1.0 : 0.0);
    plhs[segment_output_seeds] = mxCreateDoubleMatrix(any ? 1 : 0, 2, mxREAL);
    if (!any) return;
    double* seeds = mxGetPr(plhs[segment_output_seeds]);
    seeds[0] = row + 1.0;
    seeds[1] = col + 1.0;
}

// The engine's mask of the call: the caller's mask (column-major rows x cols
// is the engine's pixel order) with the no-data pixels cleared, in the
// workspace; the caller's own when there is no no-data value, null for
// neither. inside is the number of pixels in it.
const uint8_t* call_mask(const SegmentCall& call, Workspace& workspace, int64_t& inside) {
    const int64_t N = static_cast<int64_t>(call.rows) * call.cols;
    inside = N;
    if (!call.has_nodata) {
        if (call.mask == nullptr) return nullptr;
        inside = 0;
        for (int64_t p = 0; p < N; ++p) inside += call.mask[p] != 0 ? 1 : 0;
        return call.mask;
    }
    uint8_t* mask = workspace.array<uint8_t>(N);
    for (int64_t p = 0; p < N; ++p) mask[p] = call.mask == nullptr || call.mask[p] != 0 ? 1 : 0;
    inside = clear_nodata_pixels(call.cube, call.nodata, mask, call.threads);
    return mask;
}

void return_segmentation(const SegmentCall& call, const SegmentationOutput& result, mxArray* plhs[]) {
    const int64_t N = static_cast<int64_t>(call.rows) * call.cols;
    const int32_t L = result.label_count;
    const int32_t n = result.seed_count;
    // Engine pixel y * W + x is host element (row x, column y): the label
    // matrix is the label array as it stands.
    plhs[segment_output_labels] = mxCreateDoubleMatrix(static_cast<mwSize>(call.rows), static_cast<mwSize>(call.cols), mxREAL);
    double* labels = mxGetPr(plhs[segment_output_labels]);
    for (int64_t p = 0; p < N; ++p) labels[p] = static_cast<double>(result.labels[p]) + 1.0;
    plhs[segment_output_label_count] = mxCreateDoubleScalar(static_cast<double>(L));
    // Segments beyond the seed count have no seed position: they read NaN.
    plhs[segment_output_seeds] = mxCreateDoubleMatrix(static_cast<mwSize>(L), 2, mxREAL);
    double* seed_rows = mxGetPr(plhs[segment_output_seeds]);
    double* seed_cols = seed_rows + L;
    const double no_seed = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < L; ++i) {
        seed_rows[i] = i < n ? result.seed_x[i] + 1.0 : no_seed;
        seed_cols[i] = i < n ? result.seed_y[i] + 1.0 : no_seed;
    }
}

}  // namespace

void segment_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const SegmentCall call = read_segment_call(nlhs, nrhs, prhs);

    // Every scratch block, the engine's copy of the cube included, comes from
    // the host, which reclaims them if the call fails; the workspace returns
    // them on the way out.
    Workspace workspace(host_allocator());
    CubeSource cube = call.cube;
    int64_t inside = 0;
    cube.mask = call_mask(call, workspace, inside);

    const CubeScan scan = scan_cube(cube, call.threads);
    if (!scan.finite) {
        workspace.release_all();
        raise_error("TAVLIN:cube",
                    "The cube must hold finite values only (it has NaN or Inf): keep fill pixels out with "
                    "'NoData', NaN (or the fill value) or with a 'Mask'.");
    }
    if (distance_sums_overflow(scan, call.cube.B, call.normalize)) {
        workspace.release_all();
        char message[320];
        std::snprintf(message, sizeof message,
                      "With 'Normalize' false the cube's values are too large for the distance sums (largest "
                      "magnitude %.6g over %d bands): leave 'Normalize' on, or scale the cube down.",
                      scan.largest, static_cast<int>(call.cube.B));
        raise_error("TAVLIN:range", message);
    }
    const CubePreparation plan =
        plan_preparation(scan, call.normalize, call.floor_low_values && is_divergence(call.kind));

    const int64_t values = static_cast<int64_t>(call.rows) * call.cols * call.cube.B;
    double* dense = workspace.array<double>(values);
    prefer_huge_pages(dense, static_cast<uint64_t>(values) * sizeof(double));
    const int64_t floored = write_engine_cube(cube, plan.scale, plan.apply_floor, plan.floor_value, dense, call.threads);

    SegmentationInput request;
    request.image = dense;
    request.W = call.rows;
    request.H = call.cols;
    request.B = call.cube.B;
    // The grid step follows from the pixels inside: a K above their count
    // would round it to 0 and place no seed, where one seed a pixel is meant.
    request.K = inside > 0 && call.K > inside ? static_cast<int32_t>(inside) : call.K;
    request.m = call.weight;
    request.kind = call.kind;
    request.connectivity = call.connectivity;
    request.mask = cube.mask;
    request.options.threads = call.threads;
    request.options.interrupted = host_interrupt_pending;
    SegmentationOutput result;
    if (!segment_image(request, workspace, result)) {
        workspace.release_all();
        raise_host_interrupt();
        raise_error("TAVLIN:interrupted", "The segmentation was interrupted.");
    }

    if (result.seed_count == 0 && static_cast<int64_t>(call.rows) * call.cols > 0) {
        return_whole_image(call, cube.mask, plhs);
    } else {
        return_segmentation(call, result, plhs);
    }
    plhs[segment_output_settings] = mxCreateDoubleMatrix(1, 5, mxREAL);
    double* settings = mxGetPr(plhs[segment_output_settings]);
    settings[0] = call.weight;
    settings[1] = plan.scale;
    settings[2] = static_cast<double>(floored);
    settings[3] = static_cast<double>(request.K);
    settings[4] = static_cast<double>(call_simd_level(call.kind, simd_best));  // the vector level of the call
}
