#include "distance_kinds.h"

#include "distance_measures.h"

// Segment spans: the Euclidean sums stop early, and in short segments the
// seeds' nearest-first order is close to the best order for each pixel, so
// the stops bite; the other kinds run every pair in full and gain from longer
// runs of blocks per seed. The divergences spend their time in the scalar
// log, which runs slower while the core lowers its clock after 512-bit
// arithmetic, so they keep to 4-lane vectors.
const DistanceKindInfo distance_kinds[kind_count] = {
    {euclidean_kind, "euclidean", false, false, 16, simd_avx512, euclidean_distance},
    {angle_kind, "sam", true, false, 64, simd_avx512, spectral_angle},
    {divergence_kind, "sid", false, true, 64, simd_avx2, spectral_divergence},
    {divergence_tangent_kind, "sidtan", true, true, 64, simd_avx2, divergence_tangent},
};

const DistanceKindInfo* find_distance_kind(DistanceKind number) {
    if (number < 1 || number > kind_count) return nullptr;
    return &distance_kinds[number - 1];
}
