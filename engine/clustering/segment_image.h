// A whole segmentation of an image in the engine's layout, from the seed grid
// through the clustering loop and the connectivity pass: the core that the
// public calls (tavlin/segment.h) run, and that the tests and the benchmark
// call directly.
#ifndef TAVLIN_ENGINE_SEGMENT_IMAGE_H
#define TAVLIN_ENGINE_SEGMENT_IMAGE_H

#include <cstdint>

#include "cluster_pixels.h"
#include "../base/scratch.h"
#include "../base/superpixel.h"

struct SegmentationInput {
    SpectralImage image = nullptr;  // W x H pixels of B bands, in the dense layout
    // When not null, the pixels' values come from this reader instead
    // (pixel_reader.h); the same values give the same result.
    const PixelReader* reader = nullptr;
    int32_t W = 0;
    int32_t H = 0;
    int32_t B = 0;
    int32_t K = 0;                       // requested number of superpixels
    double m = 0.0;                      // spatial weight
    DistanceKind kind = euclidean_kind;  // 1 .. kind_count
    bool connectivity = true;            // run the connectivity pass
    // The seed grid: false the grid of step S (grid_step, place_seeds), true
    // the count grid (count_grid, place_count_seeds), which holds K seeds.
    bool count_grid = false;
    // W*H entries in pixel-index order (p = y*W + x), nonzero where the pixel
    // holds data; null: every pixel does. The grid step follows from the
    // pixels inside, seeds whose grid pixel lies outside are not placed, and
    // pixels outside are never read, never assigned (label -1) and take no
    // part in the connectivity pass.
    const uint8_t* mask = nullptr;
    EngineOptions options;
    ClusteringLoop loop = nullptr;       // null: cluster_pixels
};

// The result; every array lives in the workspace the call was given.
struct SegmentationOutput {
    int32_t* labels = nullptr;  // W * H final labels, 0-based, -1 for a pixel never claimed
    int32_t label_count = 0;    // L: 0 .. L - 1 are in use
    int32_t seed_count = 0;     // n
    int32_t grid_step = 0;      // S
    double* seed_x = nullptr;   // n final seed positions, 0-based
    double* seed_y = nullptr;
    double* seed_spectra = nullptr;  // n * B
};

// Segments the image: seed grid, ten clustering iterations, then the
// connectivity pass when switched on (skipped when no seed was placed); with it
// off, the labels are the clustering's and L = n. With a mask, the values of
// pixels outside it may be anything, NaN included. Assumes W, H, B >= 0,
// W * H * B <= 2^31 - 1 and a kind in 1 .. kind_count. Returns false when
// the loop was interrupted, and then the output's values are not meaningful.
bool segment_image(const SegmentationInput& input, Workspace& workspace, SegmentationOutput& output);

// The centre (0-based x, y) of the pixels inside the mask (of every pixel
// without one), raster-order sums divided once, and their number: where the
// front ends put the one superpixel of an image whose seed grid placed no
// seed. x and y are NaN when no pixel is inside.
int64_t inside_centre(const uint8_t* mask, int32_t W, int32_t H, double& x, double& y);

#endif
