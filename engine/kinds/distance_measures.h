// The four spectral measures between a pixel spectrum and a seed spectrum.
// Every sum is one running total in band order; no epsilon, no guard beyond
// the angle's clamp: NaN and infinite results come back as IEEE arithmetic
// gives them. log, acos and tan are the engine's own (tavlin_math.h).
#ifndef TAVLIN_ENGINE_DISTANCE_MEASURES_H
#define TAVLIN_ENGINE_DISTANCE_MEASURES_H

#include <cstdint>

#include "../base/superpixel.h"

// sqrt of the sum of squared band differences (pixel minus seed).
// Assumes B >= 0; B = 0 gives 0.
double euclidean_distance(const double* pixel, const double* seed, int32_t B);

// acos of the band dot product over the product of the norms (seed norm
// first), the cosine clamped to [-1, 1] (parallel spectra give 0, not the NaN
// of a cosine rounded just past 1). Assumes B >= 0; a zero norm gives NaN.
double spectral_angle(const double* pixel, const double* seed, int32_t B);

// Spectral information divergence: sum over bands of log(a_b / c_b) * (a_b - c_b),
// a and c being the spectra divided by their band sums. Assumes B >= 0.
double spectral_divergence(const double* pixel, const double* seed, int32_t B);

// The divergence times the tangent of the angle, each evaluated on its own.
double divergence_tangent(const double* pixel, const double* seed, int32_t B);

// The measure selected by kind (1 Euclidean, 2 angle, 3 divergence, 4 divergence
// times tan of the angle). Assumes kind is one of the four; any other gives NaN.
double spectral_distance(DistanceKind kind, const double* pixel, const double* seed, int32_t B);

#endif
