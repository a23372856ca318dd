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
