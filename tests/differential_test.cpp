// The engine against the straightforward reference loop on many random inputs:
// labels, seed positions and seed spectra must agree to the bit, for every
// thread count, and through the gateway with the connectivity pass as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "call_support.h"
#include "engine/cluster_pixels.h"
#include "engine/connectivity.h"
#include "engine/seed_grid.h"
#include "reference/cluster_pixels_reference.h"
#include "standin_host.h"

namespace {

#ifdef TAVLIN_SANITIZED_BUILD
constexpr int random_case_count = 150;
#else
constexpr int random_case_count = 400;
#endif

// splitmix64: a small generator whose sequence is the same on every platform.
struct Random {
    uint64_t state;
};

uint64_t next_bits(Random& r) {
    uint64_t z = (r.state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// An integer in lo .. hi.
int pick(Random& r, int lo, int hi) {
    return lo + static_cast<int>(next_bits(r) % static_cast<uint64_t>(hi - lo + 1));
}

// A double in [0, 1).
double unit(Random& r) { return static_cast<double>(next_bits(r) >> 11) * 0x1.0p-53; }

// One clustering problem as the gateway sets it up.
struct Case {
    int32_t W = 0, H = 0, B = 0, K = 0;
    double m = 0.5;
    DistanceKind kind = 1;
    double connectivity = 1;
    std::vector<double> image;
    std::string description;
};

// The values an image is drawn from: smooth positive spectra, small integers
// (many exact ties), signed values, and occasional zeros, NaN and infinities.
double image_value(Random& r, int style, int b) {
    const int special = pick(r, 0, 199);
    if (style >= 2 && special == 0) return std::numeric_limits<double>::quiet_NaN();
    if (style >= 2 && special == 1) return std::numeric_limits<double>::infinity();
    if (style >= 2 && special == 2) return -std::numeric_limits<double>::infinity();
    if (style >= 1 && special < 12) return 0.0;
    switch (style % 4) {
        case 0:
            return 0.2 + 0.05 * b + unit(r);
        case 1:
            return static_cast<double>(pick(r, 0, 3));
        case 2:
            return unit(r) * 2.0 - 0.5;
        default:
            return static_cast<double>(pick(r, -2, 2));
    }
}

Case random_case(Random& r, int32_t W, int32_t H) {
    Case c;
    c.W = W;
    c.H = H;
    // Some spectra longer than the engine's stretch between early-stop checks.
    const int band_choice = pick(r, 0, 9);
    c.B = band_choice == 0 ? 0 : band_choice < 7 ? pick(r, 1, 12) : pick(r, 15, 48);
    const int32_t N = W * H;
    switch (pick(r, 0, 5)) {
        case 0: c.K = pick(r, -2, 1); break;
        case 1: c.K = 4 * N + pick(r, 0, 3); break;
        case 2: c.K = pick(r, 3 * N, 4 * N); break;
        default: c.K = pick(r, 1, N < 2 ? 2 : N / 2 + 1); break;
    }
    const double weights[] = {0.0, 1.0, 0.5, 0.05, 0.95, -0.3, 1.4, 3.0};
    c.m = pick(r, 0, 2) == 0 ? unit(r) * 2.0 - 0.5 : weights[pick(r, 0, 7)];
    c.kind = pick(r, 1, 4);
    c.connectivity = pick(r, 0, 3) == 0 ? 0 : 1;
    const int style = pick(r, 0, 7);
    c.image.resize(static_cast<size_t>(N) * c.B);
    for (int32_t p = 0; p < N; ++p)
        for (int32_t b = 0; b < c.B; ++b) c.image[static_cast<size_t>(p) * c.B + b] = image_value(r, style, b);
    c.description = "W=" + std::to_string(W) + " H=" + std::to_string(H) + " B=" + std::to_string(c.B) +
                    " K=" + std::to_string(c.K) + " m=" + std::to_string(c.m) + " kind=" + std::to_string(c.kind) +
                    " style=" + std::to_string(style);
    return c;
}

// Labels and seeds after the clustering loop.
struct Clustering {
    int32_t S = 0, n = 0;
    std::vector<int32_t> labels;
    std::vector<double> seed_x, seed_y, seed_spectra;
};

// Seeds on the grid, every label -1, then the given loop; thread_count 0 runs
// the reference. vector_width caps the engine's kernels (8 AVX-512, 4 AVX2,
// 2 SSE2).
Clustering cluster(const Case& c, int32_t thread_count, int32_t vector_width = 8) {
    Clustering out;
    const int32_t N = c.W * c.H;
    out.S = grid_step(N, c.K);
    std::vector<int32_t> seed_indices(static_cast<size_t>(N) + 1);
    place_seeds(out.S, c.W, c.H, seed_indices.data(), out.n);
    out.seed_x.resize(out.n);
    out.seed_y.resize(out.n);
    out.seed_spectra.resize(static_cast<size_t>(out.n) * c.B);
    init_seed_set(c.image.data(), c.B, c.W, seed_indices.data(), out.n, out.seed_x.data(), out.seed_y.data(),
                  out.seed_spectra.data());
    out.labels.assign(N, unassigned_label);
    if (thread_count == 0) {
        cluster_pixels_reference(c.image.data(), out.seed_spectra.data(), c.B, out.seed_x.data(), out.seed_y.data(),
                                 c.W, c.H, out.n, out.labels.data(), out.S, c.m, c.kind);
    } else {
        cluster_pixels_on_threads(c.image.data(), out.seed_spectra.data(), c.B, out.seed_x.data(),
                                  out.seed_y.data(), c.W, c.H, out.n, out.labels.data(), out.S, c.m, c.kind,
                                  thread_count, nullptr, vector_width);
    }
    return out;
}

void expect_same_clustering(const Clustering& expected, const Clustering& actual) {
    ASSERT_EQ(actual.n, expected.n);
    EXPECT_EQ(actual.labels, expected.labels);
    EXPECT_TRUE(same_bits(actual.seed_x, expected.seed_x)) << "seed x differs";
    EXPECT_TRUE(same_bits(actual.seed_y, expected.seed_y)) << "seed y differs";
    EXPECT_TRUE(same_bits(actual.seed_spectra, expected.seed_spectra)) << "seed spectra differ";
}

// The gateway's four outputs computed from a reference clustering.
CallOutputs expected_outputs(const Case& c, const Clustering& reference) {
    const int32_t N = c.W * c.H;
    std::vector<int32_t> final_labels = reference.labels;
    int32_t L = reference.n;
    if (c.connectivity == 1 && reference.n >= 1) {
        enforce_connectivity(reference.labels.data(), c.W, c.H, reference.n, final_labels.data(), L);
    }
    CallOutputs out;
    for (int32_t p = 0; p < N; ++p) out.labels.push_back(final_labels[p] + 1);
    out.label_count = L;
    for (int32_t i = 0; i < L; ++i) {
        out.seed_x.push_back(i < reference.n ? reference.seed_x[i] + 1.0 : std::numeric_limits<double>::quiet_NaN());
        out.seed_y.push_back(i < reference.n ? reference.seed_y[i] + 1.0 : std::numeric_limits<double>::quiet_NaN());
    }
    return out;
}

// Runs the case on the reference, on the engine with 1, 2, 3 and 7 threads
// (1 and 3 also with AVX2 only and with SSE2 only), and through the gateway with TAVLIN_NUM_THREADS
// at gateway_threads.
void check_case(const Case& c, const char* gateway_threads) {
    SCOPED_TRACE(c.description);
    const Clustering reference = cluster(c, 0);
    struct Run {
        int32_t threads;
        int32_t vector_width;
    };
    for (const Run& run : {Run{1, 8}, Run{2, 8}, Run{3, 8}, Run{7, 8}, Run{1, 4}, Run{3, 4}, Run{1, 2}, Run{3, 2}}) {
        SCOPED_TRACE("threads=" + std::to_string(run.threads) + " vector width " + std::to_string(run.vector_width));
        expect_same_clustering(reference, cluster(c, run.threads, run.vector_width));
    }

    CallArguments a;
    a.image = c.image;
    a.width = c.W;
    a.height = c.H;
    a.band_count = c.B;
    a.superpixel_count = c.K;
    a.spatial_weight = c.m;
    a.distance_kind = c.kind;
    a.connectivity = c.connectivity;
    setenv("TAVLIN_NUM_THREADS", gateway_threads, 1);
    const CallOutputs actual = call_tavlin(a);
    unsetenv("TAVLIN_NUM_THREADS");
    const CallOutputs expected = expected_outputs(c, reference);
    EXPECT_EQ(actual.labels, expected.labels);
    EXPECT_EQ(actual.label_count, expected.label_count);
    EXPECT_TRUE(same_bits(actual.seed_x, expected.seed_x)) << "output seed x differs";
    EXPECT_TRUE(same_bits(actual.seed_y, expected.seed_y)) << "output seed y differs";
    EXPECT_EQ(standin::live_blocks(), 0u);
}

// Small images of every shape from 1 x 1 up, every kind, K, m and value style.
TEST(Differential, RandomSmallImages) {
    Random r{20261218};
    const char* settings[] = {"1", "2", "7", "", "x"};
    for (int i = 0; i < random_case_count; ++i) {
        const int32_t W = i < 8 ? 1 + i % 2 : pick(r, 1, i % 5 == 0 ? 60 : 24);
        const int32_t H = i < 8 ? 1 + i / 4 : pick(r, 1, i % 7 == 0 ? 60 : 24);
        check_case(random_case(r, W, H), settings[i % 5]);
        if (HasFailure()) return;
    }
}

// A few images of a few hundred pixels on a side, with realistic seed counts,
// where the rows are shared out among the threads in earnest.
TEST(Differential, LargeImages) {
    struct Shape {
        int32_t W, H;
    };
#ifdef TAVLIN_SANITIZED_BUILD
    const Shape shapes[] = {{300, 40}, {37, 210}};
#else
    const Shape shapes[] = {{300, 40}, {37, 210}, {257, 190}, {120, 300}};
#endif
    Random r{77};
    for (DistanceKind kind = 1; kind <= 4; ++kind) {
        for (const Shape& shape : shapes) {
            Case c = random_case(r, shape.W, shape.H);
            c.kind = kind;
            c.K = pick(r, 20, 400);
            c.description += " (kind " + std::to_string(kind) + ", K " + std::to_string(c.K) + ")";
            check_case(c, "3");
            if (HasFailure()) return;
        }
    }
}

// Euclidean images of patches with their own spectra plus a little noise, with
// many bands: the partial sums of the losing seeds pass their limits early, so
// the kernels stop whole runs, drop single blocks of pairs of seeds and go on
// with the rest, at several spatial weights (the limits hinge on it).
TEST(Differential, EuclideanEarlyStops) {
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
        check_case(c, "2");
        if (HasFailure()) return;
    }
}

}  // namespace
