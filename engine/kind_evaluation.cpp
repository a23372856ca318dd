#include "kind_evaluation.h"

#include <cmath>
#include <limits>

// A divergence whose terms are all 0 or more only grows as bands are added, so
// once the combined distance formed from the partial sum is not below the
// pixel's best so far, the full one is not either and cannot claim the pixel:
// the remaining bands are skipped. Rounding is monotone, so this holds for the
// doubles as well. The same holds for the Euclidean sums of squares (see
// stop_limit).

namespace {

// Bands summed between two checks of the partial divergence.
constexpr int32_t check_bands = 16;

// Euclidean seeds go in groups (see seed_group_sums) at the level whose
// vectors each hold a whole block, where the blocks of one seed alone leave
// the vector units idle. Offers commute, and a limit set against a best that
// has since dropped still only stops pairs that cannot claim, so the grouping
// changes no result.
constexpr bool groups_euclidean_seeds(SimdLevel level) { return level == simd_avx512; }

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

// Whether the Euclidean sums may stop at their limits: the limits need a
// finite spectral factor above 0.
bool squares_may_stop(const AssignmentInput& in) {
    return in.spectral_factor > 0.0 && in.spectral_factor < std::numeric_limits<double>::infinity();
}

template <SimdLevel level>
void sum_seed_group(const AssignmentInput& in, RowSegment& segment, LaneScratch& lanes) {
    const bool may_stop = squares_may_stop(in);
    SeedGroupRun run;
    run.raw = segment.raw;
    run.B = in.B;
    run.count = lanes.grouped;
    for (int32_t s = 0; s < lanes.grouped; ++s) {
        run.seed[s] = lanes.group[s].seed;
        run.lo[s] = lanes.group[s].lo;
        run.hi[s] = lanes.group[s].hi;
        run.sums[s] = lanes.group_sums[s];
        run.limit[s] = may_stop ? lanes.group_limit[s] : nullptr;
    }
    seed_group_sums<level>(run, segment.ahead);
    for (int32_t s = 0; s < lanes.grouped; ++s) {
        offer_lanes<level, true>(in, segment.first_pixel, lanes.group[s], lanes.group_spatial[s],
                                 lanes.group_sums[s]);
    }
    lanes.grouped = 0;
}

template <SimdLevel level>
void evaluate_euclidean(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    const bool may_stop = squares_may_stop(in);
    if constexpr (groups_euclidean_seeds(level)) {
        const int32_t slot = lanes.grouped;
        prepare_lanes<level>(in, segment.first_pixel, segment.x, s, may_stop, lanes.group_spatial[slot],
                             lanes.group_limit[slot]);
        lanes.group[slot] = s;
        if (++lanes.grouped == most_grouped_seeds) sum_seed_group<level>(in, segment, lanes);
        return;
    }
    prepare_lanes<level>(in, segment.first_pixel, segment.x, s, may_stop, lanes.spatial, lanes.limit);
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, may_stop ? lanes.limit : nullptr};
    segment_sums<level, true>(run, segment.ahead);
    offer_lanes<level, true>(in, segment.first_pixel, s, lanes.spatial, lanes.sums);
}

template <SimdLevel level>
void evaluate_angle(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, nullptr};
    segment_sums<level, false>(run, segment.ahead);
    prepare_lanes<level>(in, segment.first_pixel, segment.x, s, false, lanes.spatial, lanes.limit);
    lane_cosines<level>(in, segment.first_pixel, s, in.seed_norm[s.k], lanes.sums, lanes.angle);
    for (int32_t i = s.lo; i < s.hi; ++i) lanes.angle[i] = std::acos(lanes.angle[i]);
    offer_lanes<level, false>(in, segment.first_pixel, s, lanes.spatial, lanes.angle);
}

void evaluate_divergence(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s) {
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

template <SimdLevel level>
void evaluate_divergence_tangent(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s,
                                 LaneScratch& lanes) {
    const int32_t B = in.B;
    const double g = in.spectral_factor;
    const double* c = in.seed_distribution + static_cast<int64_t>(s.k) * B;
    const bool seed_ok = g > 0.0 && in.seed_nonnegative[s.k] != 0;
    const double seed_norm = in.seed_norm[s.k];
    const SegmentRun run = {segment.raw, B, s.seed, s.lo, s.hi, lanes.sums, nullptr};
    segment_sums<level, false>(run, segment.ahead);
    for (int32_t i = s.lo; i < s.hi; ++i) {
        const int64_t p = segment.first_pixel + i;
        const double cosine = lanes.sums[i] / (seed_norm * in.pixel_norm[p]);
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

}  // namespace

bool reads_blocks(DistanceKind kind) {
    return kind == euclidean_kind || kind == angle_kind || kind == divergence_tangent_kind;
}

bool reads_distributions(DistanceKind kind) { return kind == divergence_kind || kind == divergence_tangent_kind; }

template <SimdLevel level>
void evaluate_seed(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    switch (in.kind) {
        case euclidean_kind: evaluate_euclidean<level>(in, segment, s, lanes); break;
        case angle_kind: evaluate_angle<level>(in, segment, s, lanes); break;
        case divergence_kind: evaluate_divergence(in, segment, s); break;
        case divergence_tangent_kind: evaluate_divergence_tangent<level>(in, segment, s, lanes); break;
        default:
            // Not a kind: no distance, so no claim.
            break;
    }
}

template <SimdLevel level>
void finish_segment_seeds(const AssignmentInput& in, RowSegment& segment, LaneScratch& lanes) {
    if (lanes.grouped > 0) sum_seed_group<level>(in, segment, lanes);
}

#define TAVLIN_INSTANTIATE_EVALUATION(level)                                                                      \
    template void evaluate_seed<level>(const AssignmentInput&, RowSegment&, const SeedLanes&, LaneScratch&);      \
    template void finish_segment_seeds<level>(const AssignmentInput&, RowSegment&, LaneScratch&);
TAVLIN_INSTANTIATE_EVALUATION(simd_portable)
#ifdef TAVLIN_HAVE_SSE2
TAVLIN_INSTANTIATE_EVALUATION(simd_sse2)
#endif
#ifdef TAVLIN_HAVE_AVX2
TAVLIN_INSTANTIATE_EVALUATION(simd_avx2)
TAVLIN_INSTANTIATE_EVALUATION(simd_avx512)
#endif
