/*
 * Fills a cube by formula, with no random state, so equal dimensions give equal values. A hash of
 * the region picks each pixel's spectrum, and a hash of each sample's index adds its noise.
 */
#include "synthetic_cube.h"

#include <cmath>

namespace {

uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// The top 24 bits over 2^24, so the result is below 1.
double unit(uint32_t h) { return static_cast<double>(mix(h) >> 8) / 16777216.0; }

}  // namespace

std::vector<double> synthetic_cube(int32_t W, int32_t H, int32_t B) {
    std::vector<double> cube(static_cast<size_t>(W) * H * B);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            // Regions of about 23 x 17 pixels with wavy borders, one of 12 materials each.
            const int32_t region_x = (x + static_cast<int32_t>(4.0 * std::sin(y * 0.21))) / 23;
            const int32_t region_y = (y + static_cast<int32_t>(4.0 * std::sin(x * 0.17))) / 17;
            const uint32_t material = mix(static_cast<uint32_t>(region_x * 7919 + region_y * 104729)) % 12u;
            const double frequency = 0.02 + 0.01 * material;
            const double phase = 0.5 * material;
            const size_t base = (static_cast<size_t>(y) * W + x) * B;
            for (int32_t b = 0; b < B; ++b) {
                const double shape = 0.5 + 0.35 * std::sin(frequency * b + phase);
                const double noise = 0.04 * unit(static_cast<uint32_t>(base + b) * 2654435761u);
                cube[base + b] = 0.05 + shape + noise;
            }
        }
    }
    return cube;
}
