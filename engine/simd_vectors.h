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
};
#endif
