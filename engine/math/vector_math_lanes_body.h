// The array forms of the engine's log, acos and tan and of the divergence
// terms at one level, compiled in every level's unit (level_unit.h, inside
// the level's namespace, after vector_math_body.h; no include guard, on
// purpose).

template <MathFunction f>
inline Vector::type apply_math(Vector::type x) {
    if (f == math_log) return vector_log<Vector>(x);
    if (f == math_acos) return vector_acos<Vector>(x);
    return vector_tan<Vector>(x);
}

// Whole vectors, then the last few lanes through a vector padded with 1.
template <MathFunction f>
void math_lanes_of(const double* x, double* y, int64_t n) {
    constexpr int W = Vector::width;
    int64_t i = 0;
    for (; i + W <= n; i += W) Vector::store(y + i, apply_math<f>(Vector::load(x + i)));
    if (i == n) return;
    double in[W], out[W];
    for (int j = 0; j < W; ++j) in[j] = i + j < n ? x[i + j] : 1.0;
    Vector::store(out, apply_math<f>(Vector::load(in)));
    for (int j = 0; i + j < n; ++j) y[i + j] = out[j];
}

// y[i] = f(x[i]) for i < n. x and y may be the same array.
void math_lanes(MathFunction f, const double* x, double* y, int64_t n) {
    switch (f) {
        case math_log: math_lanes_of<math_log>(x, y, n); break;
        case math_acos: math_lanes_of<math_acos>(x, y, n); break;
        default: math_lanes_of<math_tan>(x, y, n); break;
    }
}

// n vectors of the level taken as one vector of n times its width, every
// operation that of each vector in turn: the lanes go through the same
// operations as one vector's, but the n chains are independent, so the long
// latencies of the log (its quotients above all) overlap instead of each
// vector waiting for the one before.
template <int n>
struct VectorGroup {
    struct type {
        Vector::type v[n];
    };
    struct mask {
        Vector::mask m[n];
    };
    static constexpr int width = n * Vector::width;
    static_assert(width <= 32, "a lane a bit of bits()");
    static type of(Vector::type x) {
        type r;
        for (int i = 0; i < n; ++i) r.v[i] = x;
        return r;
    }
    static type zero() { return of(Vector::zero()); }
    static type broadcast(double x) { return of(Vector::broadcast(x)); }
    static type from_bits(uint64_t u) { return of(Vector::from_bits(u)); }
#define TAVLIN_GROUP_BINARY(name)                                  \
    static type name(type a, type b) {                             \
        type r;                                                    \
        for (int i = 0; i < n; ++i) r.v[i] = Vector::name(a.v[i], b.v[i]); \
        return r;                                                  \
    }
    TAVLIN_GROUP_BINARY(add)
    TAVLIN_GROUP_BINARY(sub)
    TAVLIN_GROUP_BINARY(mul)
    TAVLIN_GROUP_BINARY(div)
    TAVLIN_GROUP_BINARY(bits_and)
    TAVLIN_GROUP_BINARY(bits_or)
    TAVLIN_GROUP_BINARY(bits_xor)
    TAVLIN_GROUP_BINARY(bits_add)
#undef TAVLIN_GROUP_BINARY
#define TAVLIN_GROUP_COMPARE(name)                                 \
    static mask name(type a, type b) {                             \
        mask r;                                                    \
        for (int i = 0; i < n; ++i) r.m[i] = Vector::name(a.v[i], b.v[i]); \
        return r;                                                  \
    }
    TAVLIN_GROUP_COMPARE(less)
    TAVLIN_GROUP_COMPARE(less_equal)
    TAVLIN_GROUP_COMPARE(equal)
#undef TAVLIN_GROUP_COMPARE
    template <int shift>
    static type bits_shift_right(type a) {
        type r;
        for (int i = 0; i < n; ++i) r.v[i] = Vector::template bits_shift_right<shift>(a.v[i]);
        return r;
    }
    static mask is_nan(type a) {
        mask r;
        for (int i = 0; i < n; ++i) r.m[i] = Vector::is_nan(a.v[i]);
        return r;
    }
    static mask both(mask a, mask b) {
        mask r;
        for (int i = 0; i < n; ++i) r.m[i] = Vector::both(a.m[i], b.m[i]);
        return r;
    }
    static unsigned bits(mask m) {
        unsigned r = 0;
        for (int i = 0; i < n; ++i) r |= Vector::bits(m.m[i]) << (i * Vector::width);
        return r;
    }
    static type select(mask m, type a, type b) {
        type r;
        for (int i = 0; i < n; ++i) r.v[i] = Vector::select(m.m[i], a.v[i], b.v[i]);
        return r;
    }
};

template <class V>
inline typename V::type divergence_term(typename V::type a, typename V::type c) {
    return V::mul(vector_log<V>(V::div(a, c)), V::sub(a, c));
}

// Vectors whose divergence terms run together (four at every width: enough
// to cover the log's latencies, few enough to stay in registers).
constexpr int grouped_term_vectors = 4;

// The divergence terms of bands lo <= b < count of one distribution a, the
// last few through a vector padded with 1.
inline void divergence_terms_tail(const double* a, const double* c, int32_t lo, int32_t count, double* terms) {
    constexpr int W = Vector::width;
    int32_t b = lo;
    for (; b + W <= count; b += W) {
        Vector::store(terms + b, divergence_term<Vector>(Vector::load(a + b), Vector::load(c + b)));
    }
    if (b == count) return;
    double pa[W], pc[W], pt[W];
    for (int j = 0; j < W; ++j) {
        pa[j] = b + j < count ? a[b + j] : 1.0;
        pc[j] = b + j < count ? c[b + j] : 1.0;
    }
    Vector::store(pt, divergence_term<Vector>(Vector::load(pa), Vector::load(pc)));
    for (int j = 0; b + j < count; ++j) terms[b + j] = pt[j];
}

// The divergence terms terms[q][b] = log(a[q][b] / c[b]) * (a[q][b] - c[b])
// of bands b < count of the distributions a[0 .. n - 1] against one c, each
// formed by exactly these operations (the quotient, its log, the difference,
// the product) whichever vectors run together: the whole vectors of all the
// distributions grouped_term_vectors at a time, then the rest a vector at a
// time. Summing them is left to the caller, in band order.
TAVLIN_FLATTEN void divergence_terms_of(const double* const* a, int32_t n, const double* c, int32_t count,
                                        double* const* terms) {
    constexpr int W = Vector::width;
    constexpr int G = grouped_term_vectors;
    typedef VectorGroup<G> Group;
    const int32_t per = count / W;
    const int32_t total = n * per;
    int32_t v = 0;
    for (; v + G <= total; v += G) {
        Group::type ga, gc;
        int32_t q[G], b[G];
        for (int i = 0; i < G; ++i) {
            q[i] = (v + i) / per;
            b[i] = (v + i - q[i] * per) * W;
            ga.v[i] = Vector::load(a[q[i]] + b[i]);
            gc.v[i] = Vector::load(c + b[i]);
        }
        const Group::type gt = divergence_term<Group>(ga, gc);
        for (int i = 0; i < G; ++i) Vector::store(terms[q[i]] + b[i], gt.v[i]);
    }
    for (; v < total; ++v) {
        const int32_t q = v / per, b = (v - q * per) * W;
        Vector::store(terms[q] + b, divergence_term<Vector>(Vector::load(a[q] + b), Vector::load(c + b)));
    }
    if (per * W == count) return;
    for (int32_t q = 0; q < n; ++q) divergence_terms_tail(a[q], c, per * W, count, terms[q]);
}

// divergence_terms_of for one distribution.
void divergence_terms(const double* a, const double* c, int32_t count, double* terms) {
    divergence_terms_of(&a, 1, c, count, &terms);
}
