// No-data masks through the entry point: pixels outside the mask are never
// labelled, never seed, never read, and an all-true mask changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "engine/clustering/segment_image.h"
#include "engine/pipeline/level_check.h"
#include "engine_support.h"
#include "level_tests.h"
#include "random_cases.h"
#include "reference/cluster_pixels_reference.h"

namespace {

struct Outcome {
    int32_t n = 0, L = 0;
    std::vector<int32_t> labels;
    std::vector<double> seed_x, seed_y;
};

Outcome run(const Case& c, const uint8_t* mask, ClusteringLoop loop, int32_t threads = 1,
            SimdLevel level = simd_best) {
    SegmentationInput request = request_for(c);
    request.mask = mask;
    request.loop = loop;
    request.options.threads = threads;
    request.options.simd_level = call_simd_level(c.kind, level);
    Workspace workspace(standard_allocator());
    SegmentationOutput result;
    EXPECT_TRUE(segment_image(request, workspace, result));
    Outcome out;
    out.n = result.seed_count;
    out.L = result.label_count;
    out.labels.assign(result.labels, result.labels + static_cast<size_t>(c.W) * c.H);
    out.seed_x.assign(result.seed_x, result.seed_x + out.n);
    out.seed_y.assign(result.seed_y, result.seed_y + out.n);
    return out;
}

// A scene of smooth spectra in a rectangle turned by 30 degrees, with a fill
// border of NaN (or of zeros) around it, as an orthorectified flight line.
struct RotatedScene {
    Case scene;
    std::vector<uint8_t> mask;
};

RotatedScene rotated_scene(double fill) {
    RotatedScene r;
    Case& c = r.scene;
    c.W = 90;
    c.H = 70;
    c.B = 6;
    c.K = 60;
    c.m = 0.1;
    c.kind = 2;
    c.connectivity = 1;
    Random random{515};
    const double angle = 0.5235987755982988, cx = 45.0, cy = 35.0;
    c.image.resize(static_cast<size_t>(c.W) * c.H * c.B);
    r.mask.resize(static_cast<size_t>(c.W) * c.H);
    for (int32_t y = 0; y < c.H; ++y) {
        for (int32_t x = 0; x < c.W; ++x) {
            const double u = (x - cx) * std::cos(angle) + (y - cy) * std::sin(angle);
            const double v = -(x - cx) * std::sin(angle) + (y - cy) * std::cos(angle);
            const bool inside = std::fabs(u) < 32.0 && std::fabs(v) < 20.0;
            const size_t p = static_cast<size_t>(y) * c.W + x;
            r.mask[p] = inside ? 1 : 0;
            for (int32_t b = 0; b < c.B; ++b) {
                c.image[p * c.B + b] =
                    inside ? 0.3 + 0.1 * b * ((x / 15 + y / 12) % 3) + 0.01 * unit(random) : fill;
            }
        }
    }
    return r;
}

TEST(Mask, AllTrueMaskChangesNothing) {
    Random r{31337};
    for (int i = 0; i < 60; ++i) {
        const Case c = random_case(r, pick(r, 1, 25), pick(r, 1, 25));
        SCOPED_TRACE(c.description);
        const std::vector<uint8_t> all(static_cast<size_t>(c.W) * c.H, 1);
        for (ClusteringLoop loop : {ClusteringLoop(cluster_pixels_reference), ClusteringLoop(cluster_pixels)}) {
            const Outcome plain = run(c, nullptr, loop);
            const Outcome masked = run(c, all.data(), loop);
            EXPECT_EQ(masked.L, plain.L);
            EXPECT_EQ(masked.labels, plain.labels);
            EXPECT_TRUE(same_bits(masked.seed_x, plain.seed_x));
            EXPECT_TRUE(same_bits(masked.seed_y, plain.seed_y));
        }
    }
}

// The fill border takes no label and holds no seed; inside, the labels are
// 0 .. L - 1 without gaps, about as many as asked for, each a 4-connected
// region; the NaN fill is never read.
TEST(Mask, RotatedSceneWithFillBorder) {
    for (double fill : {std::numeric_limits<double>::quiet_NaN(), 0.0}) {
        SCOPED_TRACE(fill);
        const RotatedScene r = rotated_scene(fill);
        const Case& c = r.scene;
        for (ClusteringLoop loop : {ClusteringLoop(cluster_pixels_reference), ClusteringLoop(cluster_pixels)}) {
            const Outcome out = run(c, r.mask.data(), loop, 3);
            std::set<int32_t> used;
            for (size_t p = 0; p < out.labels.size(); ++p) {
                if (r.mask[p] == 0) {
                    ASSERT_EQ(out.labels[p], -1) << "border pixel " << p;
                } else {
                    ASSERT_GE(out.labels[p], 0) << "data pixel " << p;
                    used.insert(out.labels[p]);
                }
            }
            ASSERT_EQ(static_cast<int32_t>(used.size()), out.L);
            EXPECT_EQ(*used.rbegin(), out.L - 1);
            EXPECT_GE(out.L, c.K * 3 / 4);
            EXPECT_LE(out.L, c.K * 3 / 2);
            for (int32_t k = 0; k < out.n; ++k) {
                const int32_t x = static_cast<int32_t>(std::lround(out.seed_x[k]));
                const int32_t y = static_cast<int32_t>(std::lround(out.seed_y[k]));
                EXPECT_TRUE(std::isfinite(out.seed_x[k]) && std::isfinite(out.seed_y[k]));
                ASSERT_TRUE(x >= 0 && x < c.W && y >= 0 && y < c.H);
            }
            // Each label's pixels form one 4-connected region.
            std::vector<int32_t> seen(out.labels.size(), 0);
            for (int32_t label : used) {
                size_t start = 0;
                while (out.labels[start] != label) ++start;
                std::vector<size_t> stack = {start};
                seen[start] = 1;
                size_t reached = 0;
                while (!stack.empty()) {
                    const size_t p = stack.back();
                    stack.pop_back();
                    ++reached;
                    const int32_t x = static_cast<int32_t>(p % c.W), y = static_cast<int32_t>(p / c.W);
                    const int32_t dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
                    for (int j = 0; j < 4; ++j) {
                        const int32_t nx = x + dx[j], ny = y + dy[j];
                        if (nx < 0 || ny < 0 || nx >= c.W || ny >= c.H) continue;
                        const size_t q = static_cast<size_t>(ny) * c.W + nx;
                        if (!seen[q] && out.labels[q] == label) {
                            seen[q] = 1;
                            stack.push_back(q);
                        }
                    }
                }
                size_t total = 0;
                for (int32_t l : out.labels) total += l == label ? 1 : 0;
                EXPECT_EQ(reached, total) << "label " << label << " is not connected";
            }
        }
    }
}

// Masked cases, the fast engine at the level with two thread counts against
// the reference, bit for bit.
class Mask : public LevelTest {};

TEST_P(Mask, EngineMatchesReferenceUnderMasks) {
    Random r{8080};
    for (int i = 0; i < 80; ++i) {
        Case c = random_case(r, pick(r, 1, 40), pick(r, 1, 40));
        std::vector<uint8_t> mask(static_cast<size_t>(c.W) * c.H);
        const int style = pick(r, 0, 2);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                mask[static_cast<size_t>(y) * c.W + x] =
                    style == 0 ? pick(r, 0, 3) != 0 : style == 1 ? (x + y) % 7 != 0 : x < c.W / 2 || y > c.H / 3;
        SCOPED_TRACE(c.description + " mask style " + std::to_string(style));
        const Outcome reference = run(c, mask.data(), cluster_pixels_reference);
        for (const int32_t threads : {1, 3}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Outcome engine = run(c, mask.data(), cluster_pixels, threads, level());
            EXPECT_EQ(engine.L, reference.L);
            EXPECT_EQ(engine.labels, reference.labels);
            EXPECT_TRUE(same_bits(engine.seed_x, reference.seed_x));
            EXPECT_TRUE(same_bits(engine.seed_y, reference.seed_y));
        }
        for (size_t p = 0; p < mask.size(); ++p) {
            if (!mask[p]) {
                ASSERT_EQ(reference.labels[p], -1);
            }
        }
        if (HasFailure()) return;
    }
}

TAVLIN_AT_EVERY_LEVEL(Mask);

}  // namespace
