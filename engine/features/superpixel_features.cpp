#include "../simd/fp_rules.h"

#include "superpixel_features.h"
#include "../simd/fp_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../readers/element_value.h"
#include "../base/thread_count.h"
#include "../base/worker_threads.h"

namespace {

// One thread's bands first_band .. end_band - 1 of every superpixel, summed
// over the pixels in raster order into sums[i * (end_band - first_band) + j]
// (band first_band + j of superpixel i): the label raster read once a
// thread, each row for groups of a few bands at a time (few enough for the
// processor to follow each band's plane), a pixel's bands of a group side by
// side so that their running sums advance together. With Deviation, the sums
// are of the squared differences (v - mean[b * count + i]), the deviation's.
// Each (superpixel, band) sum starts at 0 and adds its pixels in raster
// order, whatever the thread's band range or the groups.
constexpr int32_t band_group = 8;

template <typename T, bool Deviation>
void band_pass(const CubeSource& cube, const int32_t* raster, int32_t count, int32_t first_band, int32_t end_band,
               const double* mean, double* sums) {
    const int32_t nb = end_band - first_band;
    if (nb <= 0) return;
    std::fill(sums, sums + static_cast<int64_t>(count) * nb, 0.0);
    const int64_t band_stride = cube.band_stride;
    for (int64_t y = 0; y < cube.H; ++y) {
        const int32_t* row = raster + y * cube.W;
        for (int32_t g = 0; g < nb; g += band_group) {
            const int32_t group_end = std::min(nb, g + band_group);
            const int64_t row_origin = (first_band + g) * band_stride + y * cube.y_stride;
            for (int64_t x = 0; x < cube.W; ++x) {
                const int32_t l = row[x];
                if (l < 0) continue;
                double* s = sums + static_cast<int64_t>(l) * nb;
                const int64_t e = row_origin + x * cube.x_stride - g * band_stride;
                if (!Deviation) {
                    for (int32_t j = g; j < group_end; ++j) s[j] += element_value<T>(cube.data, e + j * band_stride);
                } else {
                    const double* m = mean + static_cast<int64_t>(first_band) * count + l;
                    for (int32_t j = g; j < group_end; ++j) {
                        const double d = element_value<T>(cube.data, e + j * band_stride) - m[static_cast<int64_t>(j) * count];
                        s[j] += d * d;
                    }
                }
            }
        }
    }
}

// The neighbouring pairs whose first pixel lies in rows first_row ..
// end_row - 1, as keys a * count + b (a < b), sorted and run-length coded in
// place: keys[0 .. unique - 1] with lengths[0 .. unique - 1]. keys and lengths
// hold two entries per pixel of those rows. Returns unique.
int64_t collect_pairs(const int32_t* raster, int32_t W, int32_t H, int32_t count, int32_t first_row,
                      int32_t end_row, uint64_t* keys, int64_t* lengths) {
    int64_t used = 0;
    const auto note = [&](int32_t a, int32_t b) {
        if (a == b || a < 0 || b < 0) return;
        const uint64_t low = static_cast<uint64_t>(std::min(a, b));
        const uint64_t high = static_cast<uint64_t>(std::max(a, b));
        keys[used++] = low * static_cast<uint64_t>(count) + high;
    };
    for (int64_t y = first_row; y < end_row; ++y) {
        const int32_t* row = raster + y * W;
        for (int64_t x = 0; x < W; ++x) {
            if (x + 1 < W) note(row[x], row[x + 1]);
            if (y + 1 < H) note(row[x], row[x + W]);
        }
    }
    std::sort(keys, keys + used);
    int64_t unique = 0;
    for (int64_t e = 0; e < used; ++e) {
        if (unique > 0 && keys[unique - 1] == keys[e]) {
            ++lengths[unique - 1];
        } else {
            keys[unique] = keys[e];
            lengths[unique] = 1;
            ++unique;
        }
    }
    return unique;
}

// The integer features of rows first_row .. end_row - 1: counts, exact
// coordinate sums, bounding boxes (-1 where the rows hold no pixel of the
// superpixel) and perimeters; returns the unassigned pixels. Each is a
// count, a sum of integers, a minimum or a maximum, so the parts of any
// split of the rows combine into the whole map's exactly.
struct IntegerPart {
    int64_t* pixel_count;
    int64_t* sum_x;
    int64_t* sum_y;
    int32_t* first_x;
    int32_t* first_y;
    int32_t* last_x;
    int32_t* last_y;
    int64_t* perimeter;
};

int64_t integer_features(const int32_t* raster, int32_t W, int32_t H, int32_t count, int32_t first_row,
                         int32_t end_row, const IntegerPart& part) {
    for (int32_t i = 0; i < count; ++i) {
        part.pixel_count[i] = 0;
        part.sum_x[i] = 0;
        part.sum_y[i] = 0;
        part.first_x[i] = -1;
        part.first_y[i] = -1;
        part.last_x[i] = -1;
        part.last_y[i] = -1;
        part.perimeter[i] = 0;
    }
    int64_t unassigned = 0;
    for (int32_t y = first_row; y < end_row; ++y) {
        const int32_t* row = raster + static_cast<int64_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t l = row[x];
            if (l < 0) {
                ++unassigned;
                continue;
            }
            if (part.pixel_count[l] == 0) {
                part.first_x[l] = x;
                part.last_x[l] = x;
                part.first_y[l] = y;
            }
            ++part.pixel_count[l];
            part.sum_x[l] += x;
            part.sum_y[l] += y;
            part.first_x[l] = std::min(part.first_x[l], x);
            part.last_x[l] = std::max(part.last_x[l], x);
            part.last_y[l] = y;
            int64_t sides = 0;
            if (x == 0 || row[x - 1] != l) ++sides;
            if (x + 1 == W || row[x + 1] != l) ++sides;
            if (y == 0 || row[x - W] != l) ++sides;
            if (y + 1 == H || row[x + W] != l) ++sides;
            part.perimeter[l] += sides;
        }
    }
    return unassigned;
}

IntegerPart integer_part(Workspace& workspace, int32_t count) {
    IntegerPart part;
    part.pixel_count = workspace.array<int64_t>(count);
    part.sum_x = workspace.array<int64_t>(count);
    part.sum_y = workspace.array<int64_t>(count);
    part.first_x = workspace.array<int32_t>(count);
    part.first_y = workspace.array<int32_t>(count);
    part.last_x = workspace.array<int32_t>(count);
    part.last_y = workspace.array<int32_t>(count);
    part.perimeter = workspace.array<int64_t>(count);
    return part;
}

}  // namespace

bool labels_in_range(const LabelImage& labels, int32_t count) {
    for (int64_t y = 0; y < labels.H; ++y) {
        for (int64_t x = 0; x < labels.W; ++x) {
            const int32_t l = labels.data[x * labels.x_stride + y * labels.y_stride];
            if (l < -1 || l >= count) return false;
        }
    }
    return true;
}

void superpixel_features(const FeatureRequest& request, Workspace& workspace, FeatureResult& result) {
    const EngineFloatingPoint state;
    const LabelImage& labels = request.labels;
    const int32_t W = labels.W;
    const int32_t H = labels.H;
    const int32_t B = request.cube.B;
    const int32_t count = request.count;
    const int64_t N = static_cast<int64_t>(W) * H;
    result = FeatureResult();
    result.count = count;
    result.B = B;
    result.pixel_count = workspace.array<int64_t>(count);
    result.mean = workspace.array<double>(static_cast<int64_t>(B) * count);
    if (request.standard_deviation) result.deviation = workspace.array<double>(static_cast<int64_t>(B) * count);
    if (request.band_sums) result.sum = workspace.array<double>(static_cast<int64_t>(B) * count);
    result.centroid_x = workspace.array<double>(count);
    result.centroid_y = workspace.array<double>(count);
    result.first_x = workspace.array<int32_t>(count);
    result.first_y = workspace.array<int32_t>(count);
    result.last_x = workspace.array<int32_t>(count);
    result.last_y = workspace.array<int32_t>(count);
    result.perimeter = workspace.array<int64_t>(count);
    // The labels in raster order: the host's own where they lie so.
    const bool in_raster_order = labels.x_stride == 1 && labels.y_stride == W;
    int32_t* copy = in_raster_order ? nullptr : workspace.array<int32_t>(N);
    const int32_t* raster = in_raster_order ? labels.data : copy;
    uint64_t* keys = workspace.array<uint64_t>(2 * N);
    int64_t* lengths = workspace.array<int64_t>(2 * N);
    double* band_sums = workspace.array<double>(static_cast<int64_t>(B) * count);

    int32_t threads = request.threads > 0 ? request.threads : choose_thread_count(W, H, B);
    threads = std::max(1, std::min(threads, maximum_thread_count));
    // The integer features split the rows among at most one thread per 8
    // pixels a superpixel, so that their parts (48 bytes a superpixel each)
    // take at most 6 bytes a pixel.
    const int64_t per_superpixel = count > 0 ? N / (8 * static_cast<int64_t>(count)) : 1;
    const int32_t part_threads = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(threads, per_superpixel)));
    std::vector<IntegerPart> parts;
    for (int32_t t = 0; t < part_threads; ++t) parts.push_back(integer_part(workspace, count));
    std::vector<int64_t> unassigned(static_cast<size_t>(part_threads), 0);
    std::vector<int64_t> unique(static_cast<size_t>(maximum_thread_count), 0);
    std::vector<int32_t> first_rows(static_cast<size_t>(maximum_thread_count) + 1, 0);
    int32_t used = 1;
    int32_t used_parts = 1;
    PhaseBarrier barrier;
    run_together(threads, barrier, [&](int32_t t, int32_t started) {
        const int32_t first_row = static_cast<int32_t>(static_cast<int64_t>(H) * t / started);
        const int32_t end_row = static_cast<int32_t>(static_cast<int64_t>(H) * (t + 1) / started);
        if (copy != nullptr) {
            for (int64_t y = first_row; y < end_row; ++y) {
                for (int64_t x = 0; x < W; ++x) copy[y * W + x] = labels.data[x * labels.x_stride + y * labels.y_stride];
            }
            barrier_wait(barrier);
        }
        const int32_t first_band = static_cast<int32_t>(static_cast<int64_t>(B) * t / started);
        const int32_t end_band = static_cast<int32_t>(static_cast<int64_t>(B) * (t + 1) / started);
        double* sums = band_sums + static_cast<int64_t>(first_band) * count;
        with_element_type(request.cube.type, [&](auto tag) {
            band_pass<typename decltype(tag)::type, false>(request.cube, raster, count, first_band, end_band, nullptr, sums);
        });
        const int32_t held = std::min(started, part_threads);
        if (t < held) {
            const int32_t part_first = static_cast<int32_t>(static_cast<int64_t>(H) * t / held);
            const int32_t part_end = static_cast<int32_t>(static_cast<int64_t>(H) * (t + 1) / held);
            unassigned[static_cast<size_t>(t)] =
                integer_features(raster, W, H, count, part_first, part_end, parts[static_cast<size_t>(t)]);
        }
        const int64_t offset = 2 * static_cast<int64_t>(first_row) * W;
        unique[static_cast<size_t>(t)] =
            collect_pairs(raster, W, H, count, first_row, end_row, keys + offset, lengths + offset);
        first_rows[static_cast<size_t>(t)] = first_row;
        if (t == 0) {
            used = started;
            used_parts = held;
        }
        barrier_wait(barrier);

        // The parts combined, a range of superpixels a thread.
        const int32_t first_i = static_cast<int32_t>(static_cast<int64_t>(count) * t / started);
        const int32_t end_i = static_cast<int32_t>(static_cast<int64_t>(count) * (t + 1) / started);
        const double no_value = std::numeric_limits<double>::quiet_NaN();
        for (int32_t i = first_i; i < end_i; ++i) {
            int64_t n = 0, sx = 0, sy = 0, perimeter = 0;
            int32_t fx = -1, fy = -1, lx = -1, ly = -1;
            for (int32_t k = 0; k < held; ++k) {
                const IntegerPart& part = parts[static_cast<size_t>(k)];
                if (part.pixel_count[i] == 0) continue;
                fx = fx < 0 ? part.first_x[i] : std::min(fx, part.first_x[i]);
                fy = fy < 0 ? part.first_y[i] : fy;
                lx = std::max(lx, part.last_x[i]);
                ly = part.last_y[i];
                n += part.pixel_count[i];
                sx += part.sum_x[i];
                sy += part.sum_y[i];
                perimeter += part.perimeter[i];
            }
            result.pixel_count[i] = n;
            result.first_x[i] = fx;
            result.first_y[i] = fy;
            result.last_x[i] = lx;
            result.last_y[i] = ly;
            result.perimeter[i] = perimeter;
            result.centroid_x[i] = n > 0 ? static_cast<double>(sx) / static_cast<double>(n) : no_value;
            result.centroid_y[i] = n > 0 ? static_cast<double>(sy) / static_cast<double>(n) : no_value;
        }
        barrier_wait(barrier);

        // The thread's bands: sums and means band by band, then the
        // deviation's pass where asked.
        const int32_t nb = end_band - first_band;
        for (int32_t j = 0; j < nb; ++j) {
            const int64_t b = first_band + j;
            double* mean = result.mean + b * count;
            for (int32_t i = 0; i < count; ++i) {
                const double sum = sums[static_cast<int64_t>(i) * nb + j];
                if (result.sum != nullptr) result.sum[b * count + i] = sum;
                mean[i] = sum / static_cast<double>(result.pixel_count[i]);
            }
        }
        if (result.deviation == nullptr || nb <= 0) return;
        with_element_type(request.cube.type, [&](auto tag) {
            band_pass<typename decltype(tag)::type, true>(request.cube, raster, count, first_band, end_band, result.mean,
                                                         sums);
        });
        for (int32_t j = 0; j < nb; ++j) {
            double* deviation = result.deviation + static_cast<int64_t>(first_band + j) * count;
            for (int32_t i = 0; i < count; ++i) {
                const int64_t n = result.pixel_count[i];
                const double s = sums[static_cast<int64_t>(i) * nb + j];
                if (n == 0) {
                    deviation[i] = std::numeric_limits<double>::quiet_NaN();
                } else if (n == 1) {
                    deviation[i] = 0.0;
                } else {
                    deviation[i] = std::sqrt(s / static_cast<double>(n - 1));
                }
            }
        }
    });
    result.unassigned = 0;
    for (int32_t k = 0; k < used_parts; ++k) result.unassigned += unassigned[static_cast<size_t>(k)];

    // Merges the threads' sorted runs, adding the lengths of equal pairs.
    int64_t total = 0;
    for (int32_t t = 0; t < used; ++t) total += unique[static_cast<size_t>(t)];
    result.edge_a = workspace.array<int32_t>(total);
    result.edge_b = workspace.array<int32_t>(total);
    result.edge_length = workspace.array<int64_t>(total);
    std::vector<int64_t> next(static_cast<size_t>(used), 0);
    int64_t edges = 0;
    for (;;) {
        bool any = false;
        uint64_t smallest = 0;
        for (int32_t t = 0; t < used; ++t) {
            if (next[static_cast<size_t>(t)] == unique[static_cast<size_t>(t)]) continue;
            const uint64_t key = keys[2 * static_cast<int64_t>(first_rows[static_cast<size_t>(t)]) * W +
                                      next[static_cast<size_t>(t)]];
            if (!any || key < smallest) smallest = key;
            any = true;
        }
        if (!any) break;
        int64_t length = 0;
        for (int32_t t = 0; t < used; ++t) {
            const int64_t offset = 2 * static_cast<int64_t>(first_rows[static_cast<size_t>(t)]) * W;
            int64_t& at = next[static_cast<size_t>(t)];
            if (at < unique[static_cast<size_t>(t)] && keys[offset + at] == smallest) {
                length += lengths[offset + at];
                ++at;
            }
        }
        result.edge_a[edges] = static_cast<int32_t>(smallest / static_cast<uint64_t>(count));
        result.edge_b[edges] = static_cast<int32_t>(smallest % static_cast<uint64_t>(count));
        result.edge_length[edges] = length;
        ++edges;
    }
    result.edge_count = edges;
}
