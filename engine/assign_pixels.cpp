#include "assign_pixels.h"

#include <cfloat>
#include <cmath>
#include <limits>

// A segment holds the spectra of up to segment_pixels consecutive pixels of a
// row, band-major (band b of lane i at b * segment_pixels + i), so that one seed
// is evaluated against all lanes together: each lane is an independent
// (pixel, seed) pair with its own running sum in band order.

namespace {

constexpr int32_t G = segment_pixels;

// Copies the lanes' raw spectra (plane 0) or their band-normalised spectra
// a_b = p_b / P (plane 0, or plane 1 for kind 4). Assumes lanes first_pixel ..
// first_pixel + lanes - 1 lie in the image.
void fill_segment(const AssignmentInput& in, int64_t first_pixel, int32_t lanes, double* segment) {
    const int32_t B = in.B;
    const bool raw = in.kind == euclidean_kind || in.kind == angle_kind || in.kind == divergence_tangent_kind;
    const bool normalised = in.kind == divergence_kind || in.kind == divergence_tangent_kind;
    double* raw_plane = segment;
    double* normalised_plane = in.kind == divergence_tangent_kind ? segment + static_cast<int64_t>(B) * G : segment;
    for (int32_t i = 0; i < lanes; ++i) {
        const int64_t p = first_pixel + i;
        const double* pixel = in.image + p * B;
        if (raw) {
            for (int32_t b = 0; b < B; ++b) raw_plane[static_cast<int64_t>(b) * G + i] = pixel[b];
        }
        if (normalised) {
            const double sum = in.pixel_sum[p];
            for (int32_t b = 0; b < B; ++b) normalised_plane[static_cast<int64_t>(b) * G + i] = pixel[b] / sum;
        }
    }
}

// Euclidean distance of lanes lo .. hi - 1 against one seed spectrum.
void euclidean_lanes(const double* plane, const double* seed, int32_t B, int32_t lo, int32_t hi, double* d) {
    double sum[G];
    for (int32_t i = lo; i < hi; ++i) sum[i] = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        const double s = seed[b];
        const double* row = plane + static_cast<int64_t>(b) * G;
        for (int32_t i = lo; i < hi; ++i) {
            const double difference = row[i] - s;
            sum[i] += difference * difference;
        }
    }
    for (int32_t i = lo; i < hi; ++i) d[i] = std::sqrt(sum[i]);
}

// Band dot products p . s of lanes lo .. hi - 1 against one seed spectrum.
void dot_lanes(const double* plane, const double* seed, int32_t B, int32_t lo, int32_t hi, double* dot) {
    for (int32_t i = lo; i < hi; ++i) dot[i] = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        const double s = seed[b];
        const double* row = plane + static_cast<int64_t>(b) * G;
        for (int32_t i = lo; i < hi; ++i) dot[i] += row[i] * s;
    }
}

// Spectral information divergence of lanes lo .. hi - 1 (normalised spectra a)
// against one seed distribution c: sum of log(a_b / c_b) * (a_b - c_b).
void divergence_lanes(const double* plane, const double* c, int32_t B, int32_t lo, int32_t hi, double* d) {
    for (int32_t i = lo; i < hi; ++i) d[i] = 0.0;
    for (int32_t b = 0; b < B; ++b) {
        const double cb = c[b];
        const double* row = plane + static_cast<int64_t>(b) * G;
        for (int32_t i = lo; i < hi; ++i) {
            const double a = row[i];
            d[i] += std::log(a / cb) * (a - cb);
        }
    }
}

// The spectral term of lanes lo .. hi - 1 (pixels first_pixel + i) against seed k.
void spectral_lanes(const AssignmentInput& in, const double* segment, int64_t first_pixel, int32_t k,
                    int32_t lo, int32_t hi, double* d) {
    const int32_t B = in.B;
    const int64_t seed_offset = static_cast<int64_t>(k) * B;
    switch (in.kind) {
        case euclidean_kind:
            euclidean_lanes(segment, in.seed_spectra + seed_offset, B, lo, hi, d);
            break;
        case angle_kind: {
            double dot[G];
            dot_lanes(segment, in.seed_spectra + seed_offset, B, lo, hi, dot);
            const double seed_norm = in.seed_norm[k];
            for (int32_t i = lo; i < hi; ++i) {
                const double cosine = dot[i] / (seed_norm * in.pixel_norm[first_pixel + i]);
                d[i] = std::acos(cosine);
            }
            break;
        }
        case divergence_kind:
            divergence_lanes(segment, in.seed_distribution + seed_offset, B, lo, hi, d);
            break;
        case divergence_tangent_kind: {
            double dot[G];
            dot_lanes(segment, in.seed_spectra + seed_offset, B, lo, hi, dot);
            divergence_lanes(segment + static_cast<int64_t>(B) * G, in.seed_distribution + seed_offset, B, lo, hi,
                             d);
            const double seed_norm = in.seed_norm[k];
            for (int32_t i = lo; i < hi; ++i) {
                const double cosine = dot[i] / (seed_norm * in.pixel_norm[first_pixel + i]);
                const double angle = std::acos(cosine);
                const double tangent = std::tan(angle);
                d[i] = d[i] * tangent;
            }
            break;
        }
        default:
            for (int32_t i = lo; i < hi; ++i) d[i] = std::numeric_limits<double>::quiet_NaN();
            break;
    }
}

}  // namespace

int32_t segment_planes(DistanceKind kind) { return kind == divergence_tangent_kind ? 2 : 1; }

void assign_row(const AssignmentInput& in, int32_t y, double* segment) {
    const int32_t W = in.W;
    const int64_t row_pixel = static_cast<int64_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) {
        in.best_distance[row_pixel + x] = DBL_MAX;
    }
    const int64_t first_seed = in.row_start[y];
    const int64_t end_seed = in.row_start[y + 1];
    if (first_seed == end_seed) {
        return;
    }
    const double row_y = static_cast<double>(y);
    double d[G];
    for (int32_t segment_x = 0; segment_x < W; segment_x += G) {
        const int32_t lanes = W - segment_x < G ? W - segment_x : G;
        const int64_t first_pixel = row_pixel + segment_x;
        bool filled = false;
        for (int64_t j = first_seed; j < end_seed; ++j) {
            const int32_t k = in.row_seeds[j];
            int32_t lo = in.window_x_lo[k] - segment_x;
            int32_t hi = in.window_x_hi[k] - segment_x;
            if (lo < 0) lo = 0;
            if (hi > lanes) hi = lanes;
            if (lo >= hi) {
                continue;
            }
            if (!filled) {
                fill_segment(in, first_pixel, lanes, segment);
                filled = true;
            }
            spectral_lanes(in, segment, first_pixel, k, lo, hi, d);
            const double sx = in.seed_x[k];
            const double dy = row_y - in.seed_y[k];
            for (int32_t i = lo; i < hi; ++i) {
                const double dx = static_cast<double>(segment_x + i) - sx;
                const double r = std::sqrt(dx * dx + dy * dy);
                const double combined = r * in.spatial_factor + in.spectral_factor * d[i];
                const int64_t p = first_pixel + i;
                if (in.best_distance[p] > combined) {
                    in.best_distance[p] = combined;
                    in.labels[p] = k;
                }
            }
        }
    }
}
