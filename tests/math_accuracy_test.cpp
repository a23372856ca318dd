// The engine's log, acos and tan against MPFR: within 1 ulp of the exact
// value on 10^7 arguments per function (the mix of math_arguments.h), and
// the share of them that are the correctly rounded double. The recorded
// function probes of the golden table are checked here too, against MPFR,
// so that a table recorded from a wrong function cannot pass.
//
// The sanitizer build takes 10^5 arguments; TAVLIN_MATH_ARGUMENTS sets the
// count.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/math/tavlin_math.h"
#include "golden_math_probes.h"
#include "math_arguments.h"

namespace {

int64_t argument_count() {
    if (const char* count = std::getenv("TAVLIN_MATH_ARGUMENTS")) return std::max<int64_t>(1, std::atoll(count));
#ifdef TAVLIN_SANITIZED_BUILD
    return 100000;
#else
    return 10000000;
#endif
}

double one_lane(MathFunction f, double x) {
    return f == math_log ? tavlin_log(x) : f == math_acos ? tavlin_acos(x) : tavlin_tan(x);
}

// f(x) to 160 bits, and its distance from `ours` in ulps of the double
// format at the exact value's magnitude; `nearest` the correctly rounded
// double.
struct Exact {
    mpfr_t x, y, difference;
    Exact() {
        mpfr_init2(x, 53);
        mpfr_init2(y, 160);
        mpfr_init2(difference, 200);
    }
    ~Exact() {
        mpfr_clear(x);
        mpfr_clear(y);
        mpfr_clear(difference);
    }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    void evaluate(MathFunction f, double argument) {
        mpfr_set_d(x, argument, MPFR_RNDN);
        if (f == math_log) mpfr_log(y, x, MPFR_RNDN);
        else if (f == math_acos) mpfr_acos(y, x, MPFR_RNDN);
        else mpfr_tan(y, x, MPFR_RNDN);
    }
    double nearest() const { return mpfr_get_d(y, MPFR_RNDN); }
    double ulps(double ours) {
        if (mpfr_zero_p(y)) return ours == 0.0 ? 0.0 : HUGE_VAL;
        mpfr_sub_d(difference, y, ours, MPFR_RNDN);
        mpfr_abs(difference, difference, MPFR_RNDN);
        // y = m 2^e with m in [1/2, 1): an ulp is 2^(e - 53), at least 2^-1074.
        const long e = std::max<long>(mpfr_get_exp(y) - 53, -1074);
        mpfr_mul_2si(difference, difference, -e, MPFR_RNDN);
        return mpfr_get_d(difference, MPFR_RNDN);
    }
};

struct Tally {
    int64_t count = 0, correctly_rounded = 0;
    double largest = 0.0, worst_argument = 0.0;
};

Tally measure(MathFunction f, const std::vector<double>& arguments) {
    const unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t) {
        team.emplace_back([&, t] {
            Exact exact;
            Tally& tally = tallies[t];
            for (size_t i = t; i < arguments.size(); i += threads) {
                const double x = arguments[i];
                const double ours = one_lane(f, x);
                exact.evaluate(f, x);
                const double error = exact.ulps(ours);
                ++tally.count;
                if (ours == exact.nearest()) ++tally.correctly_rounded;
                if (!(error <= tally.largest)) {
                    tally.largest = error;
                    tally.worst_argument = x;
                }
            }
            mpfr_free_cache();
        });
    }
    for (std::thread& member : team) member.join();
    Tally total;
    for (const Tally& tally : tallies) {
        total.count += tally.count;
        total.correctly_rounded += tally.correctly_rounded;
        if (!(tally.largest <= total.largest)) {
            total.largest = tally.largest;
            total.worst_argument = tally.worst_argument;
        }
    }
    return total;
}

class MathAccuracy : public ::testing::TestWithParam<MathFunction> {};

TEST_P(MathAccuracy, WithinOneUlpOfMpfr) {
    const MathFunction f = GetParam();
    const std::vector<double> arguments = math_arguments(f, argument_count(), 0xacc0000u + f);
    const Tally tally = measure(f, arguments);
    const double share = static_cast<double>(tally.correctly_rounded) / static_cast<double>(tally.count);
    std::printf("%s: %lld arguments, largest error %.4f ulp (at %a), correctly rounded %.5f %%\n",
                math_function_name(f), static_cast<long long>(tally.count), tally.largest, tally.worst_argument,
                100.0 * share);
    EXPECT_LT(tally.largest, 1.0) << "at " << std::hexfloat << tally.worst_argument;
    // Nearly always the correctly rounded double: a fault in a correction
    // term shows here long before the error reaches an ulp.
    EXPECT_GT(share, 0.999);
}

TEST_P(MathAccuracy, SpecialValuesAreTheCStandards) {
    const MathFunction f = GetParam();
    for (const SpecialCase& c : special_cases(f)) {
        const double ours = one_lane(f, c.argument);
        if (std::isnan(c.result)) {
            EXPECT_TRUE(std::isnan(ours)) << math_function_name(f) << "(" << c.argument << ") = " << ours;
        } else {
            EXPECT_EQ(std::memcmp(&ours, &c.result, sizeof ours), 0)
                << math_function_name(f) << "(" << std::hexfloat << c.argument << ") = " << ours;
        }
        // Where MPFR gives a number, it is the same.
        Exact exact;
        exact.evaluate(f, c.argument);
        if (!std::isnan(c.result) && !mpfr_nan_p(exact.y)) {
            EXPECT_EQ(exact.nearest(), c.result);
        }
    }
}

// Every recorded probe result is within 1 ulp of MPFR's value.
TEST_P(MathAccuracy, GoldenProbesAreWithinOneUlp) {
    const MathFunction f = GetParam();
    Exact exact;
    int64_t checked = 0;
    for (const GoldenMathProbe& probe : golden_math_probes) {
        if (probe.function != f) continue;
        double x, y;
        std::memcpy(&x, &probe.argument_bits, sizeof x);
        std::memcpy(&y, &probe.result_bits, sizeof y);
        exact.evaluate(f, x);
        EXPECT_LT(exact.ulps(y), 1.0) << math_function_name(f) << "(" << std::hexfloat << x << ") recorded as " << y;
        ++checked;
    }
    EXPECT_GE(checked, 1000);
}

INSTANTIATE_TEST_SUITE_P(Functions, MathAccuracy, ::testing::Values(math_log, math_acos, math_tan),
                         [](const ::testing::TestParamInfo<MathFunction>& info) {
                             return std::string(math_function_name(info.param));
                         });

}  // namespace
