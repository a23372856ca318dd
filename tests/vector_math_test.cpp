// The engine's log, acos and tan: the special values, and every vector level
// (level_tests.h) giving the bits of the one-lane functions (their accuracy
// is checked against MPFR in math_accuracy_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/levels/level_kernels.h"
#include "engine/simd/simd_level.h"
#include "engine/math/tavlin_math.h"
#include "engine/math/vector_math.h"
#include "level_tests.h"
#include "math_arguments.h"

namespace {

// Each test that loops over this array picks its scalar reference through one_lane, so an entry
// added here needs its own branch there.
const MathFunction functions[] = {math_log, math_acos, math_tan};

// Whatever is neither math_log nor math_acos falls through to the tangent, so a new function
// without a branch would be compared with tavlin_tan.
double one_lane(MathFunction f, double x) {
    return f == math_log ? tavlin_log(x) : f == math_acos ? tavlin_acos(x) : tavlin_tan(x);
}

// The level's kernel table is used without a check, so the tests pass only levels that
// available_levels returned.
void run_level(SimdLevel level, MathFunction f, const double* x, double* y, int64_t n) {
    level_kernels(level)->math_lanes(f, x, y, n);
}

void run_terms(SimdLevel level, const double* a, const double* c, int32_t n, double* terms) {
    level_kernels(level)->divergence_terms(a, c, n, terms);
}

// Two NaNs match whatever their sign or payload. Everything else is compared by bits, so 0.0 and
// -0.0 differ here although == calls them equal.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int64_t argument_count() {
#ifdef TAVLIN_SANITIZED_BUILD
    return 20000;
#else
    // Only the presence of the variable counts: setting it to 0 or to nothing still selects the
    // short run.
    return std::getenv("TAVLIN_QUICK_TESTS") != nullptr ? 20000 : 400000;
#endif
}

class VectorMath : public LevelTest {};

TEST_P(VectorMath, SpecialValues) {
    for (MathFunction f : functions) {
        const std::vector<SpecialCase> cases = special_cases(f);
        std::vector<double> x, y(cases.size());
        for (const SpecialCase& c : cases) x.push_back(c.argument);
        run_level(level(), f, x.data(), y.data(), static_cast<int64_t>(x.size()));
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_TRUE(same(y[i], cases[i].result))
                << math_function_name(f) << "(" << x[i] << ") at " << simd_level_name(level()) << ": " << y[i]
                << ", expected " << cases[i].result;
            EXPECT_TRUE(same(one_lane(f, x[i]), cases[i].result)) << math_function_name(f) << "(" << x[i] << ")";
        }
    }
}

// Arrays of every length up to a few vectors and offsets within them, so
// that the padded last vector and every lane position are covered.
TEST_P(VectorMath, GivesTheOneLaneBits) {
    for (MathFunction f : functions) {
        const std::vector<double> x = math_arguments(f, argument_count(), 0x5eed0000u + f);
        std::vector<double> expected(x.size()), y(x.size());
        for (size_t i = 0; i < x.size(); ++i) expected[i] = one_lane(f, x[i]);
        SCOPED_TRACE(std::string(math_function_name(f)) + " at " + simd_level_name(level()));
        int64_t mismatches = 0;
        for (int64_t start = 0, length = 1; start < static_cast<int64_t>(x.size()); start += length, length = length % 37 + 1) {
            const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(x.size()) - start);
            run_level(level(), f, x.data() + start, y.data() + start, n);
        }
        for (size_t i = 0; i < x.size(); ++i) {
            if (!same(y[i], expected[i]) && mismatches++ < 5) {
                ADD_FAILURE() << math_function_name(f) << "(" << std::hexfloat << x[i] << ") = " << y[i]
                              << ", one lane " << expected[i];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A vector of normal positive arguments takes a shorter way through the log
// than one that also holds a zero, a subnormal or another special argument:
// each argument, set beside such a lane, gives the bits it gives among its
// own kind, at the level and in the one-lane form.
TEST_P(VectorMath, LogOfNormalLanesIsTheSameBesideSpecialLanes) {
    const double others[] = {0.0, 0x1p-1074, 0x1p-1030, -1.0, INFINITY, NAN};
    std::vector<double> normal;
    for (double x : math_arguments(math_log, argument_count() / 4, 0x5eed0101u)) {
        if (std::isnormal(x) && x > 0.0) normal.push_back(x);
    }
    ASSERT_GT(normal.size(), 1000u);
    const int64_t n = static_cast<int64_t>(normal.size());
    std::vector<double> alone(normal.size()), mixed(2 * normal.size()), mixed_out(2 * normal.size());
    for (int64_t i = 0; i < n; ++i) {
        mixed[2 * i] = normal[i];
        mixed[2 * i + 1] = others[i % 6];
    }
    run_level(level(), math_log, normal.data(), alone.data(), n);
    run_level(level(), math_log, mixed.data(), mixed_out.data(), 2 * n);
    int64_t mismatches = 0;
    for (int64_t i = 0; i < n; ++i) {
        const bool agree = same(alone[i], mixed_out[2 * i]) && same(alone[i], tavlin_log(normal[i]));
        if (!agree && mismatches++ < 5) {
            ADD_FAILURE() << "log(" << std::hexfloat << normal[i] << ") = " << alone[i] << " among normal lanes, "
                          << mixed_out[2 * i] << " beside " << others[i % 6];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(VectorMath, DivergenceTermsAreTheOneLaneOperations) {
    const int32_t n = 203;
    const std::vector<double> ratios = math_arguments(math_log, n, 17);
    const std::vector<double> scale = math_arguments(math_log, n, 18);
    std::vector<double> a(n), c(n), terms(n);
    for (int32_t b = 0; b < n; ++b) {
        c[b] = 1.0 / (1.0 + (scale[b] > 1.0 ? 1.0 / scale[b] : scale[b]));
        a[b] = c[b] * (ratios[b] < 0x1p-900 ? 0.0 : ratios[b]);
    }
    a[5] = -a[5];  // a negative term: NaN, as the scalar form gives it
    for (int32_t count : {0, 1, 7, 16, n}) {
        std::fill(terms.begin(), terms.end(), -1.0);
        run_terms(level(), a.data(), c.data(), count, terms.data());
        for (int32_t b = 0; b < n; ++b) {
            const double expected = b < count ? tavlin_log(a[b] / c[b]) * (a[b] - c[b]) : -1.0;
            ASSERT_TRUE(same(terms[b], expected)) << simd_level_name(level()) << " count " << count << " band " << b;
        }
    }
}

TAVLIN_AT_EVERY_LEVEL(VectorMath);

}  // namespace
