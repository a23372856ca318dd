// The vector type of one level, with the few operations the kernels use,
// compiled in that level's unit (level_unit.h, inside the level's namespace;
// no include guard, on purpose): TAVLIN_UNIT_LEVEL picks the level. The
// kernels are written once against `Vector` (block_kernel_body.h). Every
// operation works lane by lane with the correctly rounded IEEE operation, so
// all levels give the same doubles.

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
    // True when no lane of a is below its lane of limit (NaN is not below).
    static bool none_below(type a, const double* limit) { return !(a.lane[0] < limit[0]) && !(a.lane[1] < limit[1]); }
    // For the functions of vector_math_body.h: division, square root, bit
    // operations on the lanes' patterns (and, or, xor; 64-bit integer add;
    // logical shift right), ordered comparisons into a mask (false where
    // either side is NaN) and the lane-wise choice select(m, a, b) = m ? a : b.
    struct mask {
        bool lane[2];
    };
    static type div(type a, type b) { return {{a.lane[0] / b.lane[0], a.lane[1] / b.lane[1]}}; }
    static type sqrt(type a) { return {{TAVLIN_SQRT(a.lane[0]), TAVLIN_SQRT(a.lane[1])}}; }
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
    static mask less(type a, type b) { return {{a.lane[0] < b.lane[0], a.lane[1] < b.lane[1]}}; }
    static mask less_equal(type a, type b) { return {{a.lane[0] <= b.lane[0], a.lane[1] <= b.lane[1]}}; }
    static mask equal(type a, type b) { return {{a.lane[0] == b.lane[0], a.lane[1] == b.lane[1]}}; }
    static mask is_nan(type a) { return {{a.lane[0] != a.lane[0], a.lane[1] != a.lane[1]}}; }
    static type select(mask m, type a, type b) {
        return {{m.lane[0] ? a.lane[0] : b.lane[0], m.lane[1] ? a.lane[1] : b.lane[1]}};
    }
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
    static bool none_below(type a, const double* limit) {
        return _mm_movemask_pd(_mm_cmpnlt_pd(a, _mm_loadu_pd(limit))) == 3;
    }
    // For the functions of vector_math_body.h: division, square root, bit
    // operations on the lanes' patterns (and, or, xor; 64-bit integer add;
    // logical shift right), ordered comparisons into a mask (false where
    // either side is NaN) and the lane-wise choice select(m, a, b) = m ? a : b.
    typedef __m128d mask;
    static type div(type a, type b) { return _mm_div_pd(a, b); }
    static type sqrt(type a) { return _mm_sqrt_pd(a); }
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
    static mask less(type a, type b) { return _mm_cmplt_pd(a, b); }
    static mask less_equal(type a, type b) { return _mm_cmple_pd(a, b); }
    static mask equal(type a, type b) { return _mm_cmpeq_pd(a, b); }
    static mask is_nan(type a) { return _mm_cmpunord_pd(a, a); }
    static type select(mask m, type a, type b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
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
    static bool none_below(type a, const double* limit) {
        return _mm256_movemask_pd(_mm256_cmp_pd(a, _mm256_loadu_pd(limit), _CMP_NLT_UQ)) == 15;
    }
    // For the functions of vector_math_body.h: division, square root, bit
    // operations on the lanes' patterns (and, or, xor; 64-bit integer add;
    // logical shift right), ordered comparisons into a mask (false where
    // either side is NaN) and the lane-wise choice select(m, a, b) = m ? a : b.
    typedef __m256d mask;
    static type div(type a, type b) { return _mm256_div_pd(a, b); }
    static type sqrt(type a) { return _mm256_sqrt_pd(a); }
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
    static mask less(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static mask less_equal(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static mask equal(type a, type b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static mask is_nan(type a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static type select(mask m, type a, type b) { return _mm256_blendv_pd(b, a, m); }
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
    static bool none_below(type a, const double* limit) {
        return _mm512_cmp_pd_mask(a, _mm512_loadu_pd(limit), _CMP_NLT_UQ) == 0xff;
    }
    // For the functions of vector_math_body.h: division, square root, bit
    // operations on the lanes' patterns (and, or, xor; 64-bit integer add;
    // logical shift right), ordered comparisons into a mask (false where
    // either side is NaN) and the lane-wise choice select(m, a, b) = m ? a : b.
    typedef __mmask8 mask;
    static type div(type a, type b) { return _mm512_div_pd(a, b); }
    // The zero-masked forms, whose headers draw no uninitialised-value warning.
    static type sqrt(type a) { return _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xff), a); }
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
    static mask less(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static mask less_equal(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static mask equal(type a, type b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static mask is_nan(type a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
    static type select(mask m, type a, type b) { return _mm512_mask_blend_pd(m, b, a); }
};
#endif
