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

// Mean and, when asked, deviation of bands first_band .. end_band - 1 for
// every superpixel. raster holds the labels in raster order. Each (superpixel,
// band) sum runs in raster order.
template <typename T>
void band_statistics(const FeatureRequest& request, const int32_t* raster, int32_t first_band, int32_t end_band,
                     FeatureResult& result) {
    const CubeSource& cube = request.cube;
    const int32_t count = request.count;
    for (int32_t b = first_band; b < end_band; ++b) {
        double* mean = result.mean + static_cast<int64_t>(b) * count;
        std::fill(mean, mean + count, 0.0);
        const int64_t band_origin = b * cube.band_stride;
        for (int64_t y = 0; y < cube.H; ++y) {
            const int32_t* row = raster + y * cube.W;
            for (int64_t x = 0; x < cube.W; ++x) {
                const int32_t l = row[x];
                if (l >= 0) mean[l] += element_value<T>(cube.data, band_origin + x * cube.x_stride + y * cube.y_stride);
            }
        }
        if (result.sum != nullptr) std::copy(mean, mean + count, result.sum + static_cast<int64_t>(b) * count);
        for (int32_t i = 0; i < count; ++i) {
            mean[i] = mean[i] / static_cast<double>(result.pixel_count[i]);
        }
        if (result.deviation == nullptr) continue;
        double* deviation = result.deviation + static_cast<int64_t>(b) * count;
        std::fill(deviation, deviation + count, 0.0);
        for (int64_t y = 0; y < cube.H; ++y) {
            const int32_t* row = raster + y * cube.W;
            for (int64_t x = 0; x < cube.W; ++x) {
                const int32_t l = row[x];
                if (l < 0) continue;
                const double d = element_value<T>(cube.data, band_origin + x * cube.x_stride + y * cube.y_stride) - mean[l];
                deviation[l] += d * d;
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            const int64_t n = result.pixel_count[i];
            if (n == 0) {
                deviation[i] = std::numeric_limits<double>::quiet_NaN();
            } else if (n == 1) {
                deviation[i] = 0.0;
            } else {
                deviation[i] = std::sqrt(deviation[i] / static_cast<double>(n - 1));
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

// Counts, exact coordinate sums, bounding boxes, perimeters and the unassigned
// pixels in one raster pass; also copies the labels into raster order.
void integer_features(const FeatureRequest& request, int32_t* raster, int64_t* sum_x, int64_t* sum_y,
                      FeatureResult& result) {
    const LabelImage& labels = request.labels;
    const int32_t W = labels.W;
    const int32_t H = labels.H;
    for (int32_t i = 0; i < request.count; ++i) {
        result.pixel_count[i] = 0;
        sum_x[i] = 0;
        sum_y[i] = 0;
        result.first_x[i] = -1;
        result.first_y[i] = -1;
        result.last_x[i] = -1;
        result.last_y[i] = -1;
        result.perimeter[i] = 0;
    }
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            raster[y * W + x] = labels.data[x * labels.x_stride + y * labels.y_stride];
        }
    }
    result.unassigned = 0;
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = raster + static_cast<int64_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t l = row[x];
            if (l < 0) {
                ++result.unassigned;
                continue;
            }
            if (result.pixel_count[l] == 0) {
                result.first_x[l] = x;
                result.last_x[l] = x;
                result.first_y[l] = y;
            }
            ++result.pixel_count[l];
            sum_x[l] += x;
            sum_y[l] += y;
            result.first_x[l] = std::min(result.first_x[l], x);
            result.last_x[l] = std::max(result.last_x[l], x);
            result.last_y[l] = y;
            int64_t sides = 0;
            if (x == 0 || row[x - 1] != l) ++sides;
            if (x + 1 == W || row[x + 1] != l) ++sides;
            if (y == 0 || row[x - W] != l) ++sides;
            if (y + 1 == H || row[x + W] != l) ++sides;
            result.perimeter[l] += sides;
        }
    }
    const double no_value = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < request.count; ++i) {
        const int64_t n = result.pixel_count[i];
        result.centroid_x[i] = n > 0 ? static_cast<double>(sum_x[i]) / static_cast<double>(n) : no_value;
        result.centroid_y[i] = n > 0 ? static_cast<double>(sum_y[i]) / static_cast<double>(n) : no_value;
    }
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
    const int32_t W = request.labels.W;
    const int32_t H = request.labels.H;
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
    int32_t* raster = workspace.array<int32_t>(N);
    int64_t* sum_x = workspace.array<int64_t>(count);
    int64_t* sum_y = workspace.array<int64_t>(count);
    uint64_t* keys = workspace.array<uint64_t>(2 * N);
    int64_t* lengths = workspace.array<int64_t>(2 * N);

    integer_features(request, raster, sum_x, sum_y, result);

    int32_t threads = request.threads > 0 ? request.threads : choose_thread_count(W, H, B);
    threads = std::max(1, std::min(threads, maximum_thread_count));
    std::vector<int64_t> unique(static_cast<size_t>(maximum_thread_count), 0);
    std::vector<int32_t> first_rows(static_cast<size_t>(maximum_thread_count) + 1, 0);
    int32_t used = 1;
    PhaseBarrier barrier;
    run_together(threads, barrier, [&](int32_t t, int32_t started) {
        const int32_t first_band = static_cast<int32_t>(static_cast<int64_t>(B) * t / started);
        const int32_t end_band = static_cast<int32_t>(static_cast<int64_t>(B) * (t + 1) / started);
        with_element_type(request.cube.type, [&](auto tag) {
            band_statistics<typename decltype(tag)::type>(request, raster, first_band, end_band, result);
        });
        const int32_t first_row = static_cast<int32_t>(static_cast<int64_t>(H) * t / started);
        const int32_t end_row = static_cast<int32_t>(static_cast<int64_t>(H) * (t + 1) / started);
        const int64_t offset = 2 * static_cast<int64_t>(first_row) * W;
        unique[static_cast<size_t>(t)] =
            collect_pairs(raster, W, H, count, first_row, end_row, keys + offset, lengths + offset);
        first_rows[static_cast<size_t>(t)] = first_row;
        if (t == 0) used = started;
    });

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
