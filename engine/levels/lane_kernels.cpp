#include "../simd/fp_rules.h"

#include "lane_kernels.h"

#include <cfloat>
#include <cmath>
#include <limits>

// Every partial sum e that is not below the limit (or is NaN) gives
// spatial + g * sqrt(e) > best, and the full sum is e or more (or NaN), so its
// combined distance is above best too (or NaN). The candidate, raised by
// limit_margin, is only a guess; it is kept once the combined distance formed
// from it, with the very operations of the evaluation, is seen to exceed best,
// and as the doubles sqrt, * g and + spatial are each monotone, so does that
// of every larger sum. A guess that fails is raised a little and tried again;
// after a few failures the limit is +inf, from which on only inf and NaN
// stop, and those never claim.
double stop_limit(double spatial, double best, double g) {
    const double quotient = (best - spatial) / g;
    double limit = quotient > 0.0 ? quotient * quotient * limit_margin : 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (spatial + g * std::sqrt(limit) > best) return limit;
        limit = limit > 0.0 ? limit * (1.0 + 0x1p-30) : DBL_MIN;
    }
    return std::numeric_limits<double>::infinity();
}
