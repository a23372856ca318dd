#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

struct CountGridCase {
    const char* name;
    int32_t W, H, inside, K;
    int32_t columns, rows, S;
    std::vector<int32_t> expected_indices;  // empty: not listed
};

void PrintTo(const CountGridCase& c, std::ostream* os) { *os << c.name; }

class CountGridCases : public ::testing::TestWithParam<CountGridCase> {};

TEST_P(CountGridCases, ShapeStepAndSeedIndices) {
    const CountGridCase& c = GetParam();
    const CountGrid grid = count_grid(c.inside, c.K, c.W, c.H);
    EXPECT_EQ(grid.columns, c.columns);
    EXPECT_EQ(grid.rows, c.rows);
    EXPECT_EQ(grid.S, c.S);
    if (c.expected_indices.empty()) return;
    std::vector<int32_t> seed_indices(static_cast<size_t>(grid.columns) * grid.rows + 1, -7);
    int32_t n = -1;
    place_count_seeds(grid, c.W, c.H, seed_indices.data(), n);
    seed_indices.resize(n);
    EXPECT_EQ(seed_indices, c.expected_indices);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CountGridCases,
    ::testing::Values(
        // Products of 4 for 1 x 4 and 2 x 2: the squarer cells win.
        CountGridCase{"W10H7", 10, 7, 70, 4, 2, 2, 4, {12, 17, 52, 57}},
        // The whole-step grid gives 361 seeds here and 225 for K = 290.
        CountGridCase{"W95H95K300", 95, 95, 9025, 300, 16, 19, 5, {}},
        // Half the pixels inside: twice the seeds over the whole image.
        CountGridCase{"HalfInside", 10, 7, 35, 4, 4, 2, 3, {11, 13, 16, 18, 51, 53, 56, 58}},
        CountGridCase{"OneSeed", 12, 9, 108, 1, 1, 1, 10, {4 * 12 + 6}},
        // A count above the pixels puts a seed on every pixel.
        CountGridCase{"AboveThePixels", 5, 3, 15, 60, 5, 3, 1, every_pixel(15)},
        // One row: the rows' candidates find 8 x 1, where square cells would
        // want 18 columns.
        CountGridCase{"OneRow", 40, 1, 40, 8, 8, 1, 3, {2, 7, 12, 17, 22, 27, 32, 37}},
        CountGridCase{"NoRequest", 10, 10, 100, 0, 0, 0, 0, {}},
        CountGridCase{"NothingInside", 10, 10, 0, 5, 0, 0, 0, {}},
        CountGridCase{"EmptyImage", 0, 5, 0, 3, 0, 0, 0, {}}),
    [](const ::testing::TestParamInfo<CountGridCase>& info) { return std::string(info.param.name); });

// Over a table of shapes and counts: the grid holds the count within 10 %
// wherever the cells can be near square (K up to a quarter of the pixels,
// the shorter extent at least 2 cells), its seeds are distinct and inside,
// and every pixel lies within S (rows and columns) of its own cell's seed.
TEST(CountGrid, HoldsTheCountAndCoversEveryPixel) {
    for (int32_t W : {17, 64, 95, 100, 145, 333}) {
        for (int32_t H : {13, 70, 83, 95, 240}) {
            for (int32_t K : {9, 50, 100, 299, 300, 1000, 2500}) {
                const int32_t N = W * H;
                if (K > N / 4) continue;
                const CountGrid grid = count_grid(N, K, W, H);
                ASSERT_GE(grid.S, 1);
                const double step = std::sqrt(static_cast<double>(N) / K);
                if (std::min(W, H) >= 2 * step) {
                    EXPECT_LE(std::abs(grid.columns * grid.rows - K), K / 10)
                        << W << " x " << H << " K " << K << ": " << grid.columns << " x " << grid.rows;
                }
                std::vector<int32_t> seeds(static_cast<size_t>(grid.columns) * grid.rows);
                int32_t n = 0;
                place_count_seeds(grid, W, H, seeds.data(), n);
                ASSERT_EQ(n, grid.columns * grid.rows);
                for (int32_t k = 1; k < n; ++k) ASSERT_LT(seeds[k - 1], seeds[k]);
                ASSERT_GE(seeds[0], 0);
                ASSERT_LT(seeds[n - 1], N);
                for (int32_t x = 0; x < W; ++x) {
                    const int32_t j = static_cast<int32_t>(static_cast<int64_t>(x) * grid.columns / W);
                    ASSERT_LE(std::abs(x - static_cast<int32_t>(count_grid_position(j, W, grid.columns))), grid.S);
                }
                for (int32_t y = 0; y < H; ++y) {
                    const int32_t i = static_cast<int32_t>(static_cast<int64_t>(y) * grid.rows / H);
                    ASSERT_LE(std::abs(y - static_cast<int32_t>(count_grid_position(i, H, grid.rows))), grid.S);
                }
            }
        }
    }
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
