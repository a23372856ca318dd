#include "engine/simd/fp_rules.h"

#include "cluster_pixels_reference.h"

#include <cfloat>
#include <cmath>

#include "engine/clustering/cluster_pixels.h"
#include "engine/kinds/distance_measures.h"

namespace {

struct Window {
    int32_t x_lo, x_hi, y_lo, y_hi;
};

// One bound of a search window in image coordinates: the scene coordinate
// truncated toward zero, less the image's origin, clipped to the image.
int32_t window_bound(double scene, int64_t origin, int32_t extent) {
    const int64_t bound = static_cast<int64_t>(scene) - origin;
    return static_cast<int32_t>(bound < 0 ? 0 : (bound > extent ? extent : bound));
}

// The half-open search window of a seed at (sx, sy) (scene coordinates):
// bounds truncated toward zero, then clipped to the image.
Window search_window(double sx, double sy, int32_t S, int32_t W, int32_t H, int64_t x0, int64_t y0) {
    Window w;
    w.x_lo = window_bound(sx - S, x0, W);
    w.y_lo = window_bound(sy - S, y0, H);
    w.x_hi = window_bound(sx + S, x0, W);
    w.y_hi = window_bound(sy + S, y0, H);
    return w;
}

}  // namespace

bool cluster_pixels_reference(const ClusteringProblem& problem, const EngineOptions&,
                              const ScratchAllocator& allocator) {
    SpectralImage image = problem.image;
    double* seed_spectra = problem.seed_spectra;
    const int32_t B = problem.B;
    double* seed_x = problem.seed_x;
    double* seed_y = problem.seed_y;
    const int32_t W = problem.W;
    const int32_t H = problem.H;
    const int32_t n = problem.n;
    LabelMap labels = problem.labels;
    const int32_t S = problem.S;
    const double m = problem.m;
    const DistanceKind distance_kind = problem.distance_kind;
    const int64_t pixel_count = static_cast<int64_t>(W) * H;
    const int64_t spectrum_count = static_cast<int64_t>(n) * B;
    Workspace scratch(allocator);
    double* best_distance = scratch.array<double>(pixel_count);
    double* member_count = scratch.array<double>(n);
    double* inverse_count = scratch.array<double>(n);
    double* spectrum_sum = scratch.array<double>(spectrum_count);
    double* x_sum = scratch.array<double>(n);
    double* y_sum = scratch.array<double>(n);

    const double spatial_factor = m / static_cast<double>(S);
    const double spectral_factor = 1.0 - m;

    for (int32_t iteration = 0; iteration < cluster_iterations; ++iteration) {
        for (int64_t p = 0; p < pixel_count; ++p) {
            best_distance[p] = DBL_MAX;
        }

        for (int32_t k = 0; k < n; ++k) {
            const double sx = seed_x[k];
            const double sy = seed_y[k];
            const double* seed = seed_spectra + static_cast<int64_t>(k) * B;
            const Window w = search_window(sx, sy, S, W, H, problem.x0, problem.y0);
            for (int32_t y = w.y_lo; y < w.y_hi; ++y) {
                for (int32_t x = w.x_lo; x < w.x_hi; ++x) {
                    const int32_t p = y * W + x;
                    if (problem.mask != nullptr && problem.mask[p] == 0) continue;
                    const double d = spectral_distance(distance_kind, image + static_cast<int64_t>(p) * B, seed, B);
                    const double dy = static_cast<double>(problem.y0 + y) - sy;
                    const double dx = static_cast<double>(problem.x0 + x) - sx;
                    const double r = std::sqrt(dx * dx + dy * dy);
                    const double combined = r * spatial_factor + spectral_factor * d;
                    if (best_distance[p] > combined) {
                        best_distance[p] = combined;
                        labels[p] = k;
                    }
                }
            }
        }

        for (int32_t k = 0; k < n; ++k) {
            member_count[k] = 0.0;
            x_sum[k] = 0.0;
            y_sum[k] = 0.0;
        }
        for (int64_t e = 0; e < spectrum_count; ++e) {
            spectrum_sum[e] = 0.0;
        }
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                const int32_t p = y * W + x;
                const int32_t l = labels[p];
                if (l < 0) {
                    continue;
                }
                const double* pixel = image + static_cast<int64_t>(p) * B;
                double* sums = spectrum_sum + static_cast<int64_t>(l) * B;
                for (int32_t b = 0; b < B; ++b) {
                    sums[b] += pixel[b];
                }
                x_sum[l] += static_cast<double>(problem.x0 + x);
                y_sum[l] += static_cast<double>(problem.y0 + y);
                member_count[l] += 1.0;
            }
        }
        // A seed that holds no pixel keeps its position and spectrum: the
        // mean of no pixels is no position.
        for (int32_t k = 0; k < n; ++k) {
            if (member_count[k] > 0.0) inverse_count[k] = 1.0 / member_count[k];
        }
        for (int32_t k = 0; k < n; ++k) {
            if (!(member_count[k] > 0.0)) continue;
            double* spectrum = seed_spectra + static_cast<int64_t>(k) * B;
            const double* sums = spectrum_sum + static_cast<int64_t>(k) * B;
            for (int32_t b = 0; b < B; ++b) {
                spectrum[b] = sums[b] * inverse_count[k];
            }
            seed_x[k] = x_sum[k] * inverse_count[k];
            seed_y[k] = y_sum[k] * inverse_count[k];
        }
    }

    return true;
}
