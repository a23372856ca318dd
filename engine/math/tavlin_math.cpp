// The one-lane forms of the engine's log, acos and tan, with C linkage.
#include "../simd/fp_rules.h"

#include "tavlin_math.h"

#include "math_coefficients.h"
#include "angle_of_cosine.h"
#include "scalar_vector.h"

namespace {
#include "vector_math_body.h"
}  // namespace

double tavlin_log(double x) { return vector_log<ScalarVector>(x); }
double tavlin_acos(double x) { return vector_acos<ScalarVector>(x); }
double tavlin_tan(double x) { return vector_tan<ScalarVector>(x); }

double angle_of_cosine(double cosine) { return vector_angle_of_cosine<ScalarVector>(cosine); }
