// The straightforward clustering loop, seed by seed with one full spectral
// evaluation per (pixel, seed) pair. The fast engine is checked and measured
// against it; it is built into the tests and the benchmark, not the module.
#ifndef TAVLIN_REFERENCE_CLUSTER_PIXELS_REFERENCE_H
#define TAVLIN_REFERENCE_CLUSTER_PIXELS_REFERENCE_H

#include <cstdint>

#include "engine/superpixel.h"

// Local k-means: each iteration lets every seed claim, by the combined distance
// r*(m/S) + (1-m)*d, the pixels of its 2S x 2S window, then moves every seed to
// the mean position and spectrum of the pixels carrying its label. Rewrites
// labels and the seed arrays in place. Assumes every label is -1 or below n,
// S >= 1 whenever n >= 1, and kind in 1..4.
void cluster_pixels_reference(SpectralImage image, double* seed_spectra, int32_t B, double* seed_x,
                              double* seed_y, int32_t W, int32_t H, int32_t n, LabelMap labels, int32_t S,
                              double m, DistanceKind distance_kind);

#endif
