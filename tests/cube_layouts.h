// Cubes in the layouts hosts hand the preparation: the engine's own
// pixel-interleaved one, a host's band-sequential one, and a band-sequential
// one padded between rows and between band planes, whose padding a reader
// must never touch.
#ifndef TAVLIN_TESTS_CUBE_LAYOUTS_H
#define TAVLIN_TESTS_CUBE_LAYOUTS_H

#include <array>
#include <cstdint>
#include <vector>

#include "engine/readers/prepare_cube.h"

struct CubeLayout {
    const char* name;
    int64_t x_stride, y_stride, band_stride, size;
};

// The layouts of a W x H x B cube; the padded ones have row_padding
// elements after each row and plane_padding after each band plane, or
// row_padding after each pixel's bands and plane_padding after each row.
// "row-major" is numpy's C order of a rows x cols x bands cube, whose rows
// are the engine's x: pixels lie along y. "planes along y" is numpy's view
// of a cube read band by band (bands x rows x cols in C order, its bands
// moved last): band planes whose pixels lie along y; padded, with
// row_padding after each run along y and plane_padding after each plane.
inline std::array<CubeLayout, 7> cube_layouts(int32_t W, int32_t H, int32_t B, int64_t row_padding,
                                              int64_t plane_padding) {
    const int64_t plane = (W + row_padding) * H + plane_padding;
    const int64_t pixel = B + row_padding;
    const int64_t row = pixel * H + plane_padding;
    const int64_t across_plane = (H + row_padding) * W + plane_padding;
    return {{{"pixel-interleaved", B, int64_t(W) * B, 1, int64_t(W) * H * B},
             {"band-sequential", 1, W, int64_t(W) * H, int64_t(W) * H * B},
             {"padded", 1, W + row_padding, plane, plane * B},
             {"row-major", int64_t(H) * B, B, 1, int64_t(W) * H * B},
             {"row-major padded", row, pixel, 1, row * W},
             {"planes along y", H, 1, int64_t(W) * H, int64_t(W) * H * B},
             {"planes along y padded", H + row_padding, 1, across_plane, across_plane * B}}};
}

// The cube of value(x, y, b) in a layout, its padding filled with poison.
template <typename T, typename Value>
std::vector<T> lay_out_cube(const CubeLayout& layout, int32_t W, int32_t H, int32_t B, const Value& value,
                            T poison) {
    std::vector<T> data(static_cast<size_t>(layout.size), poison);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t b = 0; b < B; ++b)
                data[static_cast<size_t>(x * layout.x_stride + y * layout.y_stride + b * layout.band_stride)] =
                    static_cast<T>(value(x, y, b));
    return data;
}

template <typename T>
CubeSource cube_in_layout(const std::vector<T>& data, ElementType type, const CubeLayout& layout, int32_t W,
                          int32_t H, int32_t B, const uint8_t* mask = nullptr) {
    CubeSource cube;
    cube.data = data.data();
    cube.type = type;
    cube.W = W;
    cube.H = H;
    cube.B = B;
    cube.x_stride = layout.x_stride;
    cube.y_stride = layout.y_stride;
    cube.band_stride = layout.band_stride;
    cube.mask = mask;
    return cube;
}

#endif
