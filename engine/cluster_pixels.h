// The clustering loop: ten iterations of windowed assignment and seed update.
#ifndef TAVLIN_ENGINE_CLUSTER_PIXELS_H
#define TAVLIN_ENGINE_CLUSTER_PIXELS_H

#include <cstdint>

#include "superpixel.h"

// The number of assignment-and-update iterations of every call.
constexpr int32_t cluster_iterations = 10;

// Local k-means: each iteration lets every seed claim, by the combined distance
// r*(m/S) + (1-m)*d, the pixels of its 2S x 2S window, then moves every seed to
// the mean position and spectrum of the pixels carrying its label. Rewrites
// labels and the seed arrays in place. Assumes every label is -1 or below n,
// S >= 1 whenever n >= 1, and kind in 1..4. Runs on choose_thread_count threads.
void cluster_pixels(SpectralImage image, double* seed_spectra, int32_t B, double* seed_x, double* seed_y,
                    int32_t W, int32_t H, int32_t n, LabelMap labels, int32_t S, double m,
                    DistanceKind distance_kind);

// cluster_pixels on thread_count threads (1 = the calling thread only; never
// more than one per row or maximum_thread_count); the result is the same for
// every thread count. When evaluation_count is not null
// it receives the number of (pixel, seed) distance evaluations of the call.
// vector_width caps the vectors of the kernels, in doubles: 8 lets them use
// AVX-512, 4 AVX2, 2 keeps them to SSE2; each only where the processor has it.
// Assumes as cluster_pixels.
void cluster_pixels_on_threads(SpectralImage image, double* seed_spectra, int32_t B, double* seed_x,
                               double* seed_y, int32_t W, int32_t H, int32_t n, LabelMap labels, int32_t S,
                               double m, DistanceKind distance_kind, int32_t thread_count,
                               int64_t* evaluation_count = nullptr, int32_t vector_width = 8);

#endif
