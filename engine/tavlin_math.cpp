// The one-lane forms of the engine's log, acos and tan, with C linkage.
#include "tavlin_math.h"

#include "math_coefficients.h"
#include "simd_vectors.h"

namespace {
#define TAVLIN_MATH_TARGET
#include "vector_math_body.h"
#undef TAVLIN_MATH_TARGET
}  // namespace

double tavlin_log(double x) { return vector_log<ScalarVector>(x); }
double tavlin_acos(double x) { return vector_acos<ScalarVector>(x); }
double tavlin_tan(double x) { return vector_tan<ScalarVector>(x); }
