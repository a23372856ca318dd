// The array forms of vector_math.h for one vector level: vector_math.cpp
// includes this file once per level it compiles, with TAVLIN_KERNEL_LEVEL,
// TAVLIN_KERNEL_VECTOR, TAVLIN_KERNEL_TARGET and TAVLIN_KERNEL_NAMESPACE as
// for block_kernel_body.h. No include guard, on purpose.

namespace TAVLIN_KERNEL_NAMESPACE {

#define TAVLIN_MATH_TARGET TAVLIN_KERNEL_TARGET
#include "vector_math_body.h"
#undef TAVLIN_MATH_TARGET

typedef TAVLIN_KERNEL_VECTOR Vector;
constexpr int W = Vector::width;

template <MathFunction f>
TAVLIN_KERNEL_TARGET inline Vector::type apply(Vector::type x) {
    if (f == math_log) return vector_log<Vector>(x);
    if (f == math_acos) return vector_acos<Vector>(x);
    return vector_tan<Vector>(x);
}

// Whole vectors, then the last few lanes through a vector padded with 1.
template <MathFunction f>
TAVLIN_KERNEL_TARGET void lanes(const double* x, double* y, int64_t n) {
    int64_t i = 0;
    for (; i + W <= n; i += W) Vector::store(y + i, apply<f>(Vector::load(x + i)));
    if (i == n) return;
    double in[W], out[W];
    for (int j = 0; j < W; ++j) in[j] = i + j < n ? x[i + j] : 1.0;
    Vector::store(out, apply<f>(Vector::load(in)));
    for (int j = 0; i + j < n; ++j) y[i + j] = out[j];
}

TAVLIN_KERNEL_TARGET inline Vector::type term(Vector::type a, Vector::type c) {
    return Vector::mul(vector_log<Vector>(Vector::div(a, c)), Vector::sub(a, c));
}

TAVLIN_KERNEL_TARGET void terms(const double* a, const double* c, int32_t count, double* out) {
    int32_t b = 0;
    for (; b + W <= count; b += W) Vector::store(out + b, term(Vector::load(a + b), Vector::load(c + b)));
    if (b == count) return;
    double pa[W], pc[W], pt[W];
    for (int j = 0; j < W; ++j) {
        pa[j] = b + j < count ? a[b + j] : 1.0;
        pc[j] = b + j < count ? c[b + j] : 1.0;
    }
    Vector::store(pt, term(Vector::load(pa), Vector::load(pc)));
    for (int j = 0; b + j < count; ++j) out[b + j] = pt[j];
}

}  // namespace TAVLIN_KERNEL_NAMESPACE

template <>
void math_lanes<TAVLIN_KERNEL_LEVEL>(MathFunction f, const double* x, double* y, int64_t n) {
    switch (f) {
        case math_log: TAVLIN_KERNEL_NAMESPACE::lanes<math_log>(x, y, n); break;
        case math_acos: TAVLIN_KERNEL_NAMESPACE::lanes<math_acos>(x, y, n); break;
        default: TAVLIN_KERNEL_NAMESPACE::lanes<math_tan>(x, y, n); break;
    }
}

template <>
void divergence_terms<TAVLIN_KERNEL_LEVEL>(const double* a, const double* c, int32_t count, double* terms) {
    TAVLIN_KERNEL_NAMESPACE::terms(a, c, count, terms);
}
