/*
 * Derives a spatial weight from the image itself: it samples distances between adjacent pixels on
 * a sparse lattice, gathers them in a logarithmic histogram and turns their lower median into the
 * weight. neighbour_distance_histogram splits the rows over a team, each thread filling its own
 * histogram through add_neighbour_distances, and sums the results. fitted_spatial_weight then
 * reads the finished counts. Since only integer counts are merged, the split into threads does not
 * affect the outcome.
 */
#include "../simd/fp_rules.h"

#include "scene_weight.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "../base/thread_count.h"
#include "../base/worker_threads.h"

namespace {

// Exponent fields of bin rows: 2^-64 (959) up to 2^63 (1086).
constexpr int64_t lowest_exponent = 1023 - 64;
// Each exponent row has 256 bins, so the rows span 128 * 256 = 32768 bins.
constexpr int64_t exponent_rows = 128;

bool inside(const uint8_t* mask, int64_t p) { return mask == nullptr || mask[p] != 0; }

// A NaN distance gets bin -1 and is left out of the counts, so it does not shift the median.
void count(const DistanceKindInfo& kind, const double* a, const double* b, int32_t B, int64_t* counts) {
    const int32_t bin = weight_histogram_bin(kind.measure(a, b, B));
    if (bin >= 0) counts[bin] += 1;
}

}  // namespace

// The bin is the exponent row followed by the top 8 mantissa bits: 1.5 has exponent field 1023,
// row 64, and mantissa bits 128, giving 64 * 256 + 128 = 16512. Zero, negative and tiny values
// share bin 0; huge values and infinity share the last.
int32_t weight_histogram_bin(double distance) {
    if (std::isnan(distance)) return -1;
    if (!(distance > 0.0)) return 0;
    uint64_t bits = 0;
    std::memcpy(&bits, &distance, sizeof bits);
    // The sign bit is clear here because distance > 0, so the shift leaves the exponent alone.
    const int64_t exponent = static_cast<int64_t>(bits >> 52);
    if (exponent < lowest_exponent) return 0;
    if (exponent >= lowest_exponent + exponent_rows) return weight_histogram_bins - 1;
    return static_cast<int32_t>(((exponent - lowest_exponent) << 8) | static_cast<int64_t>((bits >> 44) & 255));
}

// The lower bound of a bin, inverse to weight_histogram_bin: 16512 gives back 1.5. Bin 0 yields 0
// because it also holds zeros.
double weight_histogram_edge(int32_t bin) {
    if (bin <= 0) return 0.0;
    const uint64_t exponent = static_cast<uint64_t>(bin >> 8) + static_cast<uint64_t>(lowest_exponent);
    const uint64_t bits = (exponent << 52) | (static_cast<uint64_t>(bin & 255) << 44);
    double edge = 0.0;
    std::memcpy(&edge, &bits, sizeof edge);
    return edge;
}

// Adds to counts without clearing them, so calls over separate windows can accumulate. The lattice
// is fixed in scene coordinates through x0 and y0, so a window samples the same pixels as the
// whole scene.
void add_neighbour_distances(const DistanceKindInfo& kind, const PixelReader* reader, SpectralImage image,
                             int32_t W, int32_t H, int32_t B, const uint8_t* mask, int64_t x0, int64_t y0,
                             int32_t first_x, int32_t end_x, int32_t first_y, int32_t end_y, double* room,
                             int64_t* counts) {
    const int64_t step = weight_sample_step;
    for (int32_t y = first_y; y < end_y; ++y) {
        if ((y0 + y) % step != 0) continue;
        const int64_t row_start = static_cast<int64_t>(y) * W;
        // The first x of the row on the lattice.
        const int64_t lattice_x = first_x + ((step - (x0 + first_x) % step) % step);
        // With a step of 4 and x0 + first_x = 6, the start moves 2 to scene column 8; the outer
        // modulo keeps a start already on the lattice in place.
        for (int64_t x = lattice_x; x < end_x; x += step) {
            const int64_t p = row_start + x;
            if (!inside(mask, p)) continue;
            // Neighbours are bounded by W and H, not end_x and end_y, so pairs crossing a window's
            // edge are still counted, once, by their left or upper pixel.
            const bool right = x + 1 < W && inside(mask, p + 1);
            const bool down = y + 1 < H && inside(mask, p + W);
            if (!right && !down) continue;
            const double* pixel = nullptr;
            const double* next = nullptr;
            const double* below = nullptr;
            if (reader == nullptr) {
                pixel = image + p * B;
                next = pixel + B;
                below = image + (p + W) * B;
            } else {
                const int32_t px = static_cast<int32_t>(x);
                // room holds three spectra: the pixel, its right neighbour and the one below.
                reader->read(*reader, y, px, right ? px + 2 : px + 1, room);
                pixel = room;
                next = room + B;
                if (down) reader->read(*reader, y + 1, px, px + 1, room + 2 * static_cast<int64_t>(B));
                below = room + 2 * static_cast<int64_t>(B);
            }
            if (right) count(kind, pixel, next, B, counts);
            if (down) count(kind, pixel, below, B, counts);
        }
    }
}

void neighbour_distance_histogram(const DistanceKindInfo& kind, const PixelReader* reader, SpectralImage image,
                                  int32_t W, int32_t H, int32_t B, const uint8_t* mask, int32_t threads,
                                  const ScratchAllocator& allocator, int64_t* counts) {
    for (int32_t i = 0; i < weight_histogram_bins; ++i) counts[i] = 0;
    if (W < 1 || H < 1) return;
    const int32_t requested = threads > 0 ? threads : choose_thread_count(W, H, B);
    const int32_t limited = requested > maximum_thread_count ? maximum_thread_count : requested;
    const int32_t team = limited < 1 ? 1 : (limited < H ? limited : H);
    Workspace workspace(allocator);
    int64_t* own = workspace.array<int64_t>(static_cast<int64_t>(team) * weight_histogram_bins);
    const int64_t room_values = 3 * static_cast<int64_t>(B);
    double* rooms = workspace.array<double>(static_cast<int64_t>(team) * room_values);
    for (int64_t i = 0; i < static_cast<int64_t>(team) * weight_histogram_bins; ++i) own[i] = 0;
    PhaseBarrier barrier;
    // If 3 threads start for a team of 4, thread 0 takes parts 0 and 3.
    run_together(team, barrier, [&](int32_t t, int32_t count) {
        // Rows are dealt out whole among the threads that started: the
        // counts do not depend on how.
        for (int32_t part = t; part < team; part += count) {
            const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(H) * part / team);
            const int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(H) * (part + 1) / team);
            add_neighbour_distances(kind, reader, image, W, H, B, mask, 0, 0, 0, W, y0, y1,
                                    rooms + static_cast<int64_t>(t) * room_values,
                                    own + static_cast<int64_t>(t) * weight_histogram_bins);
        }
    });
    // Histograms of threads that never started were zeroed above and add nothing.
    for (int32_t t = 0; t < team; ++t) {
        for (int32_t i = 0; i < weight_histogram_bins; ++i) counts[i] += own[static_cast<int64_t>(t) * weight_histogram_bins + i];
    }
}

double fitted_spatial_weight(const DistanceKindInfo& kind, int32_t bands, const int64_t* counts) {
    const double fallback = default_spatial_weight(kind, bands);
    int64_t total = 0;
    for (int32_t i = 0; i < weight_histogram_bins; ++i) total += counts[i];
    if (total == 0) return fallback;
    const int64_t rank = (total - 1) / 2;  // the lower median, 0-based
    int64_t below = 0;
    // Counts 3, 0, 4 give rank 3 and stop at bin 2. As rank < total, the walk ends within the
    // histogram.
    int32_t bin = 0;
    while (below + counts[bin] <= rank) below += counts[bin++];
    const double q = weight_histogram_edge(bin);
    const double w = kind.fitted_weight_factor * q;
    // Solves m / (1 - m) = w, the balance of the two terms in the combined distance: w = 3 gives
    // 0.75. The default weight is the floor.
    const double m = w / (1.0 + w);
    return m > fallback ? m : fallback;
}
