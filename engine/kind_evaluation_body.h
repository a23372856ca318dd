// The evaluation of one seed against a row segment at one level, kind by
// kind, compiled in every level's unit (level_unit.h, inside the level's
// namespace; no include guard, on purpose). The divergences' pair loops are
// the same at every level and compiled once (kind_evaluation.cpp).

// Lane arrays of one segment (see lane_room); and the Euclidean seeds waiting
// to be summed together (see seed_group_sums). `grouped` is set to 0 by
// whoever starts a segment.
struct LaneScratch {
    double sums[lane_room];
    double spatial[lane_room];
    double limit[lane_room];
    double angle[lane_room];
    int32_t grouped;
    SeedLanes group[most_grouped_seeds];
    double group_spatial[most_grouped_seeds][lane_room];
    double group_limit[most_grouped_seeds][lane_room];
    double group_sums[most_grouped_seeds][lane_room];
};

// Euclidean seeds go in groups (see seed_group_sums) at the level whose
// vectors each hold a whole block, where the blocks of one seed alone leave
// the vector units idle. Offers commute, and a limit set against a best that
// has since dropped still only stops pairs that cannot claim, so the grouping
// changes no result.
constexpr bool groups_euclidean_seeds = unit_level == simd_avx512;

// Whether the Euclidean sums may stop at their limits: the limits need a
// finite spectral factor above 0.
inline bool squares_may_stop(const AssignmentInput& in) {
    return in.spectral_factor > 0.0 && in.spectral_factor < infinity;
}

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
    seed_group_sums(run, segment.ahead);
    for (int32_t s = 0; s < lanes.grouped; ++s) {
        offer_lanes<true>(in, segment.first_pixel, lanes.group[s], lanes.group_spatial[s], lanes.group_sums[s]);
    }
    lanes.grouped = 0;
}

void evaluate_euclidean(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    const bool may_stop = squares_may_stop(in);
    if (groups_euclidean_seeds) {
        const int32_t slot = lanes.grouped;
        prepare_lanes(in, segment.first_pixel, segment.x, s, may_stop, lanes.group_spatial[slot],
                      lanes.group_limit[slot]);
        lanes.group[slot] = s;
        if (++lanes.grouped == most_grouped_seeds) sum_seed_group(in, segment, lanes);
        return;
    }
    prepare_lanes(in, segment.first_pixel, segment.x, s, may_stop, lanes.spatial, lanes.limit);
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, may_stop ? lanes.limit : nullptr};
    segment_sums<true>(run, segment.ahead);
    offer_lanes<true>(in, segment.first_pixel, s, lanes.spatial, lanes.sums);
}

void evaluate_angle(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, nullptr};
    segment_sums<false>(run, segment.ahead);
    prepare_lanes(in, segment.first_pixel, segment.x, s, false, lanes.spatial, lanes.limit);
    lane_cosines(in, segment.first_pixel, s, in.seed_norm[s.k], lanes.sums, lanes.angle);
    lane_angles(lanes.angle, s.lo, s.hi);
    offer_lanes<false>(in, segment.first_pixel, s, lanes.spatial, lanes.angle);
}

void evaluate_divergence_tangent(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s,
                                 LaneScratch& lanes) {
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, nullptr};
    segment_sums<false>(run, segment.ahead);
    offer_divergence_tangents(in, segment, s, lanes.sums);
}

// Lets seed s offer its distances to its lanes of the segment (see offer).
// A level that sums Euclidean seeds in groups may leave the offers of s for
// finish_segment_seeds.
void evaluate_seed(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    switch (in.kind) {
        case euclidean_kind: evaluate_euclidean(in, segment, s, lanes); break;
        case angle_kind: evaluate_angle(in, segment, s, lanes); break;
        case divergence_kind: offer_divergences(in, segment, s); break;
        case divergence_tangent_kind: evaluate_divergence_tangent(in, segment, s, lanes); break;
        default:
            // Not a kind: no distance, so no claim.
            break;
    }
}

// The offers evaluate_seed left waiting; call once a segment's seeds are done.
void finish_segment_seeds(const AssignmentInput& in, RowSegment& segment, LaneScratch& lanes) {
    if (lanes.grouped > 0) sum_seed_group(in, segment, lanes);
}
