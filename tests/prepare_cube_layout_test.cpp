// The front ends' preparation of a cube over the layouts hosts hand it in:
// the engine's own pixel-interleaved layout, a host's band-sequential one,
// numpy's C order and padded ones, read in different orders, must give the
// same scan and the same doubles, for every thread count.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "cube_layouts.h"
#include "engine/readers/prepare_cube.h"

namespace {

constexpr int32_t W = 13;
constexpr int32_t H = 9;
constexpr int32_t B = 6;

// Value (x, y, b) of the test cube: small integers of both signs, zeros, one
// largest magnitude (-3000, negative) at an interior pixel and band.
double cube_value(int32_t x, int32_t y, int32_t b) {
    if (x == 7 && y == 5 && b == 4) return -3000.0;
    return static_cast<double>((x * 37 + y * 11 + b * 5) % 41 - 8);
}

// Engine layout, host (band-sequential) layout, a host layout padded by one
// element a row and three a band plane, numpy's C order, and C order padded
// by one element a pixel and three a row.
const std::array<CubeLayout, 7> layouts = cube_layouts(W, H, B, 1, 3);

template <typename T>
std::vector<T> lay_out(const CubeLayout& layout, double poison) {
    return lay_out_cube<T>(layout, W, H, B, cube_value, static_cast<T>(poison));
}

template <typename T>
CubeSource source(const std::vector<T>& data, ElementType type, const CubeLayout& layout) {
    return cube_in_layout(data, type, layout, W, H, B);
}

template <typename T>
void check_type(ElementType type) {
    const double largest = 3000.0;
    const double floor_value = 1e-6 * largest / largest;
    std::vector<double> expected(static_cast<size_t>(W) * H * B);
    int64_t expected_raised = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t b = 0; b < B; ++b) {
                double v = cube_value(x, y, b) / largest;
                if (v < floor_value) {
                    v = floor_value;
                    ++expected_raised;
                }
                expected[static_cast<size_t>((y * W + x) * B + b)] = v;
            }
    for (const CubeLayout& layout : layouts) {
        // Padding holds a value larger than any in the cube: read, it would show.
        const std::vector<T> data = lay_out<T>(layout, 100.0 * 120.0);
        const CubeSource cube = source(data, type, layout);
        for (int32_t threads : {1, 2, 5, 0}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", " << threads << " threads");
            const CubeScan scan = scan_cube(cube, threads);
            EXPECT_TRUE(scan.finite);
            EXPECT_EQ(scan.largest, largest);
            const CubePreparation plan = plan_preparation(scan, true, true);
            std::vector<double> dense(expected.size(), std::numeric_limits<double>::quiet_NaN());
            EXPECT_EQ(write_engine_cube(cube, plan.scale, plan.apply_floor, plan.floor_value, dense.data(), threads),
                      expected_raised);
            EXPECT_EQ(0, std::memcmp(dense.data(), expected.data(), expected.size() * sizeof(double)));
        }
    }
}

}  // namespace

TEST(PrepareCubeLayouts, EveryLayoutAndThreadCountGivesTheSameDoubles) {
    check_type<double>(element_double);
    check_type<float>(element_single);
    check_type<int16_t>(element_int16);
    check_type<int32_t>(element_int32);
}

// A NaN or infinity anywhere, the last value read in one order and the first
// in another, is found in every layout.
TEST(PrepareCubeLayouts, NonFiniteValuesAreFoundInEveryLayout) {
    const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
    const int32_t positions[][3] = {{0, 0, 0}, {W - 1, H - 1, B - 1}, {W - 1, 0, 0}, {0, H - 1, B - 1}};
    for (const CubeLayout& layout : layouts) {
        for (double bad : bad_values) {
            for (const auto& at : positions) {
                std::vector<double> data = lay_out<double>(layout, 0.0);
                data[static_cast<size_t>(at[0] * layout.x_stride + at[1] * layout.y_stride + at[2] * layout.band_stride)] = bad;
                for (int32_t threads : {1, 3}) {
                    EXPECT_FALSE(scan_cube(source(data, element_double, layout), threads).finite)
                        << layout.name << " at " << at[0] << "," << at[1] << "," << at[2];
                }
            }
        }
    }
}
