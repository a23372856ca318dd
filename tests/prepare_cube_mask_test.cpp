// The preparation with a no-data mask: pixels outside it never fail the scan
// nor set the scale or the floor count, whatever they hold, and reach the
// engine's copy as zeros; the no-data rule clears exactly the pixels whose
// every band is the fill value, in every layout and for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "cube_layouts.h"
#include "engine/readers/prepare_cube.h"

namespace {

constexpr int32_t W = 11;
constexpr int32_t H = 8;
constexpr int32_t B = 5;
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

const std::array<CubeLayout, 7> layouts = cube_layouts(W, H, B, 2, 1);

// Inside: a diamond, the shape a rotated flight line leaves in its grid.
bool inside(int32_t x, int32_t y) { return std::abs(2 * x - (W - 1)) + std::abs(2 * y - (H - 1)) <= W; }

std::vector<uint8_t> diamond_mask() {
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) mask[static_cast<size_t>(y * W + x)] = inside(x, y) ? 1 : 0;
    return mask;
}

// Inside: small values of both signs, the largest magnitude -700. Outside:
// values that would fail the scan or win it were they read.
double masked_cube_value(int32_t x, int32_t y, int32_t b) {
    if (!inside(x, y)) {
        const double fills[] = {nan_value, inf_value, -1e12, 0.0};
        return fills[(x + y + b) % 4];
    }
    if (x == W / 2 && y == H / 2 && b == 2) return -700.0;
    return static_cast<double>((x * 13 + y * 7 + b * 3) % 29 - 6);
}

template <typename T, typename Value>
std::vector<T> lay_out(const CubeLayout& layout, const Value& value) {
    return lay_out_cube<T>(layout, W, H, B, value, static_cast<T>(100));
}

template <typename T>
CubeSource source(const std::vector<T>& data, ElementType type, const CubeLayout& layout, const uint8_t* mask) {
    return cube_in_layout(data, type, layout, W, H, B, mask);
}

}  // namespace

TEST(PrepareCubeMask, PixelsOutsideNeitherFailNorScaleAndAreWrittenAsZero) {
    const std::vector<uint8_t> mask = diamond_mask();
    const double largest = 700.0;
    const double floor_value = 1e-6;
    std::vector<double> expected(static_cast<size_t>(W) * H * B, 0.0);
    int64_t expected_raised = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t b = 0; b < B && inside(x, y); ++b) {
                double v = masked_cube_value(x, y, b) / largest;
                if (v < floor_value) {
                    v = floor_value;
                    ++expected_raised;
                }
                expected[static_cast<size_t>((y * W + x) * B + b)] = v;
            }
    for (const CubeLayout& layout : layouts) {
        const std::vector<double> data = lay_out<double>(layout, masked_cube_value);
        for (int32_t threads : {1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", " << threads << " threads");
            EXPECT_FALSE(scan_cube(source(data, element_double, layout, nullptr), threads).finite);
            const CubeSource cube = source(data, element_double, layout, mask.data());
            const CubeScan scan = scan_cube(cube, threads);
            EXPECT_TRUE(scan.finite);
            EXPECT_EQ(scan.largest, largest);
            const CubePreparation plan = plan_preparation(scan, true, true);
            std::vector<double> dense(expected.size(), nan_value);
            EXPECT_EQ(write_engine_cube(cube, plan.scale, plan.apply_floor, plan.floor_value, dense.data(), threads),
                      expected_raised);
            EXPECT_EQ(0, std::memcmp(dense.data(), expected.data(), expected.size() * sizeof(double)));
        }
    }
}

// A NaN inside the mask is still found, whichever pixel of the mask holds it.
TEST(PrepareCubeMask, NonFiniteValuesInsideAreStillFound) {
    const std::vector<uint8_t> mask = diamond_mask();
    const int32_t positions[][3] = {{W / 2, 0, 0}, {W / 2, H - 1, B - 1}, {0, H / 2, 2}, {W - 1, H / 2, 0}};
    for (const CubeLayout& layout : layouts) {
        for (const auto& at : positions) {
            ASSERT_TRUE(inside(at[0], at[1]));
            std::vector<double> data = lay_out<double>(layout, masked_cube_value);
            data[static_cast<size_t>(at[0] * layout.x_stride + at[1] * layout.y_stride + at[2] * layout.band_stride)] =
                nan_value;
            for (int32_t threads : {1, 4}) {
                EXPECT_FALSE(scan_cube(source(data, element_double, layout, mask.data()), threads).finite)
                    << layout.name << " at " << at[0] << "," << at[1];
            }
        }
    }
}

TEST(PrepareCubeMask, AllTrueMaskGivesTheSameScanAndDoublesAsNone) {
    const std::vector<uint8_t> all(static_cast<size_t>(W) * H, 1);
    const auto value = [](int32_t x, int32_t y, int32_t b) { return double((x * 5 + y * 3 + b) % 17) - 4.0; };
    for (const CubeLayout& layout : layouts) {
        const std::vector<float> data = lay_out<float>(layout, value);
        for (int32_t threads : {1, 2}) {
            const CubeScan bare = scan_cube(source(data, element_single, layout, nullptr), threads);
            const CubeScan masked = scan_cube(source(data, element_single, layout, all.data()), threads);
            EXPECT_EQ(bare.finite, masked.finite);
            EXPECT_EQ(bare.largest, masked.largest);
            const CubePreparation plan = plan_preparation(bare, true, true);
            std::vector<double> a(static_cast<size_t>(W) * H * B), b(a.size());
            EXPECT_EQ(write_engine_cube(source(data, element_single, layout, nullptr), plan.scale, true,
                                        plan.floor_value, a.data(), threads),
                      write_engine_cube(source(data, element_single, layout, all.data()), plan.scale, true,
                                        plan.floor_value, b.data(), threads));
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
        }
    }
}

namespace {

// The no-data cases: pixel (x, y) is fill (every band nodata) on a diagonal
// band of the grid, and one band of a few other pixels is nodata too,
// which must not clear them.
bool fill_pixel(int32_t x, int32_t y) { return (x + 2 * y) % 5 == 0; }
bool partly_fill(int32_t x, int32_t y) { return (x + 2 * y) % 5 == 2; }

template <typename T>
void check_nodata(ElementType type, double nodata, double other) {
    const auto value = [&](int32_t x, int32_t y, int32_t b) {
        if (fill_pixel(x, y) || (partly_fill(x, y) && b == (x % B))) return nodata;
        return other + double((x * 3 + y * 5 + b) % 7);
    };
    // A given mask: the first row outside (fill or not), and entries of 7,
    // which count as inside and come back as 1.
    std::vector<uint8_t> given(static_cast<size_t>(W) * H, 7);
    for (int32_t x = 0; x < W; ++x) given[static_cast<size_t>(x)] = 0;
    std::vector<uint8_t> expected(given.size());
    int64_t expected_kept = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const bool kept = y > 0 && !fill_pixel(x, y);
            expected[static_cast<size_t>(y * W + x)] = kept ? 1 : 0;
            expected_kept += kept ? 1 : 0;
        }
    for (const CubeLayout& layout : layouts) {
        const std::vector<T> data = lay_out<T>(layout, value);
        for (int32_t threads : {1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", nodata " << nodata << ", " << threads << " threads");
            std::vector<uint8_t> mask = given;
            EXPECT_EQ(clear_nodata_pixels(source(data, type, layout, nullptr), nodata, mask.data(), threads),
                      expected_kept);
            EXPECT_EQ(mask, expected);
        }
    }
}

}  // namespace

TEST(PrepareCubeNoData, ClearsExactlyThePixelsWhoseEveryBandIsTheFillValue) {
    check_nodata<double>(element_double, 0.0, 1.0);
    check_nodata<double>(element_double, nan_value, 1.0);
    check_nodata<double>(element_double, -9999.0, -3.0);
    check_nodata<float>(element_single, nan_value, 0.5);
    check_nodata<float>(element_single, -inf_value, 0.0);
    check_nodata<uint16_t>(element_uint16, 65535.0, 0.0);
    check_nodata<int8_t>(element_int8, -128.0, -5.0);
}

// The comparison is of doubles: an int64 fill value the conversion rounds
// still matches, and a fractional nodata matches no integer.
TEST(PrepareCubeNoData, ComparesValuesConvertedToDouble) {
    const int64_t big = (int64_t(1) << 53) + 1;  // converts to 2^53
    std::vector<int64_t> data(static_cast<size_t>(W) * H * B, 3);
    for (int32_t b = 0; b < B; ++b) data[static_cast<size_t>(b)] = big;  // pixel 0, pixel-interleaved
    CubeSource cube = source(data, element_int64, layouts[0], nullptr);
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
    EXPECT_EQ(clear_nodata_pixels(cube, 9007199254740992.0, mask.data(), 2), int64_t(W) * H - 1);
    EXPECT_EQ(mask[0], 0);
    std::fill(mask.begin(), mask.end(), 1);
    EXPECT_EQ(clear_nodata_pixels(cube, 3.5, mask.data(), 2), int64_t(W) * H);
    // NaN matches only NaN, never a number, and a number never matches NaN.
    std::vector<double> nan_cube(static_cast<size_t>(W) * H * B, nan_value);
    CubeSource nans = source(nan_cube, element_double, layouts[0], nullptr);
    EXPECT_EQ(clear_nodata_pixels(nans, 0.0, mask.data(), 1), int64_t(W) * H);
    EXPECT_EQ(clear_nodata_pixels(nans, nan_value, mask.data(), 1), 0);
}

TEST(PrepareCubeNoData, ACubeWithoutBandsClearsNothing) {
    std::vector<double> data(1);
    CubeSource cube = source(data, element_double, layouts[0], nullptr);
    cube.B = 0;
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
    mask[3] = 0;
    EXPECT_EQ(clear_nodata_pixels(cube, 0.0, mask.data(), 1), int64_t(W) * H - 1);
    EXPECT_EQ(mask[3], 0);
}

TEST(PrepareCubeNoData, ASingleCubesFillIsTakenAtSinglePrecision) {
    const double flt_max = static_cast<double>(std::numeric_limits<float>::max());
    EXPECT_EQ(nodata_for_cube(element_single, -1e30), static_cast<double>(-1e30f));
    EXPECT_NE(nodata_for_cube(element_single, -1e30), -1e30);
    EXPECT_EQ(nodata_for_cube(element_single, -3.4028235e38), -flt_max);
    EXPECT_EQ(nodata_for_cube(element_double, -1e30), -1e30);
    EXPECT_EQ(nodata_for_cube(element_int16, 0.5), 0.5);
    // Beyond single range, and NaN, as given (no out-of-range conversion).
    EXPECT_EQ(nodata_for_cube(element_single, 1e300), 1e300);
    EXPECT_TRUE(std::isnan(nodata_for_cube(element_single, nan_value)));
    // The rounded value then finds a single cube's fill pixel.
    std::vector<float> data(static_cast<size_t>(W) * H * B, 1.0f);
    for (int32_t b = 0; b < B; ++b) data[static_cast<size_t>(b)] = -1e30f;
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
    const CubeSource cube = source(data, element_single, layouts[0], nullptr);
    EXPECT_EQ(clear_nodata_pixels(cube, nodata_for_cube(element_single, -1e30), mask.data(), 1), int64_t(W) * H - 1);
}
