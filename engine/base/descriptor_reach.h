// The check every entry point makes of a host's descriptors before it reads
// or writes through them: the elements their extents and strides reach
// (tavlin::element_reach, in 64-bit arithmetic with every product and sum
// checked for overflow) lie within the length the host gives for the buffer.
#ifndef TAVLIN_ENGINE_DESCRIPTOR_REACH_H
#define TAVLIN_ENGINE_DESCRIPTOR_REACH_H

#include <cstddef>
#include <cstdint>

#include "../include/tavlin/cube.h"

// Null when a descriptor of that reach fits a buffer of length elements;
// else the reason, written to text (size bytes) and returned, the
// descriptor named as what ("The cube", "The mask", ...).
const char* reach_error(const char* what, int64_t reach, int64_t length, char* text, size_t size);

// reach_error of a cube, a mask over rows x cols pixels and a label target
// of rows x cols pixels; a mask or a target without data reaches nothing.
const char* cube_reach_error(const tavlin::Cube& cube, char* text, size_t size);
const char* mask_reach_error(const tavlin::PixelMask& mask, int32_t rows, int32_t cols, char* text, size_t size);
const char* labels_reach_error(const tavlin::LabelTarget& labels, int32_t rows, int32_t cols, char* text,
                               size_t size);

#endif
