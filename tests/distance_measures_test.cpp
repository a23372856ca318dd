#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/kinds/distance_measures.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();
const double pi = 3.14159265358979323846;

// Expected result of one measure: NaN and infinities must match exactly; finite
// values within `tolerance` (0 means the exact double).
struct Expectation {
    double value;
    double tolerance;
};

struct DistanceCase {
    const char* name;
    std::vector<double> pixel;
    std::vector<double> seed;
    Expectation euclidean, angle, divergence, divergence_tangent;
};

void expect_result(double actual, Expectation expected, const char* measure) {
    if (std::isnan(expected.value)) {
        EXPECT_TRUE(std::isnan(actual)) << measure << " gave " << actual;
    } else if (std::isinf(expected.value) || expected.tolerance == 0.0) {
        EXPECT_EQ(actual, expected.value) << measure;
    } else {
        EXPECT_NEAR(actual, expected.value, expected.tolerance) << measure;
    }
}

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class DistanceCases : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DistanceCases, AllFourMeasures) {
    const DistanceCase& c = GetParam();
    ASSERT_EQ(c.pixel.size(), c.seed.size());
    const int32_t B = static_cast<int32_t>(c.pixel.size());
    const double* p = c.pixel.data();
    const double* s = c.seed.data();
    expect_result(spectral_distance(euclidean_kind, p, s, B), c.euclidean, "euclidean");
    expect_result(spectral_distance(angle_kind, p, s, B), c.angle, "angle");
    expect_result(spectral_distance(divergence_kind, p, s, B), c.divergence, "divergence");
    expect_result(spectral_distance(divergence_tangent_kind, p, s, B), c.divergence_tangent, "divergence*tan");
}

const Expectation nan_result{nan_value, 0};
const Expectation inf_result{inf_value, 0};
Expectation exactly(double v) { return {v, 0}; }
Expectation near(double v) { return {v, 1e-6}; }

INSTANTIATE_TEST_SUITE_P(
    Measures, DistanceCases,
    ::testing::Values(
        DistanceCase{"WorkedExample", {4, 2}, {1, 3}, exactly(std::sqrt(10.0)), near(pi / 4),
                     near(5.0 / 12.0 * std::log(6.0)), near(5.0 / 12.0 * std::log(6.0))},
        DistanceCase{"NoBands", {}, {}, exactly(0), nan_result, exactly(0), nan_result},
        DistanceCase{"OneBandSameSign", {2}, {5}, exactly(3), exactly(0), exactly(0), exactly(0)},
        DistanceCase{"OneBandOppositeSign", {2}, {-5}, exactly(7), exactly(pi), exactly(0), exactly(-0.0)},
        DistanceCase{"OneBandZero", {0}, {3}, exactly(3), nan_result, nan_result, nan_result},
        DistanceCase{"ZeroSpectrum", {0, 0, 0}, {3, 0, 4}, exactly(5), nan_result, nan_result, nan_result},
        DistanceCase{"ZeroBandInOneSpectrum", {0, 1}, {1, 1}, exactly(1), near(pi / 4), inf_result, inf_result},
        DistanceCase{"ZeroBandInBoth", {0, 1}, {0, 2}, exactly(1), exactly(0), nan_result, nan_result},
        DistanceCase{"NegativeFiniteDivergence", {2, -1}, {3, -2}, exactly(std::sqrt(2.0)),
                     near(std::acos(8.0 / std::sqrt(65.0))), near(std::log(0.75)),
                     near(std::log(0.75) * std::tan(std::acos(8.0 / std::sqrt(65.0))))},
        DistanceCase{"OppositeSignsNegativeProduct", {1, 2}, {-1, -3}, exactly(std::sqrt(29.0)), near(std::acos(-7.0 / std::sqrt(50.0))),
                     near(std::log(1.5) / 12.0), near(-std::log(1.5) / 84.0)},
        DistanceCase{"NegativeRatio", {1, 2}, {1, -3}, exactly(5), near(std::acos(-5.0 / std::sqrt(50.0))),
                     nan_result, nan_result},
        DistanceCase{"ZeroBandSum", {1, -1}, {1, 2}, exactly(3), near(std::acos(-1.0 / std::sqrt(10.0))),
                     nan_result, nan_result},
        DistanceCase{"NaNBand", {1, nan_value}, {1, 2}, nan_result, nan_result, nan_result, nan_result}),
    [](const ::testing::TestParamInfo<DistanceCase>& info) { return std::string(info.param.name); });

// Identical spectra: distance and divergence are exactly 0; the angle's cosine
// may round just below or above 1, giving a tiny angle or NaN, never more.
TEST(SpectralDistance, IdenticalSpectra) {
    const std::vector<std::vector<double>> spectra = {{1, 2, 3}, {0.1, 0.7, 0.3, 0.9}, {1e-3, 5, 7e3}};
    for (const auto& s : spectra) {
        const int32_t B = static_cast<int32_t>(s.size());
        EXPECT_EQ(euclidean_distance(s.data(), s.data(), B), 0.0);
        EXPECT_EQ(spectral_divergence(s.data(), s.data(), B), 0.0);
        const double angle = spectral_angle(s.data(), s.data(), B);
        EXPECT_TRUE(std::isnan(angle) || (angle >= 0.0 && angle < 1e-7)) << angle;
    }
}

// The roles of pixel and seed: the angle and the Euclidean distance are the
// same double either way round.
TEST(SpectralDistance, SymmetricMeasures) {
    const std::vector<double> a = {0.3, 0.9, 0.11, 0.5};
    const std::vector<double> b = {0.7, 0.2, 0.13, 0.4};
    EXPECT_EQ(euclidean_distance(a.data(), b.data(), 4), euclidean_distance(b.data(), a.data(), 4));
    EXPECT_EQ(spectral_angle(a.data(), b.data(), 4), spectral_angle(b.data(), a.data(), 4));
    EXPECT_NEAR(spectral_divergence(a.data(), b.data(), 4), spectral_divergence(b.data(), a.data(), 4), 1e-15);
}

}  // namespace
