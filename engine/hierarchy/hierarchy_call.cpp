// The call behind tavlin/hierarchy.h: the host's cube and labels checked
// and read as the features read them, the base regions' raster-order sums
// and region graph from the feature code, the merges, and each level's
// labels and parents in the host's terms.
#include "../simd/fp_rules.h"

#include "../include/tavlin/hierarchy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../base/descriptor_reach.h"
#include "../base/thread_count.h"
#include "../base/worker_threads.h"
#include "../features/host_maps.h"
#include "../features/superpixel_features.h"
#include "../kinds/distance_kinds.h"
#include "region_merging.h"

namespace tavlin {
namespace {

// Returns the status it stores, so a check can refuse and leave the call in one statement. A
// message longer than result.message is cut, still null-terminated.
Status refuse(Hierarchy& result, MapFault fault, const char* message) {
    result.status = status_invalid_argument;
    result.fault = fault;
    std::snprintf(result.message, sizeof result.message, "%s", message);
    return result.status;
}

// Why the level counts cannot be used with `regions` base regions, written
// into message; false when they can.
bool counts_error(const int64_t* counts, int32_t level_count, int32_t regions, char* message, size_t size) {
    if (level_count < 1 || counts == nullptr) {
        std::snprintf(message, size, "The hierarchy needs one level count or more.");
        return true;
    }
    // Levels are checked in ascending order, so counts[l - 1] has already passed when level l is
    // compared with it: counts 5, 3, 3 stop at l = 2 and are reported as level 3 against level 2.
    // Counts that pass lie in 1 .. regions and strictly decrease, so level_count is at most
    // regions, and a map with no region at all fails here.
    for (int32_t l = 0; l < level_count; ++l) {
        const long long c = static_cast<long long>(counts[l]);
        if (c < 1) {
            std::snprintf(message, size, "Level %d's count is %lld: a level count must be 1 or more.", l + 1, c);
            return true;
        }
        if (c > regions) {
            std::snprintf(message, size,
                          "Level %d's count %lld is above the base segmentation's %d regions (the labels some "
                          "pixel has): a level can only merge regions.",
                          l + 1, c, regions);
            return true;
        }
        if (l > 0 && c >= counts[l - 1]) {
            std::snprintf(message, size,
                          "The level counts must be strictly decreasing, but level %d's count %lld is not below "
                          "level %d's %lld.",
                          l + 1, c, l, static_cast<long long>(counts[l - 1]));
            return true;
        }
    }
    return false;
}

}  // namespace

// Cheap checks of the arguments come first, then the reading of the labels, then the level counts,
// which need the number of regions found in them; only after that does the costly work start. The
// arrays in result are workspace memory, so they last no longer than the workspace's hold on them.
Status superpixel_hierarchy(const Cube& cube, const LabelMap& labels, const int64_t* counts, int32_t level_count,
                            const HierarchyOptions& options, Workspace& workspace, Hierarchy& result) {
    result = Hierarchy();
    if (const char* error = cube_error(cube)) return refuse(result, map_fault_none, error);
    if (options.threads < 0) return refuse(result, map_fault_none, "The thread count must not be negative.");
    if (find_distance_kind(options.kind) == nullptr) {
        return refuse(result, map_fault_none, "The distance kind must be the number of one of the engine's kinds.");
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(options.shape >= 0.0 && options.shape < INFINITY)) {
        return refuse(result, map_fault_none, "The shape weight must be a finite number, 0 or more.");
    }
    // A buffer apart from result.message: refuse prints from one into the other, and snprintf must
    // not read from the memory it writes.
    char reason[sizeof result.message];
    if (const char* error = cube_reach_error(cube, reason, sizeof reason)) return refuse(result, map_fault_none, error);
    if (const char* error = map_error(labels, reason, sizeof reason)) return refuse(result, map_fault_none, error);
    if (labels.rows != cube.rows || labels.cols != cube.cols) {
        return refuse(result, map_fault_none, "labels must be rows x cols, the size of the cube's first two extents.");
    }
    FeatureRequest request;
    if (!read_labels(labels, workspace, request.labels, request.count)) {
        return refuse(result, map_fault_labels,
                      "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols.");
    }
    const int32_t K = request.count;
    const int32_t rows = cube.rows;
    const int32_t cols = cube.cols;
    const int64_t N = static_cast<int64_t>(rows) * cols;
    const int32_t* raster = request.labels.data;

    // Each base region's first pixel, which also tells the regions apart
    // from the labels no pixel has.
    int64_t* first_pixel = workspace.array<int64_t>(K);
    for (int32_t i = 0; i < K; ++i) first_pixel[i] = -1;
    int32_t regions = 0;
    // The scan ascends, so the first hit is the region's smallest raster index, by which the
    // merging numbers each level's regions. With K = 3 and raster 2, 2, -1, 0, first_pixel becomes
    // 3, -1, 0 and regions 2.
    for (int64_t p = 0; p < N; ++p) {
        const int32_t l = raster[p];
        if (l >= 0 && first_pixel[l] < 0) {
            first_pixel[l] = p;
            ++regions;
        }
    }
    if (counts_error(counts, level_count, regions, result.message, sizeof result.message)) {
        result.status = status_invalid_argument;
        return result.status;
    }

    request.cube = feature_cube(cube, options.threads, workspace);
    // Merging adds two regions' sums and divides by their joint pixel count, so it needs the sums
    // themselves and not only the means.
    request.band_sums = true;
    request.threads = options.threads;
    FeatureResult features;
    ::superpixel_features(request, workspace, features);

    MergeRequest merge;
    merge.count = K;
    merge.B = cube.bands;
    merge.pixel_count = features.pixel_count;
    merge.sum = features.sum;
    merge.perimeter = features.perimeter;
    merge.first_pixel = first_pixel;
    merge.edge_count = features.edge_count;
    merge.edge_a = features.edge_a;
    merge.edge_b = features.edge_b;
    merge.edge_length = features.edge_length;
    merge.kind = options.kind;
    merge.shape = options.shape;
    merge.floor_low_values = options.floor_low_values;
    merge.level_counts = counts;
    merge.levels = level_count;
    // Resolved here because the merging takes the number as it stands, and would run a 0 as one
    // thread; the label pass below uses it too.
    merge.threads = options.threads > 0 ? options.threads : choose_thread_count(cube.cols, cube.rows, cube.bands);
    MergeResult merged;
    // A level can deliver more regions than its count: merging stops early when no edge is left,
    // as when unassigned pixels separate two regions and the count is 1.
    merge_regions(merge, workspace, merged);

    // Each level's labels, a range of pixels a thread.
    const int32_t L = level_count;
    int32_t* level_labels = workspace.array<int32_t>(static_cast<int64_t>(L) * N);
    // One thread per 65536 whole pixels: 262144 pixels allow up to 4, and 60000 give 0, raised to
    // 1.
    const int64_t pixel_threads =
        std::max<int64_t>(1, std::min<int64_t>(std::min(merge.threads, maximum_thread_count), N / 65536));
    PhaseBarrier barrier;
    run_together(static_cast<int32_t>(pixel_threads), barrier, [&](int32_t t, int32_t started) {
        // Split by the threads that started, not the number asked for, so the ranges cover every
        // pixel once: 10 pixels over 3 threads give 0-3, 3-6 and 6-10, ends excluded.
        const int64_t first = N * t / started;
        const int64_t end = N * (t + 1) / started;
        for (int32_t l = 0; l < L; ++l) {
            const int32_t* of_base = merged.base_label + static_cast<int64_t>(l) * K;
            int32_t* out = level_labels + static_cast<int64_t>(l) * N;
            // The test keeps -1 from indexing before the table; unassigned pixels get 0, which no
            // region has, as numbers start at 1.
            for (int64_t p = first; p < end; ++p) out[p] = raster[p] < 0 ? 0 : of_base[raster[p]];
        }
    });
    int64_t* parent_offset = workspace.array<int64_t>(static_cast<int64_t>(L) + 1);
    parent_offset[0] = 0;
    // Table l has one entry for each region of the level below, the K base labels for level 0.
    // With K = 5 and 3, then 2 regions delivered, the offsets are 0, 5, 8.
    for (int32_t l = 0; l < L; ++l) parent_offset[l + 1] = parent_offset[l] + (l == 0 ? K : merged.delivered[l - 1]);
    int32_t* parent = workspace.array<int32_t>(parent_offset[L]);
    // A base label without pixels has parent 0.
    for (int32_t i = 0; i < K; ++i) parent[i] = merged.base_label[i];
    for (int32_t l = 1; l < L; ++l) {
        const int32_t* below = merged.base_label + static_cast<int64_t>(l - 1) * K;
        const int32_t* here = merged.base_label + static_cast<int64_t>(l) * K;
        int32_t* table = parent + parent_offset[l];
        // Base regions that share a number below were already merged and so share one here, which
        // makes repeated writes agree; each region below holds some base region, so no entry stays
        // unset. Below 1, 2, 1, 3 and here 1, 2, 1, 2 give the table 1, 2, 2.
        for (int32_t i = 0; i < K; ++i) {
            if (below[i] > 0) table[below[i] - 1] = here[i];
        }
    }
    // The merging names base regions from 0; the result counts them from 1.
    for (int64_t m = 0; m < merged.merge_count; ++m) {
        ++merged.kept[m];
        ++merged.absorbed[m];
    }

    // base_count includes the labels no pixel has, base_regions leaves them out; the tables
    // indexed by base label have base_count entries.
    result.base_count = K;
    result.base_regions = regions;
    result.bands = cube.bands;
    result.rows = rows;
    result.cols = cols;
    result.levels = L;
    result.region_count = merged.delivered;
    result.labels = level_labels;
    result.parent_offset = parent_offset;
    result.parent = parent;
    result.region_offset = merged.level_offset;
    result.pixel_count = merged.pixel_count;
    result.mean = merged.mean;
    result.merge_count = merged.merge_count;
    result.merge_kept = merged.kept;
    result.merge_absorbed = merged.absorbed;
    result.merge_cost = merged.cost;
    return status_ok;
}

}  // namespace tavlin
