#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/features/superpixel_features.h"

namespace {

// A 4 x 3 map (x across, y down) with one unassigned pixel:
//    0  0  1  1
//    0  2  2  1
//   -1  2  2  1
const std::vector<int32_t> small_map = {0, 0, 1, 1, 0, 2, 2, 1, -1, 2, 2, 1};

LabelImage raster_labels(const std::vector<int32_t>& labels, int32_t W, int32_t H) {
    LabelImage image;
    image.data = labels.data();
    image.W = W;
    image.H = H;
    image.x_stride = 1;
    image.y_stride = W;
    return image;
}

// A cube in the column-major host layout (y fastest, then x, then band).
CubeSource column_major_cube(const void* values, int32_t W, int32_t H, int32_t B, ElementType type = element_double) {
    CubeSource cube;
    cube.data = values;
    cube.type = type;
    cube.W = W;
    cube.H = H;
    cube.B = B;
    cube.y_stride = 1;
    cube.x_stride = H;
    cube.band_stride = static_cast<int64_t>(W) * H;
    return cube;
}

FeatureResult run(const CubeSource& cube, const LabelImage& labels, int32_t count, bool deviation, int32_t threads,
                  Workspace& workspace) {
    FeatureRequest request;
    request.cube = cube;
    request.labels = labels;
    request.count = count;
    request.standard_deviation = deviation;
    request.threads = threads;
    FeatureResult result;
    superpixel_features(request, workspace, result);
    return result;
}

TEST(SuperpixelFeatures, SmallMapByHand) {
    // Band 0 is x + 10 y, band 1 is 1 everywhere.
    const int32_t W = 4, H = 3;
    std::vector<double> values(static_cast<size_t>(W * H * 2), 1.0);
    for (int32_t x = 0; x < W; ++x) {
        for (int32_t y = 0; y < H; ++y) values[static_cast<size_t>(x * H + y)] = x + 10.0 * y;
    }
    Workspace workspace(standard_allocator());
    const FeatureResult r = run(column_major_cube(values.data(), W, H, 2), raster_labels(small_map, W, H), 3, true, 0,
                                workspace);
    EXPECT_EQ(r.unassigned, 1);
    const int64_t counts[] = {3, 4, 4};
    const double mean0[] = {11.0 / 3.0, 41.0 / 4.0, 16.5};
    const double cx[] = {1.0 / 3.0, 11.0 / 4.0, 1.5};
    const double cy[] = {1.0 / 3.0, 3.0 / 4.0, 1.5};
    const int32_t box[3][4] = {{0, 0, 1, 1}, {2, 0, 3, 2}, {1, 1, 2, 2}};
    const int64_t perimeters[] = {8, 10, 8};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.pixel_count[i], counts[i]);
        EXPECT_DOUBLE_EQ(r.mean[i], mean0[i]);
        EXPECT_EQ(r.mean[3 + i], 1.0);
        EXPECT_EQ(r.deviation[3 + i], 0.0);
        EXPECT_DOUBLE_EQ(r.centroid_x[i], cx[i]);
        EXPECT_DOUBLE_EQ(r.centroid_y[i], cy[i]);
        EXPECT_EQ(r.first_x[i], box[i][0]);
        EXPECT_EQ(r.first_y[i], box[i][1]);
        EXPECT_EQ(r.last_x[i], box[i][2]);
        EXPECT_EQ(r.last_y[i], box[i][3]);
        EXPECT_EQ(r.perimeter[i], perimeters[i]);
    }
    // Superpixel 2's band 0 holds 11, 12, 21, 22: squares 101 over 3.
    EXPECT_DOUBLE_EQ(r.deviation[2], std::sqrt(101.0 / 3.0));
    ASSERT_EQ(r.edge_count, 3);
    const int32_t pairs[3][3] = {{0, 1, 1}, {0, 2, 2}, {1, 2, 3}};
    for (int32_t e = 0; e < 3; ++e) {
        EXPECT_EQ(r.edge_a[e], pairs[e][0]);
        EXPECT_EQ(r.edge_b[e], pairs[e][1]);
        EXPECT_EQ(r.edge_length[e], pairs[e][2]);
    }
}

TEST(SuperpixelFeatures, EmptySuperpixelsAndSinglePixels) {
    // Label 1 is never used; label 2 has one pixel; no bands at all in the
    // second call.
    const std::vector<int32_t> labels = {0, 0, 2, -1};
    const std::vector<double> values = {5.0, 7.0, 9.0, 4.0};
    Workspace workspace(standard_allocator());
    const FeatureResult r = run(column_major_cube(values.data(), 4, 1, 1), raster_labels(labels, 4, 1), 3, true, 0,
                                workspace);
    EXPECT_EQ(r.pixel_count[1], 0);
    EXPECT_TRUE(std::isnan(r.mean[1]) && std::isnan(r.deviation[1]) && std::isnan(r.centroid_x[1]));
    EXPECT_EQ(r.first_x[1], -1);
    EXPECT_EQ(r.last_y[1], -1);
    EXPECT_EQ(r.mean[2], 9.0);
    EXPECT_EQ(r.deviation[2], 0.0);
    EXPECT_EQ(r.deviation[0], std::sqrt(2.0));
    EXPECT_EQ(r.perimeter[2], 4);
    ASSERT_EQ(r.edge_count, 1);
    EXPECT_EQ(r.edge_length[0], 1);
    const FeatureResult none = run(column_major_cube(values.data(), 4, 1, 0), raster_labels(labels, 4, 1), 3, false,
                                   0, workspace);
    EXPECT_EQ(none.B, 0);
    EXPECT_EQ(none.deviation, nullptr);
    EXPECT_EQ(none.pixel_count[0], 2);
}

TEST(SuperpixelFeatures, LabelRange) {
    Workspace workspace(standard_allocator());
    EXPECT_TRUE(labels_in_range(raster_labels(small_map, 4, 3), 3));
    EXPECT_FALSE(labels_in_range(raster_labels(small_map, 4, 3), 2));
    const std::vector<int32_t> below = {0, -2};
    EXPECT_FALSE(labels_in_range(raster_labels(below, 2, 1), 5));
}

// Random labels over a random single-precision cube: every thread count and
// both cube layouts give the same bits, and each mean is the raster-order sum
// divided once.
TEST(SuperpixelFeatures, BitsFixedWhateverThreadsAndLayout) {
    const int32_t W = 37, H = 23, B = 9, count = 40;
    std::mt19937 random(13);
    std::vector<int32_t> labels(static_cast<size_t>(W * H));
    for (int32_t& l : labels) l = static_cast<int32_t>(random() % (count + 1)) - 1;
    std::vector<float> interleaved(static_cast<size_t>(W * H * B));
    for (float& v : interleaved) v = std::uniform_real_distribution<float>(-3.0f, 1000.0f)(random);
    std::vector<float> planes(interleaved.size());
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            for (int32_t b = 0; b < B; ++b) {
                planes[static_cast<size_t>((b * W + x) * H + y)] = interleaved[static_cast<size_t>((y * W + x) * B + b)];
            }
        }
    }
    CubeSource pixel_major;
    pixel_major.data = interleaved.data();
    pixel_major.type = element_single;
    pixel_major.W = W;
    pixel_major.H = H;
    pixel_major.B = B;
    pixel_major.band_stride = 1;
    pixel_major.x_stride = B;
    pixel_major.y_stride = static_cast<int64_t>(W) * B;
    const CubeSource band_major = column_major_cube(planes.data(), W, H, B, element_single);

    Workspace workspace(standard_allocator());
    const LabelImage image = raster_labels(labels, W, H);
    const FeatureResult one = run(pixel_major, image, count, true, 1, workspace);
    for (int32_t b = 0; b < B; ++b) {
        for (int32_t i = 0; i < count; ++i) {
            double sum = 0.0;
            for (int32_t p = 0; p < W * H; ++p) {
                if (labels[static_cast<size_t>(p)] == i) sum += interleaved[static_cast<size_t>(p * B + b)];
            }
            ASSERT_EQ(one.mean[b * count + i], sum / static_cast<double>(one.pixel_count[i]));
        }
    }
    const auto same = [](const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; };
    const auto expect_same = [&](const FeatureResult& r, const FeatureResult& o, int32_t n) {
        const size_t values = static_cast<size_t>(B * n) * sizeof(double);
        EXPECT_TRUE(same(r.mean, o.mean, values));
        EXPECT_TRUE(same(r.deviation, o.deviation, values));
        EXPECT_TRUE(same(r.centroid_x, o.centroid_x, n * sizeof(double)));
        EXPECT_TRUE(same(r.centroid_y, o.centroid_y, n * sizeof(double)));
        EXPECT_TRUE(same(r.pixel_count, o.pixel_count, n * sizeof(int64_t)));
        EXPECT_TRUE(same(r.perimeter, o.perimeter, n * sizeof(int64_t)));
        for (const auto& box : {std::make_pair(r.first_x, o.first_x), std::make_pair(r.first_y, o.first_y),
                                std::make_pair(r.last_x, o.last_x), std::make_pair(r.last_y, o.last_y)}) {
            EXPECT_TRUE(same(box.first, box.second, n * sizeof(int32_t)));
        }
        EXPECT_EQ(r.unassigned, o.unassigned);
        ASSERT_EQ(r.edge_count, o.edge_count);
        EXPECT_TRUE(same(r.edge_a, o.edge_a, r.edge_count * sizeof(int32_t)));
        EXPECT_TRUE(same(r.edge_b, o.edge_b, r.edge_count * sizeof(int32_t)));
        EXPECT_TRUE(same(r.edge_length, o.edge_length, r.edge_count * sizeof(int64_t)));
    };
    // The labels also column-major (copied into raster order), and a map of
    // few labels, whose integer features split the rows among many threads.
    std::vector<int32_t> column_labels(labels.size());
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) column_labels[static_cast<size_t>(x * H + y)] = labels[static_cast<size_t>(y * W + x)];
    }
    LabelImage by_columns = image;
    by_columns.data = column_labels.data();
    by_columns.x_stride = H;
    by_columns.y_stride = 1;
    std::vector<int32_t> few(labels);
    for (int32_t& l : few) l = l < 0 ? l : l % 3;
    const LabelImage few_image = raster_labels(few, W, H);
    const FeatureResult few_one = run(band_major, few_image, 3, true, 1, workspace);
    for (const CubeSource& cube : {pixel_major, band_major}) {
        for (int32_t threads : {1, 2, 3, 8, 16}) {
            SCOPED_TRACE(threads);
            expect_same(run(cube, image, count, true, threads, workspace), one, count);
            expect_same(run(cube, by_columns, count, true, threads, workspace), one, count);
            expect_same(run(cube, few_image, 3, true, threads, workspace), few_one, 3);
        }
    }
    // The graph agrees with a count over every neighbouring pair.
    std::vector<int64_t> lengths(static_cast<size_t>(count * count), 0);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const int32_t l = labels[static_cast<size_t>(y * W + x)];
            const int32_t right = x + 1 < W ? labels[static_cast<size_t>(y * W + x + 1)] : -1;
            const int32_t below = y + 1 < H ? labels[static_cast<size_t>((y + 1) * W + x)] : -1;
            for (int32_t other : {right, below}) {
                if (l >= 0 && other >= 0 && other != l) ++lengths[static_cast<size_t>(std::min(l, other) * count + std::max(l, other))];
            }
        }
    }
    int64_t e = 0;
    for (int32_t a = 0; a < count; ++a) {
        for (int32_t b = a + 1; b < count; ++b) {
            if (lengths[static_cast<size_t>(a * count + b)] == 0) continue;
            ASSERT_LT(e, one.edge_count);
            EXPECT_EQ(one.edge_a[e], a);
            EXPECT_EQ(one.edge_b[e], b);
            EXPECT_EQ(one.edge_length[e], lengths[static_cast<size_t>(a * count + b)]);
            ++e;
        }
    }
    EXPECT_EQ(e, one.edge_count);
}

}  // namespace
