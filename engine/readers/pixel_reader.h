// Reading a cube's pixels where they lie, in the host's own element type,
// as the doubles the engine computes with.
//
// The clustering loop reads an image either as the dense doubles of
// superpixel.h or through a PixelReader: the values of pixel (x, y), band b,
// are element x * x_stride + y * y_stride + b of data (band stride 1), and
// each is turned into the double the converting copy of prepare_cube.h
// would hold: converted to double, divided by scale unless scale is 1 (a
// true quotient, never a product with a reciprocal), then raised to
// floor_value when apply_floor and below it; every band of a pixel outside
// the mask reads as 0. A reader's loops are compiled in every level's unit
// (read_pixels_body.h), each level's checked against the portable one before
// it is trusted (level_check.cpp).
#ifndef TAVLIN_ENGINE_PIXEL_READER_H
#define TAVLIN_ENGINE_PIXEL_READER_H

#include <cstdint>

#include "../include/tavlin/cube.h"

struct PixelReader;

// Writes the B values of pixels first_x .. end_x - 1 of row y, pixel after
// pixel, to out[0 .. (end_x - first_x) * B - 1]. Assumes
// 0 <= first_x <= end_x <= W and 0 <= y < H.
typedef void (*PixelRead)(const PixelReader& reader, int32_t y, int32_t first_x, int32_t end_x, double* out);

struct PixelReader {
    const void* data = nullptr;
    tavlin::ElementType type = tavlin::element_double;
    int32_t W = 0;
    int32_t B = 0;
    int64_t x_stride = 0;  // in elements of the type
    int64_t y_stride = 0;
    double scale = 1.0;
    bool apply_floor = false;
    double floor_value = 0.0;
    const uint8_t* mask = nullptr;  // W * H entries, p = y * W + x; null: every pixel is inside
    PixelRead read = nullptr;
};

// The element types a level's unit reads in place (the others go through the
// converting copy): their number and each one's place in a level's table of
// readers, -1 for the others.
constexpr int32_t read_type_count = 8;
constexpr int32_t read_type_index(tavlin::ElementType type) {
    return type >= tavlin::element_double && type <= tavlin::element_uint32 ? static_cast<int32_t>(type) : -1;
}

// A level's readers, one for each type of read_type_index.
struct PixelReaders {
    PixelRead of_type[read_type_count];
};

// Pixels a reader hands over at a time where its caller keeps no row of its
// own: the seed sums of the team's update and the hoisted pixel values read
// a row in pieces of this many pixels, into room for as many.
constexpr int32_t read_chunk_pixels = 64;

#endif
