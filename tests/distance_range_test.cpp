// The range rule of a call with normalisation off: values are refused
// exactly where the distance sums could overflow, and every value the rule
// lets through is clustered with finite distances (every pixel claimed),
// where values beyond it leave pixels unclaimed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/pipeline/level_check.h"
#include "engine/readers/prepare_cube.h"
#include "engine/clustering/segment_image.h"
#include "engine_support.h"

namespace {

CubeScan scan_of(double largest) {
    CubeScan scan;
    scan.largest = largest;
    return scan;
}

// The largest magnitude the rule accepts for a band count, found by
// stepping from an estimate to where the rule turns.
double largest_accepted(int32_t bands) {
    double m = std::sqrt(std::numeric_limits<double>::max() / (4.0 * bands));
    while (distance_sums_overflow(scan_of(m), bands, false)) m = std::nextafter(m, 0.0);
    while (!distance_sums_overflow(scan_of(std::nextafter(m, INFINITY)), bands, false)) m = std::nextafter(m, INFINITY);
    return m;
}

// The clustering's labels (connectivity off) of a W x H checkerboard of two
// spectra: every band a in one pixel, b (shrinking over the bands) in the next.
std::vector<int32_t> checkerboard_labels(double a, double b, int32_t bands, int32_t kind) {
    const int32_t W = 12;
    const int32_t H = 10;
    std::vector<double> image(static_cast<size_t>(W) * H * bands);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t k = 0; k < bands; ++k)
                image[(static_cast<size_t>(y) * W + x) * bands + k] = (x + y) % 2 == 0 ? a : b * (1.0 - 0.25 * k / bands);
    SegmentationInput request;
    request.image = image.data();
    request.W = W;
    request.H = H;
    request.B = bands;
    request.K = 6;
    request.m = 0.1;
    request.kind = kind;
    request.connectivity = false;
    request.options.threads = 1;
    request.options.simd_level = call_simd_level(kind, simd_best);
    Workspace workspace(standard_allocator());
    SegmentationOutput result;
    EXPECT_TRUE(segment_image(request, workspace, result));
    return std::vector<int32_t>(result.labels, result.labels + static_cast<size_t>(W) * H);
}

bool every_pixel_claimed(const std::vector<int32_t>& labels) {
    for (int32_t label : labels)
        if (label < 0) return false;
    return true;
}

}  // namespace

TEST(DistanceRange, TheRuleTurnsWhereFourBandsTimesTheSquareOverflows) {
    for (int32_t bands : {1, 3, 200, 2147483647}) {
        const double m = largest_accepted(bands);
        const double above = std::nextafter(m, INFINITY);
        EXPECT_TRUE(std::isfinite(4.0 * bands * m * m)) << bands;
        EXPECT_FALSE(std::isfinite(4.0 * bands * above * above)) << bands;
        EXPECT_TRUE(distance_sums_overflow(scan_of(above), bands, false)) << bands;
        // Normalised values lie in [-1, 1], whatever the cube held.
        EXPECT_FALSE(distance_sums_overflow(scan_of(std::numeric_limits<double>::max()), bands, true)) << bands;
    }
    EXPECT_NEAR(largest_accepted(1), 6.7e153, 0.1e153);
    EXPECT_FALSE(distance_sums_overflow(scan_of(0.0), 0, false));
    EXPECT_FALSE(distance_sums_overflow(scan_of(1e300), 0, false));
}

TEST(DistanceRange, ValuesAtTheLimitAreClusteredAndValuesBeyondItAreNot) {
    for (int32_t bands : {1, 5}) {
        const double m = largest_accepted(bands);
        // Opposite values for the angle and the Euclidean distance, whose
        // differences reach 2m; positive ones for the divergences.
        for (int32_t kind = 1; kind <= 4; ++kind) {
            const double low = kind <= 2 ? -m : m / 3.0;
            EXPECT_TRUE(every_pixel_claimed(checkerboard_labels(m, low, bands, kind)))
                << "kind " << kind << ", " << bands << " bands";
        }
        EXPECT_FALSE(every_pixel_claimed(checkerboard_labels(1e200, -1e200, bands, 1))) << bands;
    }
}

namespace {

// The smallest magnitude whose square does not round to 0 (half the
// smallest subnormal, 2^-1075, rounds to even: 0), found by stepping from
// the estimate 2^-537.5 to where the square turns.
double smallest_square_kept() {
    double m = std::ldexp(std::sqrt(2.0), -538);
    while (m * m != 0.0) m = std::nextafter(m, 0.0);
    while (m * m == 0.0) m = std::nextafter(m, INFINITY);
    return m;
}

bool no_pixel_claimed(const std::vector<int32_t>& labels) {
    for (int32_t label : labels)
        if (label >= 0) return false;
    return true;
}

}  // namespace

// The mirror with normalisation off: values whose squares round to 0 are
// refused for the kinds that take the angle, and for them only.
TEST(DistanceRange, TheAngleRuleTurnsWhereTheLargestSquareRoundsTo0) {
    const double m = smallest_square_kept();
    const double below = std::nextafter(m, 0.0);
    EXPECT_NEAR(m, 1.5717e-162, 0.0001e-162);
    for (const bool takes_norms : {true, false}) {
        EXPECT_EQ(angle_products_underflow(scan_of(below), false, takes_norms), takes_norms);
        EXPECT_EQ(angle_products_underflow(scan_of(1e-310), false, takes_norms), takes_norms);
        EXPECT_FALSE(angle_products_underflow(scan_of(m), false, takes_norms));
        // Normalised values have 1 as their largest magnitude; an empty or
        // all-zero cube has none to speak of.
        EXPECT_FALSE(angle_products_underflow(scan_of(below), true, takes_norms));
        EXPECT_FALSE(angle_products_underflow(scan_of(0.0), false, takes_norms));
    }
}

// The rule refuses only calls that could claim nothing: just below it, the
// angle kinds leave every pixel unclaimed (every cosine 0 / 0) whatever the
// band count, while at it the pixels holding the largest value are claimed,
// and the kinds without the angle cluster the values below it.
TEST(DistanceRange, ValuesBelowTheAngleRuleClaimNothingAndAtItTheyDo) {
    const double m = smallest_square_kept();
    const double below = std::nextafter(m, 0.0);
    for (int32_t bands : {1, 5}) {
        for (int32_t kind : {2, 4}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << bands << " bands");
            EXPECT_TRUE(no_pixel_claimed(checkerboard_labels(below, below / 3.0, bands, kind)));
            EXPECT_TRUE(no_pixel_claimed(checkerboard_labels(1e-200, 1e-201, bands, kind)));
            EXPECT_FALSE(no_pixel_claimed(checkerboard_labels(m, m / 3.0, bands, kind)));
        }
        for (int32_t kind : {1, 3}) {
            EXPECT_TRUE(every_pixel_claimed(checkerboard_labels(1e-200, 1e-201, bands, kind)))
                << "kind " << kind << ", " << bands << " bands";
        }
    }
}
