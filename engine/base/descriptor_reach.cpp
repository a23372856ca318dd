/*
 * Turns a descriptor's extents and strides into one number, the count of elements from its start
 * through the furthest one addressed, and words an error when that exceeds the buffer's length.
 * The cube, mask and label checks each compute this reach and hand it to one formatter. A reach of
 * -1 stands for a negative argument or an offset too large, and must be tested before the
 * comparison with the length, which it would pass.
 */
#include "descriptor_reach.h"

#include <cstdio>
#include <limits>

namespace {

constexpr int64_t largest_offset = std::numeric_limits<int64_t>::max();

// (extent - 1) * stride added to offset, false when it leaves 0 ..
// largest_offset. Assumes extent >= 1, stride >= 0 and offset >= 0.
bool add_axis(int64_t extent, int64_t stride, int64_t& offset) {
    const int64_t steps = extent - 1;
    // Dividing the room left by steps tests product and sum together without forming either, so
    // the test itself cannot overflow. An extent of 1 skips the division by zero and adds nothing,
    // whatever its stride.
    if (steps > 0 && stride > (largest_offset - offset) / steps) return false;
    offset += steps * stride;
    return true;
}

}  // namespace

namespace tavlin {

int64_t element_reach(int64_t rows, int64_t cols, int64_t bands, int64_t row_stride, int64_t col_stride,
                      int64_t band_stride) {
    if (rows < 0 || cols < 0 || bands < 0 || row_stride < 0 || col_stride < 0 || band_stride < 0) return -1;
    // The axes that have elements must stay within 64 bits even when
    // another has none: the engine forms a pixel's offset before it reads
    // its (perhaps no) bands.
    const int64_t extents[3] = {rows, cols, bands};
    const int64_t strides[3] = {row_stride, col_stride, band_stride};
    int64_t offset = 0;
    bool empty = false;
    for (int axis = 0; axis < 3; ++axis) {
        if (extents[axis] == 0) {
            empty = true;
        } else if (!add_axis(extents[axis], strides[axis], offset)) {
            return -1;
        }
    }
    if (empty) return 0;
    // This last offset still fits 64 bits, but the count, one more, would not.
    if (offset == largest_offset) return -1;
    // With 4 rows, 5 cols, 3 bands and strides 15, 3, 1 the last offset is 45 + 12 + 2 = 59, so
    // the reach is 60.
    return offset + 1;
}

}  // namespace tavlin

const char* reach_error(const char* what, int64_t reach, int64_t length, char* text, size_t size) {
    if (length < 0) {
        std::snprintf(text, size, "%s's length must not be negative.", what);
    } else if (reach < 0) {
        std::snprintf(text, size, "%s's extents and strides reach past the largest offset of 64 bits.", what);
    } else if (reach > length) {
        std::snprintf(text, size,
                      "%s's extents and strides reach %lld elements, beyond the %lld elements of its length.", what,
                      static_cast<long long>(reach), static_cast<long long>(length));
    } else {
        return nullptr;
    }
    return text;
}

const char* cube_reach_error(const tavlin::Cube& cube, char* text, size_t size) {
    const int64_t reach =
        tavlin::element_reach(cube.rows, cube.cols, cube.bands, cube.row_stride, cube.col_stride, cube.band_stride);
    return reach_error("The cube", reach, cube.length, text, size);
}

const char* mask_reach_error(const tavlin::PixelMask& mask, int32_t rows, int32_t cols, char* text, size_t size) {
    if (mask.data == nullptr) return nullptr;
    // A plane is measured as a cube of one band, whose axis takes no steps and so adds nothing.
    const int64_t reach = tavlin::element_reach(rows, cols, 1, mask.row_stride, mask.col_stride, 0);
    return reach_error("The mask", reach, mask.length, text, size);
}

const char* labels_reach_error(const tavlin::LabelTarget& labels, int32_t rows, int32_t cols, char* text,
                               size_t size) {
    if (labels.data == nullptr) return nullptr;
    const int64_t reach = tavlin::element_reach(rows, cols, 1, labels.row_stride, labels.col_stride, 0);
    return reach_error("The label target", reach, labels.length, text, size);
}
