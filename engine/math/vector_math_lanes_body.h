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

inline Vector::type divergence_term(Vector::type a, Vector::type c) {
    return Vector::mul(vector_log<Vector>(Vector::div(a, c)), Vector::sub(a, c));
}

// The divergence terms terms[b] = log(a[b] / c[b]) * (a[b] - c[b]) of bands
// b < count, each formed by exactly these operations (the quotient, its log,
// the difference, the product), a vector of bands at a time. Summing them is
// left to the caller, in band order.
void divergence_terms(const double* a, const double* c, int32_t count, double* terms) {
    constexpr int W = Vector::width;
    int32_t b = 0;
    for (; b + W <= count; b += W) Vector::store(terms + b, divergence_term(Vector::load(a + b), Vector::load(c + b)));
    if (b == count) return;
    double pa[W], pc[W], pt[W];
    for (int j = 0; j < W; ++j) {
        pa[j] = b + j < count ? a[b + j] : 1.0;
        pc[j] = b + j < count ? c[b + j] : 1.0;
    }
    Vector::store(pt, divergence_term(Vector::load(pa), Vector::load(pc)));
    for (int j = 0; b + j < count; ++j) terms[b + j] = pt[j];
}
