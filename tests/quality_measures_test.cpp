#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/features/quality_measures.h"

namespace {

// Raster order when across, else the same values read as their transpose
// (x and y swapped), which must give the same measure on the transposed map.
LabelImage map_of(const std::vector<int32_t>& values, int32_t W, int32_t H, bool across = true) {
    LabelImage image;
    image.data = values.data();
    if (across) {
        image.W = W;
        image.H = H;
        image.x_stride = 1;
        image.y_stride = W;
    } else {
        image.W = H;
        image.H = W;
        image.x_stride = W;
        image.y_stride = 1;
    }
    return image;
}

//    0  0  1  1        1 1 2 2
//    0  2  2  1        1 1 2 2
//   -1  2  2  1        0 0 2 2
const std::vector<int32_t> small_map = {0, 0, 1, 1, 0, 2, 2, 1, -1, 2, 2, 1};
const std::vector<int32_t> small_truth = {1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2};

TEST(QualityMeasures, UndersegmentationByHand) {
    Workspace workspace(standard_allocator());
    // Superpixel 2 keeps three pixels of known truth: one of segment 1 and two
    // of segment 2, each adding min(overlap, 3 - overlap) = 1. Ten pixels have
    // non-zero truth.
    EXPECT_EQ(undersegmentation_error(map_of(small_map, 4, 3), map_of(small_truth, 4, 3), workspace), 0.2);
    EXPECT_EQ(undersegmentation_error(map_of(small_map, 4, 3, false), map_of(small_truth, 4, 3, false), workspace),
              0.2);
    // One superpixel over two equal halves: each half adds min(3, 3).
    const std::vector<int32_t> one = {0, 0, 0, 0, 0, 0};
    const std::vector<int32_t> halves = {1, 1, 1, 2, 2, 2};
    EXPECT_EQ(undersegmentation_error(map_of(one, 6, 1), map_of(halves, 6, 1), workspace), 1.0);
    // Truth segments split further by superpixels leak nothing.
    const std::vector<int32_t> fine = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(undersegmentation_error(map_of(fine, 6, 1), map_of(halves, 6, 1), workspace), 0.0);
    const std::vector<int32_t> background = {0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::isnan(undersegmentation_error(map_of(one, 6, 1), map_of(background, 6, 1), workspace)));
}

TEST(QualityMeasures, BoundaryRecallByHand) {
    Workspace workspace(standard_allocator());
    // Truth boundary pixels: (1, 0), (0, 1), (1, 1) and, on background facing
    // segment 2, (1, 2). The first two are superpixel boundary pixels, the
    // others have one as a neighbour.
    EXPECT_EQ(boundary_recall(map_of(small_map, 4, 3), map_of(small_truth, 4, 3), 0, workspace), 0.5);
    EXPECT_EQ(boundary_recall(map_of(small_map, 4, 3), map_of(small_truth, 4, 3), 1, workspace), 1.0);
    // A truth boundary at pixel 1 and a superpixel boundary at pixel 3: found
    // from a tolerance of 2, along rows and along columns alike.
    const std::vector<int32_t> labels = {0, 0, 0, 0, 1, 1};
    const std::vector<int32_t> truth = {1, 1, 2, 2, 2, 2};
    const double expected[] = {0.0, 0.0, 1.0, 1.0, 1.0};
    for (int64_t r = 0; r <= 4; ++r) {
        SCOPED_TRACE(r);
        for (bool across : {true, false}) {
            EXPECT_EQ(boundary_recall(map_of(labels, 6, 1, across), map_of(truth, 6, 1, across), r, workspace),
                      expected[r]);
        }
    }
    // Diagonal neighbours are within the square window.
    const std::vector<int32_t> corner_labels = {0, 0, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<int32_t> corner_truth = {2, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(boundary_recall(map_of(corner_labels, 3, 3), map_of(corner_truth, 3, 3), 0, workspace), 0.0);
    EXPECT_EQ(boundary_recall(map_of(corner_labels, 3, 3), map_of(corner_truth, 3, 3), 1, workspace), 1.0);
    // A segment's edge against background is a truth boundary; background
    // alone or one segment alone has none.
    const std::vector<int32_t> field = {0, 0, 0, 1, 1, 1};
    EXPECT_EQ(boundary_recall(map_of(labels, 6, 1), map_of(field, 6, 1), 0, workspace), 0.0);
    EXPECT_EQ(boundary_recall(map_of(labels, 6, 1), map_of(field, 6, 1), 1, workspace), 1.0);
    for (const std::vector<int32_t>& plain : {std::vector<int32_t>(6, 1), std::vector<int32_t>(6, 0)}) {
        EXPECT_TRUE(std::isnan(boundary_recall(map_of(labels, 6, 1), map_of(plain, 6, 1), 2, workspace)));
    }
}

TEST(QualityMeasures, CompactnessByHand) {
    Workspace workspace(standard_allocator());
    const double pi = 3.141592653589793;
    // Perimeters 8, 10 and 8 (a 2 x 2 square); 11 assigned pixels.
    const double q0 = (4.0 * pi * 3.0) / 64.0;
    const double q1 = (4.0 * pi * 4.0) / 100.0;
    const double q2 = (4.0 * pi * 4.0) / 64.0;
    EXPECT_EQ(compactness(map_of(small_map, 4, 3), 3, workspace), (3.0 * q0 + 4.0 * q1 + 4.0 * q2) / 11.0);
    EXPECT_DOUBLE_EQ(q2, pi / 4.0);
    // An unused label adds nothing; nothing assigned gives NaN.
    EXPECT_EQ(compactness(map_of(small_map, 4, 3), 5, workspace), (3.0 * q0 + 4.0 * q1 + 4.0 * q2) / 11.0);
    const std::vector<int32_t> unassigned = {-1, -1};
    EXPECT_TRUE(std::isnan(compactness(map_of(unassigned, 2, 1), 1, workspace)));
}

}  // namespace
