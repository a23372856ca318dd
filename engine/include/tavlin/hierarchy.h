// A superpixel hierarchy: from a label map over a cube (a segmentation's
// labels 1 .. K, 0 for a pixel of none, outside a mask for one) and its
// region graph, the adjacent pair of regions whose merge costs least is
// merged, again and again, and a level is taken at each requested count.
// Each level's regions are unions of the level below (nested by
// construction), 0 stays 0, and regions that do not touch never merge.
//
// The cost of merging regions a < b (a region's label is the smallest base
// label it holds) of n_a and n_b pixels and mean spectra m_a, m_b is
// Ward-like, w = (n_a * n_b) / (n_a + n_b) times d = the kind's distance
// between m_a and m_b (the engine's measures, m_a first): w * d * d for the
// Euclidean distance (Ward's criterion), w * d for the angle and the
// divergences; with shape s > 0 it is multiplied by 1 + s * P / (4 sqrt(n_a
// + n_b)), P the merged region's perimeter in pixel sides. A NaN cost ranks
// last; ties go to the smaller pair. Sums are exact to the order: each base
// region's band sums run over its pixels in raster order, a merged region's
// are the two regions' sums added band by band (the smaller label's first),
// and means are sums / n; so the result is the same to the bit on every
// platform, host and thread count.
#ifndef TAVLIN_PUBLIC_HIERARCHY_H
#define TAVLIN_PUBLIC_HIERARCHY_H

#include <cstdint>

#include "cube.h"
#include "features.h"
#include "segment.h"
#include "workspace.h"

namespace tavlin {

struct HierarchyOptions {
    int32_t kind = 2;               // a distance kind's number (kinds.h); 2, the spectral angle
    double shape = 0.0;             // the shape term's weight, 0 (none) or more
    // For the divergence kinds: the means the measure is given raised to
    // 1e-6 times the largest magnitude of a base region's band mean where
    // they lie below it (as the segmentation's floor), so that regions with
    // a band mean of 0 or below still compare.
    bool floor_low_values = true;
    int32_t threads = 0;            // the base sums', first costs' and labels' threads; 0: the engine chooses
};

// The levels; every array lives in the workspace. Level l (0 <= l < levels):
//   region_count[l]  its regions: counts[l], or more when no adjacent pair is
//       left to merge (a mask's islands never merge)
//   labels[l * rows * cols + row * cols + col]  the label 1 .. region_count[l]
//       of (row, col) at level l, 0 where the base label is 0; labels follow
//       the raster order (row by row) of the regions' first pixels
//   parent[parent_offset[l] + i - 1]  the label at level l of region i of the
//       level below (for l = 0 the base, labels 1 .. base_count, 0 for a
//       base label no pixel has; else level l - 1's 1 .. region_count[l - 1])
//   pixel_count[region_offset[l] + j - 1]  region j's pixels at level l
//   mean[bands * region_offset[l] + b * region_count[l] + j - 1]  its mean
//       spectrum, band b: its exact sums / n in the cube's own units (not
//       floored)
// The merges in order: the regions merge_kept[m] < merge_absorbed[m] (each
// region named by the smallest base label it holds, which the merged region
// keeps) at merge_cost[m].
struct Hierarchy {
    Status status = status_ok;
    MapFault fault = map_fault_none;
    char message[200] = {0};
    int32_t base_count = 0;    // the largest base label
    int32_t base_regions = 0;  // the base labels some pixel has
    int32_t bands = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t levels = 0;
    const int32_t* region_count = nullptr;
    const int32_t* labels = nullptr;
    const int64_t* parent_offset = nullptr;  // levels + 1 entries
    const int32_t* parent = nullptr;
    const int64_t* region_offset = nullptr;  // levels + 1 entries
    const int64_t* pixel_count = nullptr;
    const double* mean = nullptr;
    int64_t merge_count = 0;
    const int32_t* merge_kept = nullptr;
    const int32_t* merge_absorbed = nullptr;
    const double* merge_cost = nullptr;
};

// The hierarchy of the label map `labels` (the cube's rows x cols; any
// class and layout of LabelMap) over the cube, one level for each of the
// level_count counts, which must be strictly decreasing, 1 or more, and at
// most the base regions (the base labels some pixel has). A refusal names
// the count at fault. Returns result.status.
Status superpixel_hierarchy(const Cube& cube, const LabelMap& labels, const int64_t* counts, int32_t level_count,
                            const HierarchyOptions& options, Workspace& workspace, Hierarchy& result);

}  // namespace tavlin

#endif
