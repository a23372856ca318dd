// A cube as a host holds it: one descriptor for every layout and number
// class the engine reads in place, band-planar and pixel-interleaved arrays
// and views into larger ones alike.
#ifndef TAVLIN_PUBLIC_CUBE_H
#define TAVLIN_PUBLIC_CUBE_H

#include <cstdint>

namespace tavlin {

// The number class of a cube's elements (and of a label target's).
enum ElementType : int32_t {
    element_double,
    element_single,
    element_int8,
    element_uint8,
    element_int16,
    element_uint16,
    element_int32,
    element_uint32,
    element_int64,
    element_uint64,
    element_logical  // one byte a value, 0 false, anything else true
};

// Element (row, col, band) of the cube, 0 <= row < rows, 0 <= col < cols,
// 0 <= band < bands, lies row_stride * row + col_stride * col +
// band_stride * band elements from data (strides in elements of the type,
// not bytes; none negative). A column-major rows x cols x bands array has
// strides 1, rows, rows * cols; a C-ordered one cols * bands, bands, 1.
// length is the number of elements the buffer holds from data on: every
// call refuses a cube whose extents and strides reach beyond it
// (element_reach), before it reads anything.
//
// The cube is a window of a scene of scene_rows x scene_cols pixels whose
// first pixel is the scene's pixel (origin_row, origin_col); -1 for the
// scene's size means the window is the whole scene. segment_cube computes
// only a window that is its whole scene: any other origin or scene size is
// refused with status_not_supported (a window of a larger scene is
// clustered by segment_window, tavlin/tiles.h).
struct Cube {
    const void* data = nullptr;
    ElementType type = element_double;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t bands = 0;
    int64_t row_stride = 0;
    int64_t col_stride = 0;
    int64_t band_stride = 0;
    int64_t length = 0;  // elements of the buffer at data
    int32_t origin_row = 0;
    int32_t origin_col = 0;
    int32_t scene_rows = -1;
    int32_t scene_cols = -1;
};

// One byte a pixel, nonzero where the pixel holds data: entry (row, col) at
// data[row * row_stride + col * col_stride], within the length bytes of the
// buffer at data. Null data: every pixel does.
struct PixelMask {
    const uint8_t* data = nullptr;
    int64_t row_stride = 0;
    int64_t col_stride = 0;
    int64_t length = 0;
};

// Where a call writes the label of each pixel: label of (row, col) at
// row * row_stride + col * col_stride elements from data, as a value of
// type (element_double, element_int32 or element_int64), within the length
// elements of the buffer at data. Labels run 1 .. L;
// 0 is a pixel no superpixel claimed (outside the mask included). Without
// data, the call keeps them in its workspace as int32, column after column
// (Segmentation::labels), for a host that makes its outputs only once the
// call has succeeded.
struct LabelTarget {
    void* data = nullptr;
    ElementType type = element_int32;
    int64_t row_stride = 0;
    int64_t col_stride = 0;
    int64_t length = 0;
};

// The elements a descriptor reaches from its data on: 1 + the largest offset
// row_stride * row + col_stride * col + band_stride * band of its rows x
// cols x bands elements (bands 1 for a map), 0 when it has none; -1 when an
// extent or a stride is negative or the offset does not fit in 64 bits (the
// offset over the axes that have elements, even when another has none).
// Every call checks a descriptor's reach against its length; a host whose
// array is whole (a view with its own strides included) gives the reach as
// the length.
int64_t element_reach(int64_t rows, int64_t cols, int64_t bands, int64_t row_stride, int64_t col_stride,
                      int64_t band_stride);

}  // namespace tavlin

#endif
