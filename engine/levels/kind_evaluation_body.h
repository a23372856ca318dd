// The evaluation of one seed against a row segment at one level, kind by
// kind, compiled in every level's unit (level_unit.h, inside the level's
// namespace, after vector_math_lanes_body.h; no include guard, on purpose).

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

// The angle of each cosine in values[lo .. hi - 1], in place (the cosine
// clamped to [-1, 1] first, NaN kept); with tangents, the tangent of that
// angle. A vector of lanes at a time, the last few through a vector padded
// with 1.
template <bool tangents>
inline Vector::type angle_lanes(Vector::type cosine) {
    const Vector::type angle = vector_angle_of_cosine<Vector>(cosine);
    return tangents ? vector_tan<Vector>(angle) : angle;
}

template <bool tangents>
void lane_angles(double* values, int32_t lo, int32_t hi) {
    constexpr int W = Vector::width;
    int32_t i = lo;
    for (; i + W <= hi; i += W) Vector::store(values + i, angle_lanes<tangents>(Vector::load(values + i)));
    if (i == hi) return;
    double padded[W];
    for (int j = 0; j < W; ++j) padded[j] = i + j < hi ? values[i + j] : 1.0;
    Vector::store(padded, angle_lanes<tangents>(Vector::load(padded)));
    for (int j = 0; i + j < hi; ++j) values[i + j] = padded[j];
}

// Bands summed between two checks of the partial divergence.
constexpr int32_t check_bands = 16;

// A divergence whose terms are all 0 or more only grows as bands are added, so
// once the combined distance formed from the partial sum is not below the
// pixel's best so far, the full one is not either and cannot claim the pixel:
// the remaining bands are skipped. Rounding is monotone, so this holds for the
// doubles as well. The same holds for the Euclidean sums of squares (see
// stop_limit).

// Pairs whose divergence sums run side by side: each sum is still one running
// total in band order, but the additions of different pairs do not wait for
// one another.
constexpr int32_t pairs_together = 4;

// One (pixel, seed) pair of a divergence kind: its distribution a, whether it
// may stop early (every term 0 or more or NaN, g > 0, factor >= 0), its
// spatial term, the factor of its sum in the combined distance (the tangent,
// or 1), the pixel's best so far and its lane.
struct DivergencePair {
    const double* a;
    bool may_stop;
    double spatial, factor, best;
    int32_t lane;
};

// The divergence sums of log(a_b / c_b) * (a_b - c_b) of up to
// pairs_together pairs against one seed distribution c, the terms of the
// running pairs together (divergence_terms_of), each sum one running total
// in band order. A pair that may stop is checked every check_bands bands and stops
// (stopped[q] set, its sum left partial) once spatial + g * factor * sum
// (without the factor when with_factor is false) is above best.
void divergence_sums(const DivergencePair* pairs, int32_t count, const double* c, int32_t B, double g,
                     bool with_factor, double* sums, bool* stopped) {
    double terms[pairs_together][check_bands];
    bool running[pairs_together];
    double s[pairs_together];
    for (int32_t q = 0; q < pairs_together; ++q) {
        running[q] = q < count;
        s[q] = 0.0;
        stopped[q] = false;
        // Lanes without a pair add zeros.
        for (int32_t j = 0; j < check_bands; ++j) terms[q][j] = 0.0;
    }
    int32_t left = count;
    for (int32_t b = 0; b < B && left > 0; b += check_bands) {
        const int32_t n = B - b < check_bands ? B - b : check_bands;
        const double* rows[pairs_together];
        double* outs[pairs_together];
        int32_t m = 0;
        for (int32_t q = 0; q < pairs_together; ++q) {
            if (!running[q]) continue;
            rows[m] = pairs[q].a + b;
            outs[m++] = terms[q];
        }
        divergence_terms_of(rows, m, c + b, n, outs);
        for (int32_t j = 0; j < n; ++j) {
            s[0] += terms[0][j];
            s[1] += terms[1][j];
            s[2] += terms[2][j];
            s[3] += terms[3][j];
        }
        if (n < check_bands) break;
        for (int32_t q = 0; q < count; ++q) {
            if (!running[q] || !pairs[q].may_stop) continue;
            const double spectral = with_factor ? s[q] * pairs[q].factor : s[q];
            const double bound = pairs[q].spatial + g * spectral;
            if (bound > pairs[q].best) {
                stopped[q] = true;
                running[q] = false;
                --left;
                for (int32_t j = 0; j < check_bands; ++j) terms[q][j] = 0.0;
            }
        }
    }
    static_assert(pairs_together == 4, "the sums above are written out for four pairs");
    for (int32_t q = 0; q < count; ++q) sums[q] = s[q];
}

// The offers of seed s to its lanes of the segment, pairs_together pairs at a
// time; factors null: the divergence kind, else the divergence with tangent,
// factors[i] the tangent of lane i.
void offer_divergence_pairs(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s,
                            const double* factors) {
    const int32_t B = in.B;
    const double g = in.spectral_factor;
    const double* c = in.seed_distribution + static_cast<int64_t>(s.k) * B;
    const bool seed_ok = g > 0.0 && in.seed_nonnegative[s.k] != 0;
    const bool with_factor = factors != nullptr;
    for (int32_t i0 = s.lo; i0 < s.hi; i0 += pairs_together) {
        DivergencePair pairs[pairs_together];
        const int32_t count = s.hi - i0 < pairs_together ? s.hi - i0 : pairs_together;
        for (int32_t q = 0; q < count; ++q) {
            const int32_t i = i0 + q;
            const int64_t p = segment.first_pixel + i;
            DivergencePair& pair = pairs[q];
            pair.a = segment.distribution + static_cast<int64_t>(i) * B;
            pair.factor = with_factor ? factors[i] : 1.0;
            pair.may_stop = seed_ok && in.pixel_nonnegative[p] != 0 && (!with_factor || pair.factor >= 0.0);
            pair.spatial = spatial_term(in, segment.x + i, s.dy, s.sx);
            pair.best = in.best_distance[p];
            pair.lane = i;
        }
        double sums[pairs_together];
        bool stopped[pairs_together];
        divergence_sums(pairs, count, c, B, g, with_factor, sums, stopped);
        for (int32_t q = 0; q < count; ++q) {
            if (stopped[q]) continue;
            const double d = with_factor ? sums[q] * pairs[q].factor : sums[q];
            offer(in, segment.first_pixel + pairs[q].lane, s.k, pairs[q].spatial, d);
        }
    }
}

// The divergence kind's offers of seed s to its lanes of the segment.
void offer_divergences(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s) {
    offer_divergence_pairs(in, segment, s, nullptr);
}

// The divergence with tangent: the lanes' tangents (from the dot products
// with the seed in `dots`, in place), then the pairs.
void offer_divergence_tangents(const AssignmentInput& in, const RowSegment& segment, const SeedLanes& s,
                               double* dots) {
    lane_cosines(in, segment.first_pixel, s, in.seed_norm[s.k], dots, dots);
    lane_angles<true>(dots, s.lo, s.hi);
    offer_divergence_pairs(in, segment, s, dots);
}

void evaluate_angle(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, nullptr};
    segment_sums<false>(run, segment.ahead);
    prepare_lanes(in, segment.first_pixel, segment.x, s, false, lanes.spatial, lanes.limit);
    lane_cosines(in, segment.first_pixel, s, in.seed_norm[s.k], lanes.sums, lanes.angle);
    lane_angles<false>(lanes.angle, s.lo, s.hi);
    offer_lanes<false>(in, segment.first_pixel, s, lanes.spatial, lanes.angle);
}

void evaluate_divergence_tangent(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s,
                                 LaneScratch& lanes) {
    const SegmentRun run = {segment.raw, in.B, s.seed, s.lo, s.hi, lanes.sums, nullptr};
    segment_sums<false>(run, segment.ahead);
    offer_divergence_tangents(in, segment, s, lanes.sums);
}

// Lets seed s offer its distances of kind `kind` to its lanes of the segment
// (see offer). A level that sums Euclidean seeds in groups may leave the
// offers of s for finish_segment_seeds. The kind is chosen once per call
// (the level's row assigners, one per kind), not per seed.
template <DistanceKind kind>
void evaluate_seed(const AssignmentInput& in, RowSegment& segment, const SeedLanes& s, LaneScratch& lanes) {
    if constexpr (kind == euclidean_kind) {
        evaluate_euclidean(in, segment, s, lanes);
    } else if constexpr (kind == angle_kind) {
        evaluate_angle(in, segment, s, lanes);
    } else if constexpr (kind == divergence_kind) {
        offer_divergences(in, segment, s);
    } else if constexpr (kind == divergence_tangent_kind) {
        evaluate_divergence_tangent(in, segment, s, lanes);
    } else {
        static_assert(kind == euclidean_kind, "a kind of the table without an evaluation");
    }
}

// The offers evaluate_seed left waiting; call once a segment's seeds are done.
void finish_segment_seeds(const AssignmentInput& in, RowSegment& segment, LaneScratch& lanes) {
    if (lanes.grouped > 0) sum_seed_group(in, segment, lanes);
}
