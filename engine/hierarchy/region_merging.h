// Region merging: from a segmentation's regions (their pixel counts, band
// sums, perimeters and adjacency graph), the adjacent pair whose merge costs
// least is merged, again and again, and the regions are taken down at each
// requested count: one level each, every level's regions unions of the
// level below.
//
// The cost of merging regions a < b (a region's number is the smallest
// base region it holds) of n_a and n_b pixels, mean spectra m_a and m_b:
//   w = (n_a * n_b) / (n_a + n_b)           (Ward's weight: small first)
//   d = spectral_distance(kind, m_a, m_b)   (the engine's measures, m_a as
//                                            the pixel, m_b as the seed)
//   cost = w * (d * d) for the Euclidean distance (Ward's criterion: the
//          growth of the sum of squared deviations), w * d for the others;
//   with shape s > 0, cost * (1 + s * P / (4 * sqrt(n_a + n_b))), P the
//          merged region's perimeter P_a + P_b - 2 * L_ab in pixel sides
//          (P / (4 sqrt(n)) is 1 for a square, more for a ragged region).
// A NaN cost (an angle with a zero spectrum, a divergence with a band mean
// 0 or below and no floor) ranks after every number. Ties go to the smaller
// pair (a, then b). The merged region keeps number a; its band sums are
// sum_a + sum_b band by band, its mean sum / n. Base sums are the raster
// order sums of the feature code; so every bit is fixed by the inputs.
//
// With floor_low_values, for the divergence kinds, the means the measure is
// given are raised to floor = 1e-6 times the largest magnitude of a base
// region's band mean where they lie below it (the sums are left alone).
//
// The costs are the measure's bits (distance_measures.cpp) formed faster:
// each region's norm and distribution kept with its mean, as the measure
// forms them; a few pairs' band sums run side by side, each its own running
// sum in band order; the divergence terms at the call's vector level, whose
// bits every level shares. Every live edge has one entry in a heap, updated
// when either region merges; since (cost, a, b) orders the live edges
// strictly, the merges do not depend on the heap's layout or on the threads
// the first costs and the regions' setup run on.
#ifndef TAVLIN_ENGINE_REGION_MERGING_H
#define TAVLIN_ENGINE_REGION_MERGING_H

#include <cstdint>

#include "../base/scratch.h"
#include "../base/superpixel.h"

struct MergeRequest {
    int32_t count = 0;                  // base regions 0 .. count - 1
    int32_t B = 0;
    const int64_t* pixel_count = nullptr;  // count; 0 for an empty region
    const double* sum = nullptr;        // sum[b * count + i], the raster-order band sums
    const int64_t* perimeter = nullptr; // count, in pixel sides
    const int64_t* first_pixel = nullptr;  // count: raster index of the first pixel (-1 empty)
    int64_t edge_count = 0;             // edges a < b, sorted, with shared boundary lengths
    const int32_t* edge_a = nullptr;
    const int32_t* edge_b = nullptr;
    const int64_t* edge_length = nullptr;
    DistanceKind kind = angle_kind;
    double shape = 0.0;
    bool floor_low_values = false;
    const int64_t* level_counts = nullptr;  // strictly decreasing, 1 .. regions holding pixels
    int32_t levels = 0;
    int32_t threads = 1;                // for the regions' setup and the first costs (each a function of its pair alone)
};

// Every array lives in the workspace. Level l (0 <= l < levels):
//   delivered[l]   its region count: level_counts[l], or more when no pair
//                  is left to merge (regions that do not touch never merge)
//   base_label[l * count + i]  the 1-based label at level l of base region
//                  i (0 for an empty one); labels follow the raster order of
//                  the regions' first pixels
//   level_offset[l]  where level l's regions start in pixel_count (and,
//                  times B, in mean); levels + 1 entries
//   pixel_count[level_offset[l] + j], mean[B * level_offset[l] + b *
//                  delivered[l] + j]  region j + 1 of level l: its pixels,
//                  its mean (sum / n, unfloored)
// The merges in order: kept[m] < absorbed[m], base region numbers, and the
// cost[m] that chose them.
struct MergeResult {
    int32_t* delivered = nullptr;
    int32_t* base_label = nullptr;
    int64_t* level_offset = nullptr;
    int64_t* pixel_count = nullptr;
    double* mean = nullptr;
    int64_t merge_count = 0;
    int32_t* kept = nullptr;
    int32_t* absorbed = nullptr;
    double* cost = nullptr;
};

// The merges and levels. Assumes a request whose arrays hold what it says
// (the edges between regions holding pixels) and level counts as stated.
// Scratch: about (24 B + 120) bytes a region (32 B more for the
// divergences), 80 bytes an edge and 32 B bytes a thread.
void merge_regions(const MergeRequest& request, Workspace& workspace, MergeResult& result);

#endif
