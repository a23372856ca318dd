// The engine's log, acos and tan over arrays, a vector of the level at a
// time (vector_math_body.h). Every level gives the bits of the one-lane
// functions of tavlin_math.h, argument by argument.
#ifndef TAVLIN_ENGINE_VECTOR_MATH_H
#define TAVLIN_ENGINE_VECTOR_MATH_H

#include <cstdint>

#include "simd_level.h"
#include "simd_support.h"

enum MathFunction : int32_t { math_log = 0, math_acos = 1, math_tan = 2 };

// y[i] = f(x[i]) for i < n. x and y may be the same array.
template <SimdLevel level>
void math_lanes(MathFunction f, const double* x, double* y, int64_t n);

// The divergence terms terms[b] = log(a[b] / c[b]) * (a[b] - c[b]) of bands
// b < count, each formed by exactly these operations (the quotient, its log,
// the difference, the product). Summing them is left to the caller, in band
// order.
template <SimdLevel level>
void divergence_terms(const double* a, const double* c, int32_t count, double* terms);

#define TAVLIN_DECLARE_VECTOR_MATH(level)                                                       \
    template <>                                                                                 \
    void math_lanes<level>(MathFunction f, const double* x, double* y, int64_t n);              \
    template <>                                                                                 \
    void divergence_terms<level>(const double* a, const double* c, int32_t count, double* terms);
TAVLIN_DECLARE_VECTOR_MATH(simd_portable)
#ifdef TAVLIN_HAVE_SSE2
TAVLIN_DECLARE_VECTOR_MATH(simd_sse2)
#endif
#ifdef TAVLIN_HAVE_AVX2
TAVLIN_DECLARE_VECTOR_MATH(simd_avx2)
TAVLIN_DECLARE_VECTOR_MATH(simd_avx512)
#endif
#undef TAVLIN_DECLARE_VECTOR_MATH

#endif
