#include "../simd/fp_rules.h"

#include "distance_measures.h"

#include "../math/angle_of_cosine.h"
#include "distance_kinds.h"
#include "../math/tavlin_math.h"

#include <cmath>
#include <limits>

double euclidean_distance(const double* pixel, const double* seed, int32_t B) {
    double sum = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        const double difference = pixel[b] - seed[b];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

double spectral_angle(const double* pixel, const double* seed, int32_t B) {
    double seed_seed = 0.0;
    double pixel_pixel = 0.0;
    double pixel_seed = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        seed_seed += seed[b] * seed[b];
        pixel_pixel += pixel[b] * pixel[b];
        pixel_seed += pixel[b] * seed[b];
    }
    const double seed_norm = std::sqrt(seed_seed);
    const double pixel_norm = std::sqrt(pixel_pixel);
    const double cosine = pixel_seed / (seed_norm * pixel_norm);
    return angle_of_cosine(cosine);
}

// Each normalised value a_b = p_b / P and c_b = s_b / Q is formed where it is
// used, with the same division, so no scratch copy of the two distributions is
// needed and the result is the same double.
double spectral_divergence(const double* pixel, const double* seed, int32_t B) {
    double pixel_sum = 0.0;
    double seed_sum = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        pixel_sum += pixel[b];
        seed_sum += seed[b];
    }
    double divergence = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        const double a = pixel[b] / pixel_sum;
        const double c = seed[b] / seed_sum;
        divergence += tavlin_log(a / c) * (a - c);
    }
    return divergence;
}

double divergence_tangent(const double* pixel, const double* seed, int32_t B) {
    const double angle = spectral_angle(pixel, seed, B);
    const double divergence = spectral_divergence(pixel, seed, B);
    const double tangent = tavlin_tan(angle);
    return divergence * tangent;
}

double spectral_distance(DistanceKind kind, const double* pixel, const double* seed, int32_t B) {
    const DistanceKindInfo* info = find_distance_kind(kind);
    if (info == nullptr) return std::numeric_limits<double>::quiet_NaN();
    return info->measure(pixel, seed, B);
}
