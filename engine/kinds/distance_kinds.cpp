#include "../simd/fp_rules.h"

#include "distance_kinds.h"
#include "distance_kind_texts.h"

#include <cctype>
#include <cmath>

#include "distance_measures.h"

// The default weights were chosen on the sample scenes Salinas-A and Indian
// Pines and the synthetic demo scene: near the best achievable segmentation
// accuracy while the superpixels stay compact. The Euclidean distance grows
// with the band count, so its weight does too (0.2 for 200 bands).
//
// Segment spans: the Euclidean sums stop early, and in short segments the
// seeds' nearest-first order is close to the best order for each pixel, so
// the stops bite; the other kinds run every pair in full and gain from longer
// runs of blocks per seed. Every kind runs at the widest level: the
// divergences' logarithms are vector code too (a vector of bands at a time),
// and on one thread and on all, 8-lane vectors run them a third faster than
// 4-lane ones (bench/tavlin_bench, SID and SID times tangent).
//
// The divergences take logarithms of the values, so they alone floor them.
//
// number, name, description, one-band note,
// norms, distributions, blocks, floor, span, widest level, measure, weight, grows,
// fitted weight's factor
const DistanceKindInfo distance_kinds[kind_count] = {
    {euclidean_kind, "euclidean", "Euclidean", nullptr,
     false, false, true, false, 16, simd_avx512, euclidean_distance, 0.0177, true, 2.0},
    {angle_kind, "sam", "spectral angle",
     "the angle between two one-band spectra is always 0, so the superpixels follow the seed grid, not the values",
     true, false, true, false, 64, simd_avx512, spectral_angle, 0.05, false, 1.0},
    {divergence_kind, "sid", "spectral information divergence",
     "the spectral information divergence is constant on one band, so the superpixels follow the seed grid, "
     "not the values",
     false, true, false, true, 64, simd_avx512, spectral_divergence, 0.003, false, 2.0},
    {divergence_tangent_kind, "sidtan", "divergence times the tangent of the angle",
     "the spectral information divergence, and so SID times the tangent of the angle, is constant on one band, "
     "so the superpixels follow the seed grid, not the values",
     true, true, true, true, 64, simd_avx512, divergence_tangent, 0.0002, false, 4.0},
};

const DistanceKindInfo* find_distance_kind(DistanceKind number) {
    if (number < 1 || number > kind_count) return nullptr;
    return &distance_kinds[number - 1];
}

double default_spatial_weight(const DistanceKindInfo& kind, int32_t bands) {
    if (!kind.weight_grows_with_bands) return kind.default_weight;
    const double w = kind.default_weight * std::sqrt(static_cast<double>(bands));
    return w / (1.0 + w);
}

namespace {

bool same_name(const char* given, const char* name) {
    for (; *given != '\0' && *name != '\0'; ++given, ++name) {
        if (std::tolower(static_cast<unsigned char>(*given)) != *name) return false;
    }
    return *given == '\0' && *name == '\0';
}

// ", " between items and " or " before the last.
const char* separator(int32_t index) { return index == 0 ? "" : index == kind_count - 1 ? " or " : ", "; }

}  // namespace

const DistanceKindInfo* find_distance_kind_named(const char* name) {
    for (const DistanceKindInfo& kind : distance_kinds) {
        if (same_name(name, kind.name)) return &kind;
    }
    return nullptr;
}

std::string distance_kind_choices() {
    std::string text;
    for (int32_t k = 0; k < kind_count; ++k) text += std::string(k == 0 ? "" : ", ") + "'" + distance_kinds[k].name + "'";
    return text + " or 1 to " + std::to_string(kind_count);
}

std::string distance_kind_numbers() {
    std::string text;
    for (int32_t k = 0; k < kind_count; ++k) {
        text += std::string(separator(k)) + std::to_string(distance_kinds[k].number) + " (" +
                distance_kinds[k].description + ")";
    }
    return text;
}
