// The seeds' search windows of one iteration, laid out before its
// assignment: the clustering loop's and a stripe's of a larger scene.
#ifndef TAVLIN_ENGINE_SEED_WINDOWS_H
#define TAVLIN_ENGINE_SEED_WINDOWS_H

#include <cstdint>

#include "cluster_pixels.h"

// The seeds' search windows: columns x_lo[k] <= x < x_hi[k] and rows
// y_lo[k] <= y < y_hi[k] of seed k, and per row the list of the covering
// seeds in increasing x_lo (ties in increasing index), row y's at
// seeds[row_start[y] .. row_start[y+1]-1], so that a segment finds the few
// seeds reaching it by a search rather than a scan of the whole row; widest
// is the most columns a window spans. by_column and column_start are the
// counting sort's room.
struct Windows {
    int32_t* x_lo;
    int32_t* x_hi;
    int32_t* y_lo;
    int32_t* y_hi;
    int64_t* row_start;
    int32_t* seeds;
    int32_t* by_column;
    int64_t* column_start;
    int32_t* widest;
};

// The entries of Windows::seeds a problem of H rows and grid step S needs
// for n seeds: a window spans 2S rows, or 2S + 1 when rounding takes sy + S
// up to the next whole number while sy - S stays below it (sy just under a
// whole number).
int64_t window_seed_room(int32_t n, int32_t H, int32_t S);

// Lays out the windows of the problem's seeds as they stand, in the
// problem's scene coordinates (its origin x0, y0) cut to its image. Assumes
// w.seeds has room for the sum of the clipped window heights
// (window_seed_room). Gives the number of pixels the windows cover.
int64_t build_windows(const ClusteringProblem& problem, const Windows& w);

#endif
