// Features of a label map over a cube: per superpixel its pixel count, mean
// spectrum, optionally its per-band standard deviation, centroid, bounding box
// and perimeter, and the region adjacency graph under the 4-neighbourhood with
// the shared boundary length of every neighbouring pair.
//
// Conventions (the engine's own; hosts convert): x is the column, y the row,
// both 0-based; superpixel labels are 0 .. count - 1 and -1 marks an
// unassigned pixel, which belongs to no superpixel and is left out of every
// feature and of the graph.
//
// Determinism: every result is the same to the bit whatever the thread count
// and whatever the host's memory layout. Integer features are exact. Each
// floating-point sum runs over the superpixel's pixels in raster order (y
// ascending, then x ascending), one sum per superpixel and band; threads share
// out bands, never pixels, so no partial sums of floating-point values are
// ever combined (the integer features' are, exactly).
#ifndef TAVLIN_ENGINE_SUPERPIXEL_FEATURES_H
#define TAVLIN_ENGINE_SUPERPIXEL_FEATURES_H

#include <cstdint>

#include "../readers/prepare_cube.h"
#include "../base/scratch.h"

// A W x H label map: the label of pixel (x, y) lies x_stride * x + y_stride * y
// elements from data (strides in elements, none negative).
struct LabelImage {
    const int32_t* data = nullptr;
    int32_t W = 0;
    int32_t H = 0;
    int64_t x_stride = 0;
    int64_t y_stride = 0;
};

// The label map of a rows x cols raster stored row after row (C order), as
// the hosts hand it over: x along the columns.
inline LabelImage raster_label_image(const int32_t* data, int32_t rows, int32_t cols) {
    LabelImage image;
    image.data = data;
    image.W = cols;
    image.H = rows;
    image.x_stride = 1;
    image.y_stride = cols;
    return image;
}

// What to compute. The cube's W and H must equal the labels'; its values are
// read in their own number class and converted to double one by one.
struct FeatureRequest {
    CubeSource cube;
    LabelImage labels;
    int32_t count = 0;             // superpixels 0 .. count - 1; labels lie in -1 .. count - 1
    bool standard_deviation = false;
    bool band_sums = false;        // keep the sums the means divide (FeatureResult::sum)
    int32_t threads = 0;           // 0: choose_thread_count
};

// The results; every array lives in the workspace the call was given. For
// superpixel i (0 <= i < count) of n pixels and band b (0 <= b < B):
//   pixel_count[i]   n
//   mean[b * count + i]  (sum of the n values of band b, in raster order) / n
//   deviation[b * count + i]  (only when asked) the sample standard deviation
//                    sqrt(s / (n - 1)), s the raster-order sum of the squares
//                    (v - mean) * (v - mean); 0 for n = 1
//   sum[b * count + i]  (only when asked: band_sums) the raster-order sum
//                    of the n values of band b, the numerator of the mean
//   centroid_x[i], centroid_y[i]  (exact integer sum of x, resp. y) / n
//   first_x[i], first_y[i], last_x[i], last_y[i]  the bounding box, inclusive
//   perimeter[i]     the number of pixel sides of the superpixel that face a
//                    pixel of another label (unassigned included) or the
//                    image border
// An empty superpixel (n = 0) has NaN mean, deviation and centroid and a
// bounding box of -1s.
// The graph: edge_count pairs a < b of superpixels with at least one pair of
// 4-neighbouring pixels, one in each; edge_length[e] counts those pixel pairs
// (the length of the shared boundary in pixel sides). Edges are sorted by
// (edge_a, edge_b).
struct FeatureResult {
    int32_t count = 0;
    int32_t B = 0;
    int64_t unassigned = 0;  // pixels labelled -1
    int64_t* pixel_count = nullptr;
    double* mean = nullptr;
    double* deviation = nullptr;  // null unless asked
    double* sum = nullptr;        // null unless asked
    double* centroid_x = nullptr;
    double* centroid_y = nullptr;
    int32_t* first_x = nullptr;
    int32_t* first_y = nullptr;
    int32_t* last_x = nullptr;
    int32_t* last_y = nullptr;
    int64_t* perimeter = nullptr;
    int64_t edge_count = 0;
    int32_t* edge_a = nullptr;
    int32_t* edge_b = nullptr;
    int64_t* edge_length = nullptr;
};

// True when every label lies in -1 .. count - 1 (the hosts check their own
// values first; this is the engine's guard for any other caller).
bool labels_in_range(const LabelImage& labels, int32_t count);

// Computes the features. Assumes labels_in_range, count >= 0, equal W and H
// for cube and labels, and a cube and label map that hold every element the
// strides reach. One team of threads: each sums its bands over all pixels
// (one pass, a few bands at a time), the integer features of its share of
// the rows (parts combined exactly) and the graph's pairs of those rows.
// Scratch: 32 bytes per pixel (the graph's pixel pairs), 4 more where the
// labels are not in raster order, at most 6 more for the integer parts, and
// 8 bytes per superpixel and band, plus the outputs. The deviation takes a
// second pass over the cube.
void superpixel_features(const FeatureRequest& request, Workspace& workspace, FeatureResult& result);

#endif
