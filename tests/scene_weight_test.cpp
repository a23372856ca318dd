// The scene-fitted spatial weight (clustering/scene_weight.h): the bins of
// its histogram follow the values, its counts do not depend on the thread
// count nor on how the values are read, the weight falls back to the
// kind's constant where the scene gives nothing to fit, and rises with the
// scene's differences between neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/clustering/scene_weight.h"
#include "engine/kinds/distance_kinds.h"
#include "tavlin/segment.h"

namespace {

TEST(SceneWeight, BinsFollowTheValuesAndEdgesBoundThem) {
    // NaN gets -1 instead of a bin, so the result must be checked before it is used as an index.
    // Zero, a tiny negative value and 2^-70 share bin 0, and infinity goes to the last bin.
    EXPECT_EQ(weight_histogram_bin(std::numeric_limits<double>::quiet_NaN()), -1);
    EXPECT_EQ(weight_histogram_bin(0.0), 0);
    EXPECT_EQ(weight_histogram_bin(-1e-300), 0);
    EXPECT_EQ(weight_histogram_bin(std::ldexp(1.0, -70)), 0);
    EXPECT_EQ(weight_histogram_bin(std::numeric_limits<double>::infinity()), weight_histogram_bins - 1);
    EXPECT_EQ(weight_histogram_edge(0), 0.0);
    int32_t last = 0;
    // Walks up from 2^-63 in steps of 1.37 percent, several times the 1/256 width checked below,
    // so bins may be skipped but must not go backwards.
    for (double d = std::ldexp(1.0, -63); d < 1e18; d *= 1.0137) {
        const int32_t bin = weight_histogram_bin(d);
        ASSERT_GE(bin, last) << d;
        ASSERT_LE(weight_histogram_edge(bin), d) << d;
        // The last bin has no edge above it to compare with.
        if (bin + 1 < weight_histogram_bins) {
            ASSERT_GT(weight_histogram_edge(bin + 1), d) << d;
        }
        // Eight mantissa bits: the edge lies within 1/256 of the value.
        ASSERT_GE(weight_histogram_edge(bin), d * (1.0 - 1.0 / 256.0)) << d;
        last = bin;
    }
}

// A W x H image of B bands in the engine's layout: two halves of different
// spectra with a ripple, so that neighbour distances spread.
std::vector<double> halves(int32_t W, int32_t H, int32_t B, double contrast) {
    std::vector<double> image(static_cast<size_t>(W) * H * B);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t b = 0; b < B; ++b) {
                // The base depends on x only through the half it lies in, so at contrast 0
                // vertical neighbours would be equal and horizontal ones would differ only where
                // the halves meet. With the contrasts used here, at most 0.2, all values stay
                // positive.
                const double base = x < W / 2 ? 0.3 + 0.02 * b : 0.6 - 0.01 * b;
                image[(static_cast<size_t>(y) * W + x) * B + b] =
                    base + contrast * std::sin(0.7 * x + 1.3 * y + 0.4 * b);
            }
    return image;
}

TEST(SceneWeight, CountsAreTheSameForEveryThreadCountAndMask) {
    const int32_t W = 37, H = 29, B = 6;
    const std::vector<double> image = halves(W, H, B, 0.05);
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
    // Takes out every seventh pixel in raster order. As 7 does not divide W = 37, the holes shift
    // from row to row and hit lattice pixels as well as their right and lower neighbours.
    for (int32_t p = 0; p < W * H; p += 7) mask[p] = 0;
    for (int32_t k = 1; k <= 4; ++k) {
        const DistanceKindInfo& kind = *find_distance_kind(k);
        // One and five threads are compared under the same mask; the counts with and without the
        // mask are not compared with each other.
        for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.data())}) {
            std::vector<int64_t> one(weight_histogram_bins), many(weight_histogram_bins);
            neighbour_distance_histogram(kind, nullptr, image.data(), W, H, B, m, 1, tavlin::standard_allocator(),
                                         one.data());
            neighbour_distance_histogram(kind, nullptr, image.data(), W, H, B, m, 5, tavlin::standard_allocator(),
                                         many.data());
            EXPECT_EQ(one, many) << kind.name;
            // The lattice of every fourth row and column, with both pairs of
            // each of its pixels inside the image and the mask.
            int64_t expected = 0;
            // Without a mask the lattice has 10 columns and 8 rows. Column 36 and row 28 are the
            // image's last, so they have no right or lower neighbour: 9 * 8 + 10 * 7 = 142 pairs.
            for (int32_t y = 0; y < H; y += 4)
                for (int32_t x = 0; x < W; x += 4) {
                    const int32_t p = y * W + x;
                    const bool in = m == nullptr || m[p] != 0;
                    if (!in) continue;
                    expected += x + 1 < W && (m == nullptr || m[p + 1] != 0);
                    expected += y + 1 < H && (m == nullptr || m[p + W] != 0);
                }
            // Equal histograms could both miss the same pairs, so the sum is also checked against
            // the pairs counted by hand.
            int64_t total = 0;
            for (int64_t c : one) total += c;
            EXPECT_EQ(total, expected) << kind.name;
        }
    }
}

// A part's counts, its window one pixel longer each way, add up to the
// whole image's: the tiled call's argument.
TEST(SceneWeight, PartsAddUpToTheWhole) {
    const int32_t W = 41, H = 23, B = 5;
    const std::vector<double> image = halves(W, H, B, 0.08);
    const DistanceKindInfo& kind = *find_distance_kind(angle_kind);
    // The parts are added into one histogram, which therefore has to start at zero.
    std::vector<int64_t> whole(weight_histogram_bins), parts(weight_histogram_bins, 0);
    neighbour_distance_histogram(kind, nullptr, image.data(), W, H, B, nullptr, 1, tavlin::standard_allocator(),
                                 whole.data());
    std::vector<double> room(3 * B);
    // The cuts are mostly not multiples of 4, so a lattice started afresh in each part would pick
    // other pixels. The part from 10 to 30 must begin at column 12, and the one from 9 to 10 holds
    // no lattice column and adds nothing.
    const int32_t x_cuts[] = {0, 9, 10, 30, W};
    const int32_t y_cuts[] = {0, 5, 17, H};
    for (int i = 0; i + 1 < 5; ++i)
        for (int j = 0; j + 1 < 4; ++j) {
            const int32_t x0 = x_cuts[i], x1 = x_cuts[i + 1], y0 = y_cuts[j], y1 = y_cuts[j + 1];
            // Lattice column 8 belongs to the first part, but its right neighbour, column 9, lies
            // in the second; the extra column and row supply such neighbours. At the image's
            // border there is nothing to add.
            const int32_t wx1 = x1 + 1 < W ? x1 + 1 : W, wy1 = y1 + 1 < H ? y1 + 1 : H;
            const int32_t w = wx1 - x0, h = wy1 - y0;
            std::vector<double> window(static_cast<size_t>(w) * h * B);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    for (int32_t b = 0; b < B; ++b)
                        window[(static_cast<size_t>(y) * w + x) * B + b] =
                            image[(static_cast<size_t>(y0 + y) * W + x0 + x) * B + b];
            // x0 and y0 place the window in the whole image, which keeps the lattice aligned. The
            // ranges stop at x1 - x0 and y1 - y0, leaving out the extra column and row as starting
            // pixels, since the next part counts their pairs.
            add_neighbour_distances(kind, nullptr, window.data(), w, h, B, nullptr, x0, y0, 0, x1 - x0, 0, y1 - y0,
                                    room.data(), parts.data());
        }
    EXPECT_EQ(parts, whole);
}

TEST(SceneWeight, FallsBackToTheConstantAndRisesWithTheDifferences) {
    const int32_t W = 40, H = 40, B = 8;
    for (int32_t k = 1; k <= 4; ++k) {
        const DistanceKindInfo& kind = *find_distance_kind(k);
        const double constant = default_spatial_weight(kind, B);
        std::vector<int64_t> counts(weight_histogram_bins, 0);
        // All counts are still zero here, as in a scene whose mask leaves no pair.
        EXPECT_EQ(fitted_spatial_weight(kind, B, counts.data()), constant) << "no pair";
        const std::vector<double> flat(static_cast<size_t>(W) * H * B, 0.5);
        // This time there are pairs, 100 to the right and 100 downwards, but each joins two equal
        // spectra, so there is still no difference to fit.
        neighbour_distance_histogram(kind, nullptr, flat.data(), W, H, B, nullptr, 2, tavlin::standard_allocator(),
                                     counts.data());
        EXPECT_EQ(fitted_spatial_weight(kind, B, counts.data()), constant) << "a constant scene";
        // Starting from the constant makes it the lower bound for the first contrast; after that
        // each weight is held against the one before, so the contrasts must stay in rising order.
        double previous = constant;
        for (double contrast : {0.001, 0.05, 0.2}) {
            // The halves meet between columns 19 and 20, and 19 is not on the lattice, so the
            // counted differences come from the ripple alone and grow with the contrast.
            const std::vector<double> image = halves(W, H, B, contrast);
            neighbour_distance_histogram(kind, nullptr, image.data(), W, H, B, nullptr, 2,
                                         tavlin::standard_allocator(), counts.data());
            const double m = fitted_spatial_weight(kind, B, counts.data());
            EXPECT_GE(m, previous) << kind.name << " contrast " << contrast;
            EXPECT_LT(m, 1.0);
            previous = m;
        }
        // The loop accepts equal weights, so a fit stuck at the constant would pass it; this check
        // demands a real rise by the strongest ripple.
        EXPECT_GT(previous, constant) << kind.name << ": a rippled scene's weight is its own";
    }
}

// segment_cube's fitted weight is the same whether it reads the cube in its
// own class through a reader (int16, column-major) or as doubles, in any
// layout, with or without a mask, on one thread or several.
TEST(SceneWeight, SegmentCubeFitsTheSameWeightFromEveryReading) {
    const int32_t rows = 31, cols = 26, bands = 7;
    std::vector<int16_t> words(static_cast<size_t>(rows) * cols * bands);
    std::vector<double> planes(words.size()), pixels(words.size());
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            for (int32_t b = 0; b < bands; ++b) {
                // The sum lies between 300 and 1922, so it fits int16. The fraction is cut off
                // here, before the value is stored, so the three arrays hold exactly the same
                // numbers and the weights can be compared for equality.
                const int16_t v = static_cast<int16_t>(
                    1000 + 400 * std::sin(0.3 * r * (b + 1)) + 300 * std::cos(0.5 * c) + 37 * ((r * 5 + c * 3 + b) % 7));
                words[r + static_cast<size_t>(rows) * (c + static_cast<size_t>(cols) * b)] = v;
                planes[r + static_cast<size_t>(rows) * (c + static_cast<size_t>(cols) * b)] = v;
                pixels[(static_cast<size_t>(c) * rows + r) * bands + b] = v;
            }
    std::vector<uint8_t> mask(static_cast<size_t>(rows) * cols, 1);
    for (size_t p = 3; p < mask.size(); p += 11) mask[p] = 0;
    // Runs one full segmentation and hands back only the weight it reports. planar must match the
    // array passed: true for words and planes, false for pixels.
    const auto weight_of = [&](const void* data, tavlin::ElementType type, bool planar, bool masked, int32_t threads,
                               int32_t kind) {
        tavlin::Cube cube;
        cube.data = data;
        cube.type = type;
        cube.rows = rows;
        cube.cols = cols;
        cube.bands = bands;
        // With 31 rows, 26 columns and 7 bands, the planar steps are 1, 31 and 806, and the
        // pixel-by-pixel ones 7, 217 and 1 for row, column and band.
        cube.row_stride = planar ? 1 : bands;
        cube.col_stride = planar ? rows : static_cast<int64_t>(rows) * bands;
        cube.band_stride = planar ? static_cast<int64_t>(rows) * cols : 1;
        cube.length = static_cast<int64_t>(rows) * cols * bands;
        tavlin::SegmentOptions options;
        options.count = 40;
        options.kind = kind;
        options.fitted_weight = true;
        options.count_grid = true;
        options.threads = threads;
        if (masked) {
            // The mask has one entry per pixel, column by column, so its strides are the same for
            // both cube layouts.
            options.mask.data = mask.data();
            options.mask.row_stride = 1;
            options.mask.col_stride = rows;
            options.mask.length = static_cast<int64_t>(mask.size());
        }
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::Segmentation result;
        EXPECT_EQ(tavlin::segment_cube(cube, options, tavlin::LabelTarget(), workspace, result), tavlin::status_ok);
        return result.weight;
    };
    for (int32_t kind = 1; kind <= 4; ++kind) {
        for (bool masked : {false, true}) {
            // The reference is worked out anew for each kind and mask setting, from planar doubles
            // on one thread.
            const double expected = weight_of(planes.data(), tavlin::element_double, true, masked, 1, kind);
            EXPECT_GE(expected, default_spatial_weight(*find_distance_kind(kind), bands));
            // Element type and thread count change together here, and layout and thread count in
            // the next check, so a failure alone does not tell which of the two caused it.
            EXPECT_EQ(weight_of(words.data(), tavlin::element_int16, true, masked, 3, kind), expected) << kind;
            EXPECT_EQ(weight_of(pixels.data(), tavlin::element_double, false, masked, 4, kind), expected) << kind;
        }
    }
}

}  // namespace
