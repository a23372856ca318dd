// The passes over a band-sequential cube whose pixels lie along y, which go
// a block of rows at a time, on a cube larger than a block in both pixel
// axes: their scan, no-data pixels and copy in pixel order are those of the
// engine's own layout (a mask cutting blocks, for every thread count), and
// a host's stop ends a copy early and says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cube_layouts.h"
#include "engine/readers/prepare_cube.h"

namespace {

// More rows of y than two blocks and a part; x not a whole tile.
constexpr int32_t W = 23;
constexpr int32_t H = 75;
constexpr int32_t B = 4;
constexpr int16_t fill = -9999;

// Outside: a band across y = 30 .. 36 (inside two blocks at once) and the
// corner x < 3, y > 60; outside pixels hold the fill in every band. Pixel
// (5, 0), which the caller's own mask leaves out, holds a larger magnitude
// that the masked scan must not see.
bool outside(int32_t x, int32_t y) { return (y >= 30 && y <= 36) || (x < 3 && y > 60); }

double value(int32_t x, int32_t y, int32_t b) {
    if (outside(x, y)) return fill;
    if (x == 5 && y == 0 && b == 0) return -30000.0;
    if (x == 11 && y == 64 && b == 3) return -1234.0;
    return static_cast<double>((x * 31 + y * 17 + b * 7) % 97 - 40);
}

std::vector<uint8_t> mask_of_values() {
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) mask[static_cast<size_t>(y) * W + x] = outside(x, y) ? 0 : 1;
    return mask;
}

struct Stopper {
    int32_t questions = 0;
    int32_t stop_at = 0;  // the question answered with stop; 0: never
};

bool ask_stopper(void* context) {
    Stopper& stopper = *static_cast<Stopper*>(context);
    return ++stopper.questions == stopper.stop_at;
}

}  // namespace

TEST(PrepareCubeBlocks, PlanesAlongYGiveTheEngineLayoutsScanMaskAndCopy) {
    const auto layouts = cube_layouts(W, H, B, 3, 7);
    const std::vector<int16_t> reference = lay_out_cube<int16_t>(layouts[0], W, H, B, value, int16_t(0));
    const CubeSource engine_cube = cube_in_layout(reference, element_int16, layouts[0], W, H, B);
    const std::vector<uint8_t> expected_mask = mask_of_values();
    for (const CubeLayout& layout : {layouts[5], layouts[6]}) {
        // Padding holds a magnitude above any value: read, it would show.
        const std::vector<int16_t> data = lay_out_cube<int16_t>(layout, W, H, B, value, int16_t(32000));
        const CubeSource cube = cube_in_layout(data, element_int16, layout, W, H, B);
        for (const int32_t threads : {1, 2, 3, 0}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", " << threads << " threads");
            EXPECT_EQ(scan_cube(cube, threads).largest, 30000.0);

            std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
            mask[5] = 0;  // a pixel the caller's own mask leaves out stays out
            std::vector<uint8_t> expected = expected_mask;
            expected[5] = 0;
            int64_t kept = 0;
            for (uint8_t entry : expected) kept += entry;
            EXPECT_EQ(clear_nodata_pixels(cube, fill, mask.data(), threads), kept);
            EXPECT_EQ(mask, expected);

            CubeSource masked = cube;
            masked.mask = mask.data();
            const CubeScan scan = scan_cube(masked, threads);
            EXPECT_TRUE(scan.finite);
            EXPECT_EQ(scan.largest, 1234.0);

            std::vector<int16_t> copy(static_cast<size_t>(W) * H * B, 1);
            copy_in_pixel_order(cube, copy.data(), threads);
            EXPECT_EQ(copy, reference);
        }
    }
    // The engine's own layout is the reference: its scan sees the outside.
    EXPECT_EQ(scan_cube(engine_cube, 1).largest, 30000.0);
}

// The stop is asked before the first block and then between blocks, on
// the calling thread: a stop at the first question leaves the copy
// untouched, at a later one part-written, each said in stopped; no stop
// gives the whole copy and stopped false.
TEST(PrepareCubeBlocks, AHostsStopEndsTheCopiesEarly) {
    // Large enough for several questions on one thread.
    constexpr int32_t big_w = 400;
    constexpr int32_t big_h = 300;
    constexpr int32_t big_b = 40;
    const auto layouts = cube_layouts(big_w, big_h, big_b, 0, 0);
    const auto big_value = [](int32_t x, int32_t y, int32_t b) { return static_cast<double>((x + 3 * y + 5 * b) % 200); };
    const std::vector<int16_t> data = lay_out_cube<int16_t>(layouts[5], big_w, big_h, big_b, big_value, int16_t(0));
    const CubeSource cube = cube_in_layout(data, element_int16, layouts[5], big_w, big_h, big_b);
    const std::vector<int16_t> whole = lay_out_cube<int16_t>(layouts[0], big_w, big_h, big_b, big_value, int16_t(0));
    const std::vector<double> doubles = lay_out_cube<double>(layouts[0], big_w, big_h, big_b, big_value, 0.0);
    const size_t values = whole.size();

    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Stopper never;
        PassStop go_on;
        go_on.interrupted = ask_stopper;
        go_on.context = &never;
        std::vector<int16_t> copy(values, -1);
        copy_in_pixel_order(cube, copy.data(), threads, &go_on);
        EXPECT_FALSE(go_on.stopped);
        EXPECT_EQ(copy, whole);
        // Each question comes after some 2^20 values of the calling thread's.
        const int32_t asked = never.questions;
        EXPECT_GE(asked, 2);

        for (const int32_t stop_at : {1, 2}) {
            Stopper stopper;
            stopper.stop_at = stop_at;
            PassStop stop;
            stop.interrupted = ask_stopper;
            stop.context = &stopper;
            std::vector<int16_t> partial(values, -1);
            copy_in_pixel_order(cube, partial.data(), threads, &stop);
            EXPECT_TRUE(stop.stopped);
            EXPECT_EQ(stopper.questions, stop_at);
            size_t untouched = 0;
            for (int16_t v : partial) untouched += v == -1 ? 1 : 0;
            if (stop_at == 1 && threads == 1) {
                EXPECT_EQ(untouched, values);
            }
            EXPECT_GT(untouched, 0u);
        }

        // The converting copy: the same questions, the same stop.
        Stopper converting;
        converting.stop_at = 2;
        PassStop stop;
        stop.interrupted = ask_stopper;
        stop.context = &converting;
        std::vector<double> dense(values, -1.0);
        write_engine_cube(cube, 1.0, false, 0.0, dense.data(), threads, &stop);
        EXPECT_TRUE(stop.stopped);
        EXPECT_EQ(converting.questions, 2);
        EXPECT_NE(dense, doubles);
        PassStop no_stop;
        write_engine_cube(cube, 1.0, false, 0.0, dense.data(), threads, &no_stop);
        EXPECT_FALSE(no_stop.stopped);
        EXPECT_EQ(dense, doubles);
    }
}
