#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/clustering/cluster_pixels.h"
#include "engine/kinds/distance_kinds.h"
#include "engine/pipeline/level_check.h"
#include "engine_support.h"
#include "random_cases.h"
#include "reference/cluster_pixels_reference.h"

namespace {

// A hand-made clustering problem: image, seeds and starting labels (all -1).
struct Problem {
    int32_t W, H, B;
    std::vector<double> image;
    std::vector<double> seed_x, seed_y, seed_spectra;
    std::vector<int32_t> labels;
    CountingAllocator counts;

    Problem(int32_t W_, int32_t H_, int32_t B_, std::vector<double> image_, std::vector<double> xs,
            std::vector<double> ys, std::vector<double> spectra)
        : W(W_), H(H_), B(B_), image(std::move(image_)), seed_x(std::move(xs)), seed_y(std::move(ys)),
          seed_spectra(std::move(spectra)), labels(static_cast<size_t>(W_) * H_, -1) {}

    void run(int32_t S, double m, DistanceKind kind) {
        ClusteringProblem problem;
        problem.image = image.data();
        problem.seed_spectra = seed_spectra.data();
        problem.B = B;
        problem.seed_x = seed_x.data();
        problem.seed_y = seed_y.data();
        problem.W = W;
        problem.H = H;
        problem.n = static_cast<int32_t>(seed_x.size());
        problem.labels = labels.data();
        problem.S = S;
        problem.m = m;
        problem.distance_kind = kind;
        EngineOptions options;
        options.simd_level = call_simd_level(kind, simd_best);
        EXPECT_TRUE(cluster_pixels(problem, options, counts.allocator()));
        EXPECT_EQ(counts.live_blocks, 0u) << "scratch memory was not released";
    }
};

// A seed follows its pixels; a pixel its window no longer covers keeps its label
// and still counts towards the seed's mean.
TEST(ClusterPixels, SingleRowWorkedExample) {
    std::vector<double> image;
    for (int x = 0; x < 12; ++x) image.push_back(x);
    Problem problem(12, 1, 1, image, {5}, {0}, {5});
    problem.run(3, 0.5, euclidean_kind);
    EXPECT_EQ(problem.labels, (std::vector<int32_t>{-1, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1}));
    EXPECT_EQ(problem.seed_x[0], 4.0);
    EXPECT_EQ(problem.seed_y[0], 0.0);
    EXPECT_EQ(problem.seed_spectra[0], 4.0);
}

// At equal distance the lower seed index keeps the pixel.
TEST(ClusterPixels, TieGoesToLowerSeed) {
    Problem problem(3, 1, 1, {1, 1, 1}, {0, 2}, {0, 0}, {1, 1});
    problem.run(2, 0.5, euclidean_kind);
    EXPECT_EQ(problem.labels, (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(problem.seed_x[0], 0.5);
    EXPECT_EQ(problem.seed_x[1], 2.0);
}

// Two seeds on one pixel: seed 1 ties with seed 0 everywhere, so it holds no
// pixel after the first assignment. It keeps its position and spectrum rather
// than moving to (0, 0) with a zero spectrum, and so under every kind it
// claims nothing for the rest of the call (under the Euclidean distance a
// seed at the corner with a zero spectrum would win pixel 0 back).
TEST(ClusterPixels, EmptiedSeedKeepsItsPlace) {
    for (DistanceKind kind : {angle_kind, euclidean_kind}) {
        SCOPED_TRACE(kind);
        Problem problem(4, 1, 1, {1, 2, 3, 4}, {1, 1}, {0, 0}, {2, 2});
        problem.run(2, 0.5, kind);
        EXPECT_EQ(problem.labels, (std::vector<int32_t>{0, 0, 0, -1}));
        EXPECT_EQ(problem.seed_x[0], 1.0);
        EXPECT_EQ(problem.seed_spectra[0], 2.0);
        EXPECT_EQ(problem.seed_x[1], 1.0);
        EXPECT_EQ(problem.seed_y[1], 0.0);
        EXPECT_EQ(problem.seed_spectra[1], 2.0);
    }
}

// A seed just below a whole row: sy + S rounds up to the next whole number
// while sy - S truncates below it, so its window spans 2S + 1 rows (24 to 38
// for S = 7), one more than a grid seed's. The row lists must hold them all;
// the sanitizer build catches a list one row short.
TEST(ClusterPixels, WindowOfTwoSPlusOneRows) {
    const double sy = 31.999999999999996;
    ASSERT_EQ(static_cast<int32_t>(sy + 7) - static_cast<int32_t>(sy - 7), 15);
    Problem problem(3, 60, 1, std::vector<double>(180, 1.0), {1}, {sy}, {1.0});
    problem.run(7, 0.5, euclidean_kind);
    for (int32_t y = 0; y < 60; ++y) {
        // After the first iteration the seed sits at the mean row 31.0.
        const int32_t expected = y >= 24 && y <= 38 ? 0 : -1;
        EXPECT_EQ(problem.labels[static_cast<size_t>(y) * 3], expected) << "row " << y;
    }
}

// Means are sums times the reciprocal count: 7 * (1/3) is one bit below 7 / 3.
TEST(ClusterPixels, MeansUseReciprocalCount) {
    Problem problem(3, 1, 1, {1, 2, 4}, {1}, {0}, {2});
    problem.run(2, 0.0, euclidean_kind);
    EXPECT_EQ(problem.labels, (std::vector<int32_t>{0, 0, 0}));
    ASSERT_NE(7.0 * (1.0 / 3.0), 7.0 / 3.0);
    EXPECT_EQ(problem.seed_spectra[0], 7.0 * (1.0 / 3.0));
    EXPECT_EQ(problem.seed_x[0], 1.0);
}

// Without seeds nothing is claimed, and the loop needs no scratch memory and
// no pass over the rows: an empty image 2^31 - 1 rows high returns at once.
TEST(ClusterPixels, NoSeedsLeavesEveryPixelUnassigned) {
    struct Case {
        int32_t W, H;
    };
    for (const Case& c : {Case{4, 3}, Case{0, 2147483647}}) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
        const size_t pixels = static_cast<size_t>(c.W) * c.H;
        Problem problem(c.W, c.H, 2, std::vector<double>(pixels * 2, 1.0), {}, {}, {});
        problem.run(0, 0.5, divergence_kind);
        EXPECT_EQ(problem.labels, std::vector<int32_t>(pixels, -1));
        EXPECT_EQ(problem.counts.allocations, 0u);
    }
}

// A zero spectrum makes the angle and the divergences NaN: that pixel is never
// claimed, whatever the spatial term.
TEST(ClusterPixels, PixelWithOnlyNaNCandidatesStaysUnassigned) {
    for (DistanceKind kind : {angle_kind, divergence_kind, divergence_tangent_kind}) {
        SCOPED_TRACE(kind);
        Problem problem(3, 1, 2, {1, 2, 0, 0, 1, 2}, {0}, {0}, {1, 2});
        problem.run(2, 0.5, kind);
        EXPECT_EQ(problem.labels[0], 0);
        EXPECT_EQ(problem.labels[1], -1);
    }
}

}  // namespace

// The team's seed sums against the reference loop where their order is
// hardest to keep: many threads on a narrow tall image (rows assigned far
// out of order, long chains of one seed's rows) and on one row a thread,
// starting labels naming seeds anywhere in the image (a pixel no window
// covers keeps its label, so distant rows add to a seed), small windows,
// with and without masks, every kind: the sums by chunks of seeds must add
// each seed's pixels in raster order whichever rows hold them.
TEST(ClusterPixels, TeamSumsKeepRasterOrder) {
    struct Shape {
        int32_t W, H, B, S, threads;
    };
    const Shape shapes[] = {{3, 240, 4, 2, 15}, {64, 15, 7, 3, 15}, {37, 90, 5, 4, 8}, {200, 2, 3, 5, 2},
                            {1, 61, 2, 1, 3}};
    Random r{2512};
    for (const Shape& shape : shapes) {
        for (DistanceKind kind = 1; kind <= kind_count; ++kind) {
            for (const bool masked : {false, true}) {
                SCOPED_TRACE(testing::Message() << shape.W << " x " << shape.H << " kind " << kind
                                                << (masked ? " masked" : ""));
                const int32_t W = shape.W, H = shape.H, B = shape.B;
                const size_t N = static_cast<size_t>(W) * H;
                const int32_t n = pick(r, 2, static_cast<int>(N / 4 + 2));
                std::vector<double> image(N * B);
                for (double& v : image) v = 0.1 + unit(r);
                std::vector<uint8_t> mask(N, 1);
                std::vector<int32_t> labels(N);
                for (size_t p = 0; p < N; ++p) {
                    if (masked && pick(r, 0, 4) == 0) mask[p] = 0;
                    labels[p] = mask[p] != 0 && pick(r, 0, 1) == 0 ? pick(r, 0, n - 1) : -1;
                }
                std::vector<double> xs(n), ys(n), spectra(static_cast<size_t>(n) * B);
                for (int32_t k = 0; k < n; ++k) {
                    xs[k] = unit(r) * W;
                    ys[k] = unit(r) * H;
                    for (int32_t b = 0; b < B; ++b) spectra[static_cast<size_t>(k) * B + b] = 0.1 + unit(r);
                }
                struct Run {
                    std::vector<int32_t> labels;
                    std::vector<double> xs, ys, spectra;
                };
                const auto run = [&](ClusteringLoop loop, int32_t threads) {
                    Run out{labels, xs, ys, spectra};
                    ClusteringProblem problem;
                    problem.image = image.data();
                    problem.seed_spectra = out.spectra.data();
                    problem.B = B;
                    problem.seed_x = out.xs.data();
                    problem.seed_y = out.ys.data();
                    problem.W = W;
                    problem.H = H;
                    problem.n = n;
                    problem.labels = out.labels.data();
                    problem.S = shape.S;
                    problem.m = 0.3;
                    problem.distance_kind = kind;
                    problem.mask = masked ? mask.data() : nullptr;
                    EngineOptions options;
                    options.threads = threads;
                    options.simd_level = call_simd_level(kind, simd_best);
                    CountingAllocator counts;
                    EXPECT_TRUE(loop(problem, options, counts.allocator()));
                    EXPECT_EQ(counts.live_blocks, 0u) << "scratch memory was not released";
                    return out;
                };
                const Run expected = run(cluster_pixels_reference, 1);
                for (const int32_t threads : {shape.threads, 2}) {
                    SCOPED_TRACE(testing::Message() << threads << " threads");
                    const Run engine = run(cluster_pixels, threads);
                    EXPECT_EQ(engine.labels, expected.labels);
                    EXPECT_TRUE(same_bits(engine.xs, expected.xs));
                    EXPECT_TRUE(same_bits(engine.ys, expected.ys));
                    EXPECT_TRUE(same_bits(engine.spectra, expected.spectra));
                }
                if (HasFailure()) return;
            }
        }
    }
}
