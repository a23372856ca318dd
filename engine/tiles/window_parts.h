// What the calls on parts of a scene share (tiles.cpp): the descriptor
// rules of a part, its engine mask, its grid seeds and its values as the
// loop reads them. The windows of tavlin/tiles.h and the stripes of
// tavlin/stripes.h use them alike.
#ifndef TAVLIN_ENGINE_WINDOW_PARTS_H
#define TAVLIN_ENGINE_WINDOW_PARTS_H

#include <cstddef>
#include <cstdint>

#include "../include/tavlin/tiles.h"
#include "../readers/pixel_reader.h"
#include "../readers/prepare_cube.h"
#include "../simd/simd_level.h"

namespace tavlin {

// The descriptor rules of a window or part: shape, class, strides, data,
// and the reach of the cube and the mask within their lengths (the reasons
// of these written to text); nullptr when the part can be read.
const char* cube_descriptor_error(const Cube& cube, const PixelMask& mask, char* text, size_t size);

// The engine's mask of a window or part (1 inside, in its pixel order), the
// no-data pixels cleared as segment_cube clears them, and the source that
// reads it.
uint8_t* window_mask(const Cube& cube, const PixelMask& given, bool has_nodata, double nodata, int32_t threads,
                     Workspace& workspace, CubeSource& source);

// The grid seeds of a window: those whose grid pixel lies in the window and
// inside its mask, in grid order, each with its grid number, its grid pixel
// (gx, gy) in scene coordinates and its starting position and spectrum.
struct WindowSeeds {
    int32_t n = 0;
    int64_t* grid_number = nullptr;
    int64_t* gx = nullptr;
    int64_t* gy = nullptr;
    double* seed_x = nullptr;
    double* seed_y = nullptr;
    double* seed_spectra = nullptr;
};

// The grid seeds on the W x H window at (x0, y0) of the plan's scene, read
// from its values inside its mask (the dense doubles image, or the reader
// when not null).
WindowSeeds window_seeds(const ScenePlan& plan, int64_t x0, int64_t y0, int32_t W, int32_t H, int32_t B,
                         const uint8_t* mask, const double* image, const PixelReader* reader,
                         Workspace& workspace);

// Where the clustering of a window reads its values: through a reader in
// the window's own class (through_reader), or from dense doubles (image).
struct WindowValues {
    PixelReader reader;
    bool through_reader = false;
    const double* image = nullptr;
};

// The window's values as the loop reads them, with the plan's scale and
// floor: through the call's level's reader in the window's own class where
// one reads it, else from dense doubles (see tiles.cpp).
WindowValues window_values(const CubeSource& source, const ScenePlan& plan, SimdLevel level, int32_t threads,
                           Workspace& workspace);

}  // namespace tavlin

#endif
