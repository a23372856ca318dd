// The lane kernels of one level, compiled in every level's unit (level_unit.h,
// inside the level's namespace; no include guard, on purpose). The AVX-512
// level does eight lanes at a time; every other level lane by lane, with the
// same operations on each lane's doubles.

#if TAVLIN_UNIT_LEVEL == 3
constexpr int32_t L = block_lanes;

// The correctly rounded square root of every lane (the zero-masked form, whose
// header does not draw an uninitialised-value warning).
inline __m512d sqrt_all(__m512d x) { return _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xff), x); }

// The lanes lo .. hi - 1 of the L-lane block at lane i0 that lie in a window.
inline __mmask8 window_lanes(int32_t i0, int32_t lo, int32_t hi) {
    const int32_t below = lo - i0 < 0 ? 0 : (lo - i0 > L ? L : lo - i0);
    const int32_t above = hi - i0 < 0 ? 0 : (hi - i0 > L ? L : hi - i0);
    return static_cast<__mmask8>(((1u << above) - 1u) & ~((1u << below) - 1u));
}

// Every lane takes the operations of spatial_term on its own doubles, and a
// guess like stop_limit's (the quotient taken as a product with 1 / g, which
// is as good for a guess) that is checked the same way; a lane whose guess
// fails goes through stop_limit itself.
void prepare_lanes(const AssignmentInput& in, int64_t first_pixel, int32_t segment_x, const SeedLanes& s,
                   bool may_stop, double* lane_spatial, double* lane_limit) {
    const double g = in.spectral_factor;
    const __m512d lane_offset = _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0);
    const __m512d seed_column = _mm512_set1_pd(s.sx);
    const __m512d dy_squared = _mm512_set1_pd(s.dy * s.dy);
    const __m512d spatial_factor = _mm512_set1_pd(in.spatial_factor);
    const __m512d factor = _mm512_set1_pd(g);
    const __m512d inverse_factor = _mm512_set1_pd(1.0 / g);
    const __m512d margin = _mm512_set1_pd(limit_margin);
    const __m512d zero = _mm512_setzero_pd();
    for (int32_t i0 = s.lo / L * L; i0 < s.hi; i0 += L) {
        const __mmask8 inside = window_lanes(i0, s.lo, s.hi);
        const __m512d x = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(segment_x + i0)), lane_offset);
        const __m512d dx = _mm512_sub_pd(x, seed_column);
        const __m512d r = sqrt_all(_mm512_add_pd(_mm512_mul_pd(dx, dx), dy_squared));
        const __m512d spatial = _mm512_maskz_mov_pd(inside, _mm512_mul_pd(r, spatial_factor));
        _mm512_storeu_pd(lane_spatial + i0, spatial);
        if (!may_stop) continue;
        const __m512d best = _mm512_maskz_loadu_pd(inside, in.best_distance + first_pixel + i0);
        const __m512d quotient = _mm512_mul_pd(_mm512_sub_pd(best, spatial), inverse_factor);
        const __m512d guess = _mm512_maskz_mul_pd(_mm512_cmp_pd_mask(quotient, zero, _CMP_GT_OQ),
                                                  _mm512_mul_pd(quotient, quotient), margin);
        const __m512d bound = _mm512_add_pd(spatial, _mm512_mul_pd(factor, sqrt_all(guess)));
        const __mmask8 good = _mm512_mask_cmp_pd_mask(inside, bound, best, _CMP_GT_OQ);
        _mm512_storeu_pd(lane_limit + i0, _mm512_mask_mov_pd(_mm512_set1_pd(-infinity), good, guess));
        const unsigned retry = static_cast<unsigned>(inside) & ~static_cast<unsigned>(good);
        for (int32_t j = 0; j < L; ++j) {
            if ((retry >> j) & 1u) {
                lane_limit[i0 + j] = stop_limit(lane_spatial[i0 + j], in.best_distance[first_pixel + i0 + j], g);
            }
        }
    }
}

template <bool squares>
void offer_lanes(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, const double* lane_spatial,
                 const double* values) {
    const __m512d factor = _mm512_set1_pd(in.spectral_factor);
    const __m512d largest = _mm512_set1_pd(DBL_MAX);
    const __m512i seed = _mm512_set1_epi32(s.k);
    for (int32_t i0 = s.lo / L * L; i0 < s.hi; i0 += L) {
        const __mmask8 inside = window_lanes(i0, s.lo, s.hi);
        double* best_at = in.best_distance + first_pixel + i0;
        int32_t* label_at = in.labels + first_pixel + i0;
        const __m512d value = _mm512_loadu_pd(values + i0);
        const __m512d d = squares ? sqrt_all(value) : value;
        const __m512d combined = _mm512_add_pd(_mm512_loadu_pd(lane_spatial + i0), _mm512_mul_pd(factor, d));
        const __m512d best = _mm512_maskz_loadu_pd(inside, best_at);
        const __m512i label = _mm512_maskz_loadu_epi32(inside, label_at);
        const __mmask8 lower_index = static_cast<__mmask8>(_mm512_mask_cmplt_epi32_mask(inside, seed, label));
        const __mmask8 above = _mm512_mask_cmp_pd_mask(inside, best, combined, _CMP_GT_OQ);
        const __mmask8 tie = _mm512_mask_cmp_pd_mask(lower_index, best, combined, _CMP_EQ_OQ) &
                             _mm512_cmp_pd_mask(best, largest, _CMP_LT_OQ);
        const __mmask8 claim = above | tie;
        _mm512_mask_storeu_pd(best_at, claim, combined);
        _mm512_mask_storeu_epi32(label_at, claim, seed);
    }
}

// Each lane by the operations of the scalar form.
void lane_cosines(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, double seed_norm,
                  const double* sums, double* cosines) {
    const __m512d norm = _mm512_set1_pd(seed_norm);
    for (int32_t i0 = s.lo / L * L; i0 < s.hi; i0 += L) {
        const __mmask8 inside = window_lanes(i0, s.lo, s.hi);
        const __m512d pixel_norm = _mm512_maskz_loadu_pd(inside, in.pixel_norm + first_pixel + i0);
        _mm512_storeu_pd(cosines + i0, _mm512_div_pd(_mm512_loadu_pd(sums + i0), _mm512_mul_pd(norm, pixel_norm)));
    }
}

#else
// The lane set-up of a seed for the blocks of its lanes: lane_spatial[i] the
// spatial term and, with may_stop, lane_limit[i] the Euclidean stop limit of
// lane i; the lanes of the touched blocks outside lo .. hi - 1 get a spatial
// term of 0 and a limit of -inf, so they never keep a block going.
void prepare_lanes(const AssignmentInput& in, int64_t first_pixel, int32_t segment_x, const SeedLanes& s,
                   bool may_stop, double* lane_spatial, double* lane_limit) {
    const int32_t block_lo = s.lo / block_lanes * block_lanes;
    const int32_t block_hi = (s.hi + block_lanes - 1) / block_lanes * block_lanes;
    for (int32_t i = block_lo; i < block_hi; ++i) {
        const bool inside = i >= s.lo && i < s.hi;
        lane_spatial[i] = inside ? spatial_term(in, segment_x + i, s.dy, s.sx) : 0.0;
        if (may_stop) {
            lane_limit[i] = inside ? stop_limit(lane_spatial[i], in.best_distance[first_pixel + i], in.spectral_factor)
                                   : -infinity;
        }
    }
}

// offer for lanes lo .. hi - 1, the spectral distance of lane i being
// sqrt(values[i]) with squares (the Euclidean sums), else values[i]. Each
// lane is its own pixel, so the lanes' offers are independent.
template <bool squares>
void offer_lanes(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, const double* lane_spatial,
                 const double* values) {
    for (int32_t i = s.lo; i < s.hi; ++i) {
        offer(in, first_pixel + i, s.k, lane_spatial[i], squares ? square_root(values[i]) : values[i]);
    }
}

// The cosines sums[i] / (seed_norm * pixel_norm) of lanes lo .. hi - 1 from
// their dot products.
void lane_cosines(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, double seed_norm,
                  const double* sums, double* cosines) {
    for (int32_t i = s.lo; i < s.hi; ++i) cosines[i] = sums[i] / (seed_norm * in.pixel_norm[first_pixel + i]);
}
#endif
