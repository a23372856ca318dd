#include "fp_rules.h"

#include "kind_evaluation.h"

#include <cfloat>
#include <cmath>

#include "level_math.h"

// A divergence whose terms are all 0 or more only grows as bands are added, so
// once the combined distance formed from the partial sum is not below the
// pixel's best so far, the full one is not either and cannot claim the pixel:
// the remaining bands are skipped. Rounding is monotone, so this holds for the
// doubles as well. The same holds for the Euclidean sums of squares (see
// stop_limit).

namespace {

// Bands summed between two checks of the partial divergence.
constexpr int32_t check_bands = 16;

// The scalar pair terms, this unit's own copy (see level_unit.h).
#include "pair_terms_body.h"

// The divergence sum of log(a_b / c_b) * (a_b - c_b) of one pair. With
// may_stop, stops early (setting stopped) once spatial + g * bound is not
// below best, bound being the partial sum, times tangent when with_tangent.
// Assumes may_stop only when every term is 0 or more or NaN, g > 0 and
// tangent >= 0.
double divergence_pair(const double* a, const double* c, int32_t B, bool may_stop, double spatial, double g,
                       bool with_tangent, double tangent, double best, bool& stopped) {
    double sum = 0.0;
    int32_t b = 0;
    if (may_stop) {
        while (b + check_bands <= B) {
            for (int32_t e = b + check_bands; b < e; ++b) sum += std::log(a[b] / c[b]) * (a[b] - c[b]);
            const double spectral = with_tangent ? sum * tangent : sum;
            const double bound = spatial + g * spectral;
            if (bound > best) {
                stopped = true;
                return sum;
            }
        }
    }
    for (; b < B; ++b) sum += std::log(a[b] / c[b]) * (a[b] - c[b]);
    return sum;
}

}  // namespace

void offer_divergences(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s) {
    const int32_t B = in.B;
    const double g = in.spectral_factor;
    const double* c = in.seed_distribution + static_cast<int64_t>(s.k) * B;
    const bool seed_ok = g > 0.0 && in.seed_nonnegative[s.k] != 0;
    for (int32_t i = s.lo; i < s.hi; ++i) {
        const int64_t p = segment.first_pixel + i;
        const double spatial = spatial_term(in, segment.x + i, s.dy, s.sx);
        bool stopped = false;
        const double d = divergence_pair(segment.distribution + static_cast<int64_t>(i) * B, c, B,
                                         seed_ok && in.pixel_nonnegative[p] != 0, spatial, g, false, 0.0,
                                         in.best_distance[p], stopped);
        if (!stopped) offer(in, p, s.k, spatial, d);
    }
}

void lane_angles(double* values, int32_t lo, int32_t hi) {
    for (int32_t i = lo; i < hi; ++i) values[i] = std::acos(values[i]);
}

void offer_divergence_tangents(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s,
                               const double* dots) {
    const int32_t B = in.B;
    const double g = in.spectral_factor;
    const double* c = in.seed_distribution + static_cast<int64_t>(s.k) * B;
    const bool seed_ok = g > 0.0 && in.seed_nonnegative[s.k] != 0;
    const double seed_norm = in.seed_norm[s.k];
    for (int32_t i = s.lo; i < s.hi; ++i) {
        const int64_t p = segment.first_pixel + i;
        const double cosine = dots[i] / (seed_norm * in.pixel_norm[p]);
        const double angle = std::acos(cosine);
        const double tangent = std::tan(angle);
        const double spatial = spatial_term(in, segment.x + i, s.dy, s.sx);
        bool stopped = false;
        const double divergence = divergence_pair(segment.distribution + static_cast<int64_t>(i) * B, c, B,
                                                  seed_ok && in.pixel_nonnegative[p] != 0 && tangent >= 0.0,
                                                  spatial, g, true, tangent, in.best_distance[p], stopped);
        if (!stopped) offer(in, p, s.k, spatial, divergence * tangent);
    }
}

bool reads_blocks(DistanceKind kind) {
    return kind == euclidean_kind || kind == angle_kind || kind == divergence_tangent_kind;
}

bool reads_distributions(DistanceKind kind) { return kind == divergence_kind || kind == divergence_tangent_kind; }
