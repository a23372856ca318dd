#include "random_cases.h"

#include <limits>

#include "engine/pipeline/level_check.h"

uint64_t next_bits(Random& r) {
    uint64_t z = (r.state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

int pick(Random& r, int lo, int hi) {
    return lo + static_cast<int>(next_bits(r) % static_cast<uint64_t>(hi - lo + 1));
}

double unit(Random& r) { return static_cast<double>(next_bits(r) >> 11) * 0x1.0p-53; }

namespace {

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

}  // namespace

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


SegmentationInput request_for(const Case& c) {
    SegmentationInput request;
    request.image = c.image.data();
    request.W = c.W;
    request.H = c.H;
    request.B = c.B;
    request.K = c.K;
    request.m = c.m;
    request.kind = c.kind;
    request.connectivity = c.connectivity == 1;
    request.options.simd_level = call_simd_level(c.kind, simd_best);
    return request;
}
