// The engine against the straightforward reference loop on many random inputs:
// labels, label counts, seed positions and seed spectra of whole segmentations
// (connectivity pass included) must agree to the bit, for every thread count
// and every vector level the processor runs: each case at every level with 1
// and 3 threads (Level/Differential.*), and at the widest level on teams of
// 2, 8 and 15 threads (Differential.*OnTeams).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "engine/kinds/distance_kinds.h"
#include "engine/clustering/segment_image.h"
#include "engine/pipeline/level_check.h"
#include "engine_support.h"
#include "level_tests.h"
#include "random_cases.h"
#include "reference/cluster_pixels_reference.h"

namespace {

// The slow builds (sanitizers; emulators, which set TAVLIN_QUICK_TESTS) run
// fewer cases and smaller large images, with every kind and level still.
bool quick_run() {
#ifdef TAVLIN_SANITIZED_BUILD
    return true;
#else
    const char* quick = std::getenv("TAVLIN_QUICK_TESTS");
    return quick != nullptr && quick[0] != '\0' && std::string(quick) != "0";
#endif
}

// Everything a segmentation gives, to compare bit for bit.
struct Result {
    int32_t S = 0, n = 0, L = 0;
    std::vector<int32_t> labels;
    std::vector<double> seed_x, seed_y, seed_spectra;
};

// The case through the entry point; threads 0 runs the reference loop.
Result segment(const Case& c, int32_t threads, SimdLevel level) {
    SegmentationInput request = request_for(c);
    request.options.threads = threads;
    request.options.simd_level = call_simd_level(c.kind, level);
    if (threads == 0) request.loop = cluster_pixels_reference;
    CountingAllocator counts;
    Result out;
    {
        Workspace workspace(counts.allocator());
        SegmentationOutput result;
        EXPECT_TRUE(segment_image(request, workspace, result));
        out.S = result.grid_step;
        out.n = result.seed_count;
        out.L = result.label_count;
        out.labels.assign(result.labels, result.labels + static_cast<size_t>(c.W) * c.H);
        out.seed_x.assign(result.seed_x, result.seed_x + out.n);
        out.seed_y.assign(result.seed_y, result.seed_y + out.n);
        out.seed_spectra.assign(result.seed_spectra, result.seed_spectra + static_cast<size_t>(out.n) * c.B);
    }
    EXPECT_EQ(counts.live_blocks, 0u) << "scratch memory was not released";
    return out;
}

void expect_same(const Result& expected, const Result& actual) {
    ASSERT_EQ(actual.n, expected.n);
    EXPECT_EQ(actual.S, expected.S);
    EXPECT_EQ(actual.L, expected.L);
    EXPECT_EQ(actual.labels, expected.labels);
    EXPECT_TRUE(same_bits(actual.seed_x, expected.seed_x)) << "seed x differs";
    EXPECT_TRUE(same_bits(actual.seed_y, expected.seed_y)) << "seed y differs";
    EXPECT_TRUE(same_bits(actual.seed_spectra, expected.seed_spectra)) << "seed spectra differ";
}

// The engine's runs a test compares with the reference: a thread count and
// a level.
struct Run {
    int32_t threads;
    SimdLevel level;
};

// One level's runs: 1 and 3 threads.
std::vector<Run> level_runs(SimdLevel level) { return {{1, level}, {3, level}}; }

// The teams' runs at the widest level: 2, 8 and 15 threads (more threads
// than some images have rows: the team is cut to the rows).
const std::vector<Run> team_runs = {{2, simd_best}, {8, simd_best}, {15, simd_best}};

// Runs the case on the reference, then on the engine in each of `runs`.
void check_case(const Case& c, const std::vector<Run>& runs) {
    SCOPED_TRACE(c.description);
    const Result reference = segment(c, 0, simd_best);
    for (const Run& run : runs) {
        SCOPED_TRACE("threads=" + std::to_string(run.threads) + " level " + simd_level_name(run.level));
        expect_same(reference, segment(c, run.threads, run.level));
    }
}

// Small images of every shape from 1 x 1 up, every kind, K, m and value style.
void random_small_images(const std::vector<Run>& runs) {
    Random r{20261218};
    const int random_case_count = quick_run() ? 150 : 400;
    for (int i = 0; i < random_case_count; ++i) {
        const int32_t W = i < 8 ? 1 + i % 2 : pick(r, 1, i % 5 == 0 ? 60 : 24);
        const int32_t H = i < 8 ? 1 + i / 4 : pick(r, 1, i % 7 == 0 ? 60 : 24);
        check_case(random_case(r, W, H), runs);
        if (::testing::Test::HasFailure()) return;
    }
}

// A few images of a few hundred pixels on a side, with realistic seed counts,
// where the rows are shared out among the threads in earnest.
void large_images(const std::vector<Run>& runs) {
    struct Shape {
        int32_t W, H;
    };
    const std::vector<Shape> shapes = quick_run() ? std::vector<Shape>{{300, 40}, {37, 210}}
                                                  : std::vector<Shape>{{300, 40}, {37, 210}, {257, 190}, {120, 300}};
    Random r{77};
    for (const DistanceKindInfo& info : distance_kinds) {
        const DistanceKind kind = info.number;
        for (const Shape& shape : shapes) {
            Case c = random_case(r, shape.W, shape.H);
            c.kind = kind;
            c.K = pick(r, 20, 400);
            c.description += " (kind " + std::to_string(kind) + ", K " + std::to_string(c.K) + ")";
            check_case(c, runs);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Euclidean images of patches with their own spectra plus a little noise, with
// many bands: the partial sums of the losing seeds pass their limits early, so
// the kernels stop whole runs, drop single blocks of pairs of seeds and go on
// with the rest, at several spatial weights (the limits hinge on it).
void euclidean_early_stops(const std::vector<Run>& runs) {
    Random r{4242};
    const double weights[] = {0.05, 0.3, 0.6, 0.95};
    for (int i = 0; i < 8; ++i) {
        Case c;
        c.W = pick(r, 40, 90);
        c.H = pick(r, 20, 50);
        c.B = pick(r, 16, 70);
        c.K = pick(r, 10, 120);
        c.m = weights[i % 4];
        c.kind = 1;
        c.connectivity = 1;
        const int32_t patch = pick(r, 5, 17);
        c.image.resize(static_cast<size_t>(c.W) * c.H * c.B);
        for (int32_t y = 0; y < c.H; ++y) {
            for (int32_t x = 0; x < c.W; ++x) {
                const uint64_t material = static_cast<uint64_t>((x / patch) * 31 + (y / patch) * 17) % 7;
                for (int32_t b = 0; b < c.B; ++b) {
                    c.image[(static_cast<size_t>(y) * c.W + x) * c.B + b] =
                        0.1 * static_cast<double>(material) + 0.01 * b * static_cast<double>(material % 3) +
                        0.02 * unit(r);
                }
            }
        }
        c.description = "W=" + std::to_string(c.W) + " H=" + std::to_string(c.H) + " B=" + std::to_string(c.B) +
                        " K=" + std::to_string(c.K) + " m=" + std::to_string(c.m) + " patches";
        check_case(c, runs);
        if (::testing::Test::HasFailure()) return;
    }
}

class Differential : public LevelTest {};

TEST_P(Differential, RandomSmallImages) { random_small_images(level_runs(level())); }
TEST_P(Differential, LargeImages) { large_images(level_runs(level())); }
TEST_P(Differential, EuclideanEarlyStops) { euclidean_early_stops(level_runs(level())); }

TAVLIN_AT_EVERY_LEVEL(Differential);

TEST(Differential, RandomSmallImagesOnTeams) { random_small_images(team_runs); }
TEST(Differential, LargeImagesOnTeams) { large_images(team_runs); }
TEST(Differential, EuclideanEarlyStopsOnTeams) { euclidean_early_stops(team_runs); }

}  // namespace
