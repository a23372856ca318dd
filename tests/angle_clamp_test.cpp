// The angle kinds on parallel spectra: the cosine of identical or parallel
// spectra rounds just past 1, and without the clamp its acos is NaN and no
// seed claims the pixel. A constant cube and a scene whose left half is
// saturated must have every pixel claimed, by the engine at every level and
// by the reference loop, and give as many superpixels as the Euclidean kind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/kinds/distance_kinds.h"
#include "engine/kinds/distance_measures.h"
#include "engine/clustering/segment_image.h"
#include "engine/pipeline/level_check.h"
#include "engine/simd/simd_level.h"
#include "engine_support.h"
#include "level_tests.h"
#include "reference/cluster_pixels_reference.h"

namespace {

struct Cube {
    int32_t W, H, B;
    std::vector<double> values;  // the dense layout: pixel after pixel, a pixel's bands together
};

Cube constant_cube() { return {30, 40, 3, std::vector<double>(30 * 40 * 3, 1.0)}; }

// 100 x 100 x 3: the left half saturated at 1 in every band, the right half
// a pattern of different spectra.
Cube half_saturated_scene() {
    Cube cube{100, 100, 3, std::vector<double>(100 * 100 * 3)};
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            for (int32_t b = 0; b < 3; ++b) {
                cube.values[(static_cast<size_t>(y) * 100 + x) * 3 + b] =
                    x < 50 ? 1.0 : 0.25 + ((x / 7 * 3 + y / 9 * 5 + b * 11) % 13) / 32.0;
            }
        }
    }
    return cube;
}

struct Result {
    int32_t label_count;
    int32_t unclaimed;
};

Result segment(const Cube& cube, int32_t K, DistanceKind kind, bool connectivity, SimdLevel level,
               ClusteringLoop loop) {
    SegmentationInput request;
    request.image = cube.values.data();
    request.W = cube.W;
    request.H = cube.H;
    request.B = cube.B;
    request.K = K;
    request.m = default_spatial_weight(*find_distance_kind(kind), cube.B);
    request.kind = kind;
    request.connectivity = connectivity;
    request.options.simd_level = call_simd_level(kind, level);
    request.loop = loop;
    Workspace workspace(standard_allocator());
    SegmentationOutput out;
    EXPECT_TRUE(segment_image(request, workspace, out));
    Result result{out.label_count, 0};
    for (int32_t p = 0; p < cube.W * cube.H; ++p) result.unclaimed += out.labels[p] < 0 ? 1 : 0;
    return result;
}

// Parallel spectra: the cosine rounds to 1, just below it or (without the
// clamp) just past it; the angle is 0 or the acos of a cosine an ulp or two
// below 1, never NaN.
TEST(AngleClamp, ParallelSpectraHaveAnAngleNearZero) {
    const double ones[3] = {1.0, 1.0, 1.0};
    const double twice[3] = {2.0, 2.0, 2.0};
    const double tenth[3] = {0.1, 0.1, 0.1};
    const double ramp[3] = {0.3, 0.7, 1.1};
    const double ramp_scaled[3] = {0.3 * 3.0, 0.7 * 3.0, 1.1 * 3.0};
    const double* pairs[][2] = {{ones, ones}, {tenth, tenth}, {twice, tenth}, {ramp, ramp}, {ramp_scaled, ramp}};
    for (const auto& pair : pairs) {
        const double angle = spectral_angle(pair[0], pair[1], 3);
        EXPECT_GE(angle, 0.0);
        EXPECT_LT(angle, 3e-8);
        const double product = divergence_tangent(pair[0], pair[1], 3);
        EXPECT_FALSE(std::isnan(product));
    }
    // A zero spectrum still has no angle.
    const double zeros[3] = {0.0, 0.0, 0.0};
    EXPECT_TRUE(std::isnan(spectral_angle(zeros, ones, 3)));
}

class AngleClamp : public LevelTest {};

TEST_P(AngleClamp, EveryPixelIsClaimedOnParallelSpectra) {
    struct Case {
        const char* name;
        Cube cube;
        int32_t K;
    };
    const Case cases[] = {{"constant cube", constant_cube(), 12}, {"half saturated", half_saturated_scene(), 200}};
    for (const Case& c : cases) {
        const Result euclidean = segment(c.cube, c.K, euclidean_kind, true, simd_best, nullptr);
        for (DistanceKind kind : {angle_kind, divergence_tangent_kind}) {
            // The engine at the level; the reference loop (which has no
            // levels) with the portable one.
            std::vector<ClusteringLoop> loops = {nullptr};
            if (level() == simd_portable) loops.push_back(cluster_pixels_reference);
            for (ClusteringLoop loop : loops) {
                SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind) +
                             (loop != nullptr ? ", reference loop" : ""));
                EXPECT_EQ(segment(c.cube, c.K, kind, false, level(), loop).unclaimed, 0);
                const Result joined = segment(c.cube, c.K, kind, true, level(), loop);
                EXPECT_EQ(joined.unclaimed, 0);
                // The saturated half splits like the Euclidean kind's,
                // not into one superpixel.
                EXPECT_GE(joined.label_count, euclidean.label_count * 3 / 4);
            }
        }
    }
}

TAVLIN_AT_EVERY_LEVEL(AngleClamp);

}  // namespace
