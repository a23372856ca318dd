#include <gtest/gtest.h>

#include <vector>

#include "engine/clustering/seed_grid.h"

namespace {

struct GridCase {
    const char* name;
    int32_t W, H, K;
    int32_t expected_step;
    std::vector<int32_t> expected_indices;
};

std::vector<int32_t> grid_indices(int32_t W, const std::vector<int32_t>& xs, const std::vector<int32_t>& ys) {
    std::vector<int32_t> indices;
    for (int32_t y : ys)
        for (int32_t x : xs) indices.push_back(y * W + x);
    return indices;
}

std::vector<int32_t> every_pixel(int32_t N) {
    std::vector<int32_t> indices;
    for (int32_t p = 0; p < N; ++p) indices.push_back(p);
    return indices;
}

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class SeedGridCases : public ::testing::TestWithParam<GridCase> {};

TEST_P(SeedGridCases, StepAndSeedIndices) {
    const GridCase& c = GetParam();
    const int32_t N = c.W * c.H;
    const int32_t S = grid_step(N, c.K);
    EXPECT_EQ(S, c.expected_step);
    std::vector<int32_t> seed_indices(N + 1, -7);
    int32_t n = -1;
    place_seeds(S, c.W, c.H, seed_indices.data(), n);
    ASSERT_EQ(n, static_cast<int32_t>(c.expected_indices.size()));
    seed_indices.resize(n);
    EXPECT_EQ(seed_indices, c.expected_indices);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, SeedGridCases,
    ::testing::Values(
        // Rounded strip counts that overshoot are taken back; 2 seeds for K = 4.
        GridCase{"W10H7", 10, 7, 4, 4, {22, 27}},
        GridCase{"W31H23", 31, 23, 20, 6,
                 {96, 102, 108, 114, 120, 313, 319, 325, 331, 337, 561, 567, 573, 579, 585}},
        // More seeds than requested.
        GridCase{"W20H20", 20, 20, 20, 4, grid_indices(20, {2, 6, 10, 14, 18}, {2, 6, 10, 14, 18})},
        // K = 4N puts a seed on every pixel; one more gives a step of 0.
        GridCase{"FourN", 5, 3, 60, 1, every_pixel(15)},
        GridCase{"FourNPlusOne", 5, 3, 61, 0, {}},
        GridCase{"OneSeedSquare", 12, 12, 1, 12, {6 * 12 + 6}},
        GridCase{"StepWiderThanImage", 10, 12, 1, 11, {}},
        GridCase{"NoRequest", 10, 10, 0, 0, {}},
        GridCase{"NegativeRequest", 10, 10, -3, 0, {}},
        GridCase{"EmptyImage", 0, 5, 3, 0, {}}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// The column extra is the truncated double product c * (remainder / columns):
// 49 * (2 / 98) falls just short of 1, so column 49 gets no extra pixel.
TEST(SeedGrid, ColumnExtraIsTruncatedDoubleProduct) {
    const int32_t W = 296, H = 3;
    const int32_t S = grid_step(W * H, 100);
    ASSERT_EQ(S, 3);
    std::vector<int32_t> seed_indices(W * H);
    int32_t n = 0;
    place_seeds(S, W, H, seed_indices.data(), n);
    ASSERT_EQ(n, 98);
    EXPECT_EQ(seed_indices[48], W + 145);
    EXPECT_EQ(seed_indices[49], W + 148);
    EXPECT_EQ(seed_indices[50], W + 152);
}

TEST(SeedGrid, SeedSetCopiesPositionsAndSpectra) {
    const int32_t W = 10, H = 7, B = 2;
    std::vector<double> image(W * H * B);
    for (size_t e = 0; e < image.size(); ++e) image[e] = 0.5 * static_cast<double>(e);
    const int32_t seed_indices[2] = {22, 27};
    double seed_x[2], seed_y[2], seed_spectra[4];
    init_seed_set(image.data(), B, W, seed_indices, 2, seed_x, seed_y, seed_spectra);
    EXPECT_EQ(seed_x[0], 2.0);
    EXPECT_EQ(seed_y[0], 2.0);
    EXPECT_EQ(seed_x[1], 7.0);
    EXPECT_EQ(seed_y[1], 2.0);
    EXPECT_EQ(seed_spectra[0], image[44]);
    EXPECT_EQ(seed_spectra[1], image[45]);
    EXPECT_EQ(seed_spectra[2], image[54]);
    EXPECT_EQ(seed_spectra[3], image[55]);
}

}  // namespace
