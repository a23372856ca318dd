/* TAVLIN's own natural logarithm, arc cosine and tangent, the functions every
 * spectral distance of the engine uses. They give the same bits on every
 * platform and processor (no C library is involved): a program outside
 * TAVLIN that computes with them reproduces its distances exactly.
 *
 * Built into the engine and exported with C linkage from the shared library
 * of the C interface, tavlin (libtavlin.so, libtavlin.dylib, tavlin.dll),
 * whose header tavlin/tavlin.h includes this one. Plain C as well as C++.
 *
 *   tavlin_log(x)   every double; log(+-0) = -inf, log(x < 0) = NaN
 *   tavlin_acos(x)  [-1, 1]; |x| > 1 gives NaN
 *   tavlin_tan(x)   |x| <= 2^19 (524288); larger |x|, +-inf and NaN give NaN
 *
 * Each is within 1 ulp of the exact value and almost always the correctly
 * rounded double. They assume the default floating-point environment:
 * round to nearest, no flush-to-zero and no denormals-are-zero. */
#ifndef TAVLIN_MATH_H
#define TAVLIN_MATH_H

#if defined(_WIN32) && defined(TAVLIN_MATH_BUILDING_DLL)
#define TAVLIN_MATH_API __declspec(dllexport)
#elif defined(__GNUC__) && defined(TAVLIN_MATH_BUILDING_DLL)
#define TAVLIN_MATH_API __attribute__((visibility("default")))
#else
#define TAVLIN_MATH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

TAVLIN_MATH_API double tavlin_log(double x);
TAVLIN_MATH_API double tavlin_acos(double x);
TAVLIN_MATH_API double tavlin_tan(double x);

#ifdef __cplusplus
}
#endif

#endif
