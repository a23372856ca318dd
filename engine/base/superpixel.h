// Shared types of the superpixel engine.
//
// SpectralImage: W*H*B doubles, band-interleaved by pixel. Pixel (x, y), with
//   0 <= x < W (fast axis) and 0 <= y < H (slow axis), has pixel index
//   p = y*W + x, and its band b lies at element p*B + b.
// LabelMap: one signed 32-bit label per pixel, indexed by pixel index; -1 is
//   "unassigned". After clustering a label is a seed index, after the
//   connectivity pass a segment number.
// Seeds: n seeds; seed k has its position at seed_x[k], seed_y[k] (0-based
//   pixel units) and its spectrum at seed_spectra[k*B] .. seed_spectra[k*B + B - 1],
//   each in arrays of their own.
#ifndef TAVLIN_ENGINE_SUPERPIXEL_H
#define TAVLIN_ENGINE_SUPERPIXEL_H

#include <cstdint>

typedef const double* SpectralImage;
typedef int32_t* LabelMap;

// The spectral measure chosen for a whole call.
typedef int32_t DistanceKind;
constexpr DistanceKind euclidean_kind = 1;
constexpr DistanceKind angle_kind = 2;
constexpr DistanceKind divergence_kind = 3;
constexpr DistanceKind divergence_tangent_kind = 4;

constexpr int32_t unassigned_label = -1;

// The pixels of a W*H mask that hold data (nonzero entries); every pixel when
// there is no mask.
inline int32_t pixels_inside(const uint8_t* mask, int32_t pixel_count) {
    if (mask == nullptr) return pixel_count;
    int32_t inside = 0;
    for (int32_t p = 0; p < pixel_count; ++p) inside += mask[p] != 0 ? 1 : 0;
    return inside;
}

#endif
