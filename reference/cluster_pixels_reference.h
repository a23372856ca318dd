// The straightforward clustering loop, seed by seed with one full spectral
// evaluation per (pixel, seed) pair. The fast engine is checked and measured
// against it; it is built into the tests and the benchmark, not the module.
#ifndef TAVLIN_REFERENCE_CLUSTER_PIXELS_REFERENCE_H
#define TAVLIN_REFERENCE_CLUSTER_PIXELS_REFERENCE_H

#include <cstdint>

#include "engine/clustering/cluster_pixels.h"

// Local k-means: each iteration lets every seed claim, by the combined distance
// r*(m/S) + (1-m)*d, the pixels of its 2S x 2S window, then moves every seed to
// the mean position and spectrum of the pixels carrying its label. Rewrites
// labels and the seed arrays in place; with an origin (ClusteringProblem's
// x0, y0) in scene coordinates. A ClusteringLoop: takes the problem as
// cluster_pixels does, runs on the calling thread and ignores the options.
bool cluster_pixels_reference(const ClusteringProblem& problem, const EngineOptions& options,
                              const ScratchAllocator& allocator);

#endif
