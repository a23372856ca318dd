// The host's cube and maps read for the feature code (host_maps.h).
#include "host_maps.h"

#include <algorithm>
#include <cmath>

#include "../base/descriptor_reach.h"
#include "../readers/element_value.h"
#include "../base/thread_count.h"
#include "../base/worker_threads.h"

namespace tavlin {
namespace {

// Checks that every value is a whole number in 0 .. high and writes value -
// shift of (row, col) to out[row * cols + col], the engine's raster order
// with x along the columns, reading the map in its own memory order. Gives
// the largest value, or -1 when a value lies outside.
int64_t engine_map(const LabelMap& map, int64_t high, int32_t shift, int32_t* out) {
    return with_element_type(map.type, [&](auto tag) -> int64_t {
        using T = typename decltype(tag)::type;
        const double top = static_cast<double>(high);
        double largest = 0.0;
        bool inside = true;
        auto take = [&](int64_t r, int64_t c) {
            // Exact for every value up to 2^53, and for larger ones still
            // above top (rounding keeps the order), so the test is sound.
            const double v = element_value<T>(map.data, r * map.row_stride + c * map.col_stride);
            if (!(v >= 0.0 && v <= top && v == std::trunc(v))) {
                inside = false;
                return;
            }
            largest = std::max(largest, v);
            out[r * map.cols + c] = static_cast<int32_t>(v) - shift;
        };
        if (map.row_stride <= map.col_stride) {
            for (int64_t c = 0; c < map.cols; ++c)
                for (int64_t r = 0; r < map.rows; ++r) take(r, c);
        } else {
            for (int64_t r = 0; r < map.rows; ++r)
                for (int64_t c = 0; c < map.cols; ++c) take(r, c);
        }
        return inside ? static_cast<int64_t>(largest) : -1;
    });
}

int64_t element_size(ElementType type) {
    switch (type) {
        case element_double: case element_int64: case element_uint64: return 8;
        case element_single: case element_int32: case element_uint32: return 4;
        case element_int16: case element_uint16: return 2;
        case element_int8: case element_uint8: case element_logical: return 1;
    }
    return 8;
}

// The engine shares bands out over threads and reads each of its bands over
// the whole image. With a pixel's bands side by side (numpy's usual order)
// every band's pass drags the whole cube through the caches (four times
// slower on a 610 x 340 x 103 cube); a copy with one plane per band reads it
// once. The copy moves each value's bytes unchanged, so the bits stay.
bool bands_side_by_side(const CubeSource& cube) {
    return cube.B > 1 && cube.band_stride < cube.x_stride && cube.band_stride < cube.y_stride;
}

template <typename T>
void copy_band_planes(const CubeSource& cube, T* planes, int32_t threads) {
    const T* data = static_cast<const T*>(cube.data);
    const int64_t W = cube.W;
    const int64_t plane = W * cube.H;
    PhaseBarrier barrier;
    run_together(threads, barrier, [&](int32_t t, int32_t started) {
        const int64_t first_row = cube.H * static_cast<int64_t>(t) / started;
        const int64_t end_row = cube.H * static_cast<int64_t>(t + 1) / started;
        for (int64_t y = first_row; y < end_row; ++y) {
            for (int64_t x = 0; x < W; ++x) {
                const T* pixel = data + x * cube.x_stride + y * cube.y_stride;
                T* out = planes + y * W + x;
                for (int64_t b = 0; b < cube.B; ++b) out[b * plane] = pixel[b * cube.band_stride];
            }
        }
    });
}

// The cube with one plane per band, in workspace memory.
CubeSource band_planes(const CubeSource& cube, int32_t threads, Workspace& workspace) {
    const int64_t item_size = element_size(cube.type);
    const int64_t values = static_cast<int64_t>(cube.W) * cube.H * cube.B;
    const int32_t count = threads > 0 ? threads : choose_thread_count(cube.W, cube.H, cube.B);
    void* planes = workspace.array<uint64_t>((values * item_size + 7) / 8);
    switch (item_size) {
        case 1: copy_band_planes(cube, static_cast<uint8_t*>(planes), count); break;
        case 2: copy_band_planes(cube, static_cast<uint16_t*>(planes), count); break;
        case 4: copy_band_planes(cube, static_cast<uint32_t*>(planes), count); break;
        default: copy_band_planes(cube, static_cast<uint64_t*>(planes), count); break;
    }
    CubeSource copy = cube;
    copy.data = planes;
    copy.x_stride = 1;
    copy.y_stride = cube.W;
    copy.band_stride = static_cast<int64_t>(cube.W) * cube.H;
    return copy;
}

}  // namespace

const char* map_error(const LabelMap& map, char* text, size_t size) {
    if (map.rows < 0 || map.cols < 0) return "A map's rows and cols must not be negative.";
    if (static_cast<int64_t>(map.rows) * map.cols > 2147483647) return "A map may have at most 2147483647 pixels.";
    if (map.type < element_double || map.type > element_logical) return "A map's element type is not one the engine reads.";
    if (map.row_stride < 0 || map.col_stride < 0) return "A map's strides must not be negative.";
    if (map.data == nullptr && static_cast<int64_t>(map.rows) * map.cols > 0) return "A map has no data.";
    return reach_error("A map", element_reach(map.rows, map.cols, 1, map.row_stride, map.col_stride, 0), map.length,
                       text, size);
}

const char* cube_error(const Cube& cube) {
    if (cube.rows < 0 || cube.cols < 0 || cube.bands < 0) return "Rows, cols and bands must not be negative.";
    if (static_cast<int64_t>(cube.rows) * cube.cols > 2147483647) return "The cube may have at most 2147483647 pixels.";
    if (cube.type < element_double || cube.type > element_logical || cube.row_stride < 0 || cube.col_stride < 0 ||
        cube.band_stride < 0 || (cube.data == nullptr && static_cast<int64_t>(cube.rows) * cube.cols * cube.bands > 0)) {
        return "The cube's descriptor is not one the engine reads.";
    }
    return nullptr;
}

bool read_labels(const LabelMap& map, Workspace& workspace, LabelImage& image, int32_t& count) {
    int32_t* raster = workspace.array<int32_t>(static_cast<int64_t>(map.rows) * map.cols);
    const int64_t largest = engine_map(map, static_cast<int64_t>(map.rows) * map.cols, 1, raster);
    if (largest < 0) return false;
    count = static_cast<int32_t>(largest);
    image = raster_label_image(raster, map.rows, map.cols);
    return true;
}

bool read_truth(const LabelMap& map, Workspace& workspace, LabelImage& image) {
    int32_t* raster = workspace.array<int32_t>(static_cast<int64_t>(map.rows) * map.cols);
    if (engine_map(map, 2147483647, 0, raster) < 0) return false;
    image = raster_label_image(raster, map.rows, map.cols);
    return true;
}


CubeSource feature_cube(const Cube& cube, int32_t threads, Workspace& workspace) {
    // The features' x runs along the columns: centroids, boxes and the
    // graph's order follow it.
    CubeSource source;
    source.data = cube.data;
    source.type = cube.type;
    source.W = cube.cols;
    source.H = cube.rows;
    source.B = cube.bands;
    source.x_stride = cube.col_stride;
    source.y_stride = cube.row_stride;
    source.band_stride = cube.band_stride;
    return bands_side_by_side(source) ? band_planes(source, threads, workspace) : source;
}

}  // namespace tavlin
