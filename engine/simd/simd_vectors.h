// The vector type of one level, with the few operations the kernels use,
// compiled in that level's unit (level_unit.h, inside the level's namespace;
// no include guard, on purpose): TAVLIN_UNIT_LEVEL picks the level. The
// kernels are written once against `Vector` (block_kernel_body.h,
// lane_kernel_body.h). Every operation works lane by lane with the correctly
// rounded IEEE operation, so all levels give the same doubles:
//   type, width        the vector of width doubles
//   zero, broadcast, load, store, lane_offsets (0, 1, .., width - 1)
//   add, sub, mul, div, sqrt
//   mask               one truth value per lane, from the ordered
//                      comparisons greater, equal and less (false where a
//                      lane is NaN); both, bits (lane j at bit j), select
//                      (m ? a : b, lane by lane)
//   load_where         the lanes of m from p, 0 in the others, which are
//                      never read (they may lie past an array's end)
//   store_where, store_label_where
//                      a (or the label k) into the lanes of m at p; the
//                      others are neither read nor written
//   none_below         no lane of a below its lane of limit (NaN is not below)

#if TAVLIN_UNIT_LEVEL == 0
// Plain C++, two lanes: what a build without vector intrinsics runs (and what
// the compiler may map onto whatever vectors the target has).
struct Vector {
    struct type {
        double lane[2];
    };
    static constexpr int width = 2;
    static type zero() { return {{0.0, 0.0}}; }
    static type broadcast(double x) { return {{x, x}}; }
    static type load(const double* p) { return {{p[0], p[1]}}; }
    static void store(double* p, type a) {
        p[0] = a.lane[0];
        p[1] = a.lane[1];
    }
    static type add(type a, type b) { return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}}; }
    static type sub(type a, type b) { return {{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1]}}; }
    static type mul(type a, type b) { return {{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}}; }
    static type div(type a, type b) { return {{a.lane[0] / b.lane[0], a.lane[1] / b.lane[1]}}; }
    static type sqrt(type a) { return {{TAVLIN_SQRT(a.lane[0]), TAVLIN_SQRT(a.lane[1])}}; }
    static type lane_offsets() { return {{0.0, 1.0}}; }
    struct mask {
        bool lane[2];
    };
    static mask greater(type a, type b) { return {{a.lane[0] > b.lane[0], a.lane[1] > b.lane[1]}}; }
    static mask equal(type a, type b) { return {{a.lane[0] == b.lane[0], a.lane[1] == b.lane[1]}}; }
    static mask less(type a, type b) { return {{a.lane[0] < b.lane[0], a.lane[1] < b.lane[1]}}; }
    static mask both(mask a, mask b) { return {{a.lane[0] && b.lane[0], a.lane[1] && b.lane[1]}}; }
    static unsigned bits(mask m) { return (m.lane[0] ? 1u : 0u) | (m.lane[1] ? 2u : 0u); }
    static type select(mask m, type a, type b) {
        return {{m.lane[0] ? a.lane[0] : b.lane[0], m.lane[1] ? a.lane[1] : b.lane[1]}};
    }
    static type load_where(mask m, const double* p) { return {{m.lane[0] ? p[0] : 0.0, m.lane[1] ? p[1] : 0.0}}; }
    static void store_where(mask m, double* p, type a) {
        if (m.lane[0]) p[0] = a.lane[0];
        if (m.lane[1]) p[1] = a.lane[1];
    }
    static void store_label_where(mask m, int32_t* p, int32_t k) {
        if (m.lane[0]) p[0] = k;
        if (m.lane[1]) p[1] = k;
    }
    static bool none_below(type a, const double* limit) { return !(a.lane[0] < limit[0]) && !(a.lane[1] < limit[1]); }
    // For the functions of vector_math_body.h: bit operations on the lanes'
    // patterns (and, or, xor; 64-bit integer add; logical shift right) and
    // two more ordered comparisons (false where either side is NaN).
    static uint64_t bits_of(double x) {
        uint64_t u;
        TAVLIN_BIT_COPY(&u, &x, sizeof u);
        return u;
    }
    static double of_bits(uint64_t u) {
        double x;
        TAVLIN_BIT_COPY(&x, &u, sizeof x);
        return x;
    }
    static type from_bits(uint64_t u) { return broadcast(of_bits(u)); }
    static type bits_and(type a, type b) {
        return {{of_bits(bits_of(a.lane[0]) & bits_of(b.lane[0])), of_bits(bits_of(a.lane[1]) & bits_of(b.lane[1]))}};
    }
    static type bits_or(type a, type b) {
        return {{of_bits(bits_of(a.lane[0]) | bits_of(b.lane[0])), of_bits(bits_of(a.lane[1]) | bits_of(b.lane[1]))}};
    }
    static type bits_xor(type a, type b) {
        return {{of_bits(bits_of(a.lane[0]) ^ bits_of(b.lane[0])), of_bits(bits_of(a.lane[1]) ^ bits_of(b.lane[1]))}};
    }
    static type bits_add(type a, type b) {
        return {{of_bits(bits_of(a.lane[0]) + bits_of(b.lane[0])), of_bits(bits_of(a.lane[1]) + bits_of(b.lane[1]))}};
    }
    template <int n>
    static type bits_shift_right(type a) {
        return {{of_bits(bits_of(a.lane[0]) >> n), of_bits(bits_of(a.lane[1]) >> n)}};
    }
    static mask less_equal(type a, type b) { return {{a.lane[0] <= b.lane[0], a.lane[1] <= b.lane[1]}}; }
    static mask is_nan(type a) { return {{a.lane[0] != a.lane[0], a.lane[1] != a.lane[1]}}; }
};

#elif TAVLIN_UNIT_LEVEL == 1
struct Vector {
    typedef __m128d type;
    static constexpr int width = 2;
    static type zero() { return _mm_setzero_pd(); }
    static type broadcast(double x) { return _mm_set1_pd(x); }
    static type load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, type a) { _mm_storeu_pd(p, a); }
    static type add(type a, type b) { return _mm_add_pd(a, b); }
    static type sub(type a, type b) { return _mm_sub_pd(a, b); }
    static type mul(type a, type b) { return _mm_mul_pd(a, b); }
    static type div(type a, type b) { return _mm_div_pd(a, b); }
    static type sqrt(type a) { return _mm_sqrt_pd(a); }
    static type lane_offsets() { return _mm_set_pd(1.0, 0.0); }
    typedef __m128d mask;
    static mask greater(type a, type b) { return _mm_cmpgt_pd(a, b); }
    static mask equal(type a, type b) { return _mm_cmpeq_pd(a, b); }
    static mask less(type a, type b) { return _mm_cmplt_pd(a, b); }
    static mask both(mask a, mask b) { return _mm_and_pd(a, b); }
    static unsigned bits(mask m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    static type select(mask m, type a, type b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static type load_where(mask m, const double* p) {
        const unsigned lanes = bits(m);
        return _mm_set_pd((lanes & 2u) != 0 ? p[1] : 0.0, (lanes & 1u) != 0 ? p[0] : 0.0);
    }
    static void store_where(mask m, double* p, type a) {
        const unsigned lanes = bits(m);
        if ((lanes & 1u) != 0) _mm_storel_pd(p, a);
        if ((lanes & 2u) != 0) _mm_storeh_pd(p + 1, a);
    }
    static void store_label_where(mask m, int32_t* p, int32_t k) {
        const unsigned lanes = bits(m);
        if ((lanes & 1u) != 0) p[0] = k;
        if ((lanes & 2u) != 0) p[1] = k;
    }
    static bool none_below(type a, const double* limit) {
        return _mm_movemask_pd(_mm_cmpnlt_pd(a, _mm_loadu_pd(limit))) == 3;
    }
    // For the functions of vector_math_body.h: bit operations on the lanes'
    // patterns (and, or, xor; 64-bit integer add; logical shift right) and
    // two more ordered comparisons (false where either side is NaN).
    static type from_bits(uint64_t u) { return _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(u))); }
    static type bits_and(type a, type b) { return _mm_and_pd(a, b); }
    static type bits_or(type a, type b) { return _mm_or_pd(a, b); }
    static type bits_xor(type a, type b) { return _mm_xor_pd(a, b); }
    static type bits_add(type a, type b) {
        return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a), _mm_castpd_si128(b)));
    }
    template <int n>
    static type bits_shift_right(type a) {
        return _mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(a), n));
    }
    static mask less_equal(type a, type b) { return _mm_cmple_pd(a, b); }
    static mask is_nan(type a) { return _mm_cmpunord_pd(a, a); }
};

#elif TAVLIN_UNIT_LEVEL == 2
struct Vector {
    typedef __m256d type;
    static constexpr int width = 4;
    static type zero() { return _mm256_setzero_pd(); }
    static type broadcast(double x) { return _mm256_set1_pd(x); }
    static type load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, type a) { _mm256_storeu_pd(p, a); }
    static type add(type a, type b) { return _mm256_add_pd(a, b); }
    static type sub(type a, type b) { return _mm256_sub_pd(a, b); }
    static type mul(type a, type b) { return _mm256_mul_pd(a, b); }
    static type div(type a, type b) { return _mm256_div_pd(a, b); }
    static type sqrt(type a) { return _mm256_sqrt_pd(a); }
    static type lane_offsets() { return _mm256_set_pd(3.0, 2.0, 1.0, 0.0); }
    typedef __m256d mask;
    static mask greater(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static mask equal(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static mask less(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static mask both(mask a, mask b) { return _mm256_and_pd(a, b); }
    static unsigned bits(mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    static type select(mask m, type a, type b) { return _mm256_blendv_pd(b, a, m); }
    static type load_where(mask m, const double* p) { return _mm256_maskload_pd(p, _mm256_castpd_si256(m)); }
    static void store_where(mask m, double* p, type a) { _mm256_maskstore_pd(p, _mm256_castpd_si256(m), a); }
    static void store_label_where(mask m, int32_t* p, int32_t k) {
        // The low halves of the four 64-bit lanes of m, as four 32-bit lanes.
        const __m256i halves = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
        _mm_maskstore_epi32(p, _mm256_castsi256_si128(halves), _mm_set1_epi32(k));
    }
    static bool none_below(type a, const double* limit) {
        return _mm256_movemask_pd(_mm256_cmp_pd(a, _mm256_loadu_pd(limit), _CMP_NLT_UQ)) == 15;
    }
    // For the functions of vector_math_body.h: bit operations on the lanes'
    // patterns (and, or, xor; 64-bit integer add; logical shift right) and
    // two more ordered comparisons (false where either side is NaN).
    static type from_bits(uint64_t u) { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(u))); }
    static type bits_and(type a, type b) { return _mm256_and_pd(a, b); }
    static type bits_or(type a, type b) { return _mm256_or_pd(a, b); }
    static type bits_xor(type a, type b) { return _mm256_xor_pd(a, b); }
    static type bits_add(type a, type b) {
        return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
    template <int n>
    static type bits_shift_right(type a) {
        return _mm256_castsi256_pd(_mm256_srli_epi64(_mm256_castpd_si256(a), n));
    }
    static mask less_equal(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static mask is_nan(type a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
};

#elif TAVLIN_UNIT_LEVEL == 3
struct Vector {
    typedef __m512d type;
    static constexpr int width = 8;
    static type zero() { return _mm512_setzero_pd(); }
    static type broadcast(double x) { return _mm512_set1_pd(x); }
    static type load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, type a) { _mm512_storeu_pd(p, a); }
    static type add(type a, type b) { return _mm512_add_pd(a, b); }
    static type sub(type a, type b) { return _mm512_sub_pd(a, b); }
    static type mul(type a, type b) { return _mm512_mul_pd(a, b); }
    static type div(type a, type b) { return _mm512_div_pd(a, b); }
    // The zero-masked form, whose header does not draw an
    // uninitialised-value warning.
    static type sqrt(type a) { return _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xff), a); }
    static type lane_offsets() { return _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0); }
    typedef __mmask8 mask;
    static mask greater(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static mask equal(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static mask less(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static mask both(mask a, mask b) { return static_cast<mask>(a & b); }
    static unsigned bits(mask m) { return static_cast<unsigned>(m); }
    static type select(mask m, type a, type b) { return _mm512_mask_blend_pd(m, b, a); }
    static type load_where(mask m, const double* p) { return _mm512_maskz_loadu_pd(m, p); }
    static void store_where(mask m, double* p, type a) { _mm512_mask_storeu_pd(p, m, a); }
    static void store_label_where(mask m, int32_t* p, int32_t k) {
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>(m), _mm512_set1_epi32(k));
    }
    static bool none_below(type a, const double* limit) {
        return _mm512_cmp_pd_mask(a, _mm512_loadu_pd(limit), _CMP_NLT_UQ) == 0xff;
    }
    // For the functions of vector_math_body.h: bit operations on the lanes'
    // patterns (and, or, xor; 64-bit integer add; logical shift right) and
    // two more ordered comparisons (false where either side is NaN).
    static type from_bits(uint64_t u) { return _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<int64_t>(u))); }
    static type bits_and(type a, type b) {
        return _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
    }
    static type bits_or(type a, type b) {
        return _mm512_castsi512_pd(_mm512_or_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
    }
    static type bits_xor(type a, type b) {
        return _mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
    }
    static type bits_add(type a, type b) {
        return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
    }
    template <int n>
    static type bits_shift_right(type a) {
        return _mm512_castsi512_pd(_mm512_maskz_srli_epi64(static_cast<__mmask8>(0xff), _mm512_castpd_si512(a), n));
    }
    static mask less_equal(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static mask is_nan(type a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
};
#endif
