#include "../simd/fp_rules.h"

#include "quality_measures.h"
#include "../simd/fp_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int32_t label_at(const LabelImage& image, int64_t x, int64_t y) {
    return image.data[x * image.x_stride + y * image.y_stride];
}

// Marks near[x] for every x of a line of `length` cells, `stride` apart, that
// has a marked cell of `marks` within r cells along the line.
void spread_along(const uint8_t* marks, uint8_t* near, int64_t length, int64_t stride, int64_t r) {
    const int64_t none = std::numeric_limits<int64_t>::min() / 2;
    int64_t last = none;
    for (int64_t i = 0; i < length; ++i) {
        if (marks[i * stride] != 0) last = i;
        near[i * stride] = last != none && i - last <= r ? 1 : 0;
    }
    int64_t next = none;
    for (int64_t i = length - 1; i >= 0; --i) {
        if (marks[i * stride] != 0) next = i;
        if (next != none && next - i <= r) near[i * stride] = 1;
    }
}

// Two neighbouring truth values meet at a truth boundary: they differ and at
// least one is a segment, not background.
bool differs_from_segment(int32_t a, int32_t b) { return a != b && (a > 0 || b > 0); }

}  // namespace

double undersegmentation_error(const LabelImage& labels, const LabelImage& truth, Workspace& workspace) {
    const EngineFloatingPoint state;
    const int64_t W = labels.W;
    const int64_t H = labels.H;
    int64_t largest_truth = 0;
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) largest_truth = std::max<int64_t>(largest_truth, label_at(truth, x, y));
    }
    const uint64_t span = static_cast<uint64_t>(largest_truth) + 1;
    uint64_t* keys = workspace.array<uint64_t>(W * H);
    int64_t known = 0;  // N
    int64_t used = 0;
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            const int32_t g = label_at(truth, x, y);
            if (g <= 0) continue;
            ++known;
            const int32_t s = label_at(labels, x, y);
            if (s >= 0) keys[used++] = static_cast<uint64_t>(s) * span + static_cast<uint64_t>(g);
        }
    }
    if (known == 0) return std::numeric_limits<double>::quiet_NaN();
    std::sort(keys, keys + used);
    // One superpixel's run of keys at a time: its size first, then the sum.
    int64_t leak = 0;
    for (int64_t start = 0; start < used;) {
        const uint64_t superpixel = keys[start] / span;
        int64_t end = start;
        while (end < used && keys[end] / span == superpixel) ++end;
        const int64_t size = end - start;
        for (int64_t i = start; i < end;) {
            int64_t j = i;
            while (j < end && keys[j] == keys[i]) ++j;
            const int64_t overlap = j - i;
            leak += std::min(overlap, size - overlap);
            i = j;
        }
        start = end;
    }
    return static_cast<double>(leak) / static_cast<double>(known);
}

double boundary_recall(const LabelImage& labels, const LabelImage& truth, int64_t r, Workspace& workspace) {
    const EngineFloatingPoint state;
    const int64_t W = labels.W;
    const int64_t H = labels.H;
    const int64_t N = W * H;
    uint8_t* boundary = workspace.array<uint8_t>(N);
    uint8_t* across = workspace.array<uint8_t>(N);
    uint8_t* near = workspace.array<uint8_t>(N);
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            const int32_t l = label_at(labels, x, y);
            const bool edge = (x + 1 < W && label_at(labels, x + 1, y) != l) ||
                              (y + 1 < H && label_at(labels, x, y + 1) != l);
            boundary[y * W + x] = edge ? 1 : 0;
        }
    }
    // The square window as a spread along rows, then along columns.
    for (int64_t y = 0; y < H; ++y) spread_along(boundary + y * W, across + y * W, W, 1, r);
    for (int64_t x = 0; x < W; ++x) spread_along(across + x, near + x, H, W, r);
    int64_t truth_edges = 0;
    int64_t found = 0;
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            const int32_t g = label_at(truth, x, y);
            const bool edge = (x + 1 < W && differs_from_segment(g, label_at(truth, x + 1, y))) ||
                              (y + 1 < H && differs_from_segment(g, label_at(truth, x, y + 1)));
            if (!edge) continue;
            ++truth_edges;
            if (near[y * W + x] != 0) ++found;
        }
    }
    if (truth_edges == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(found) / static_cast<double>(truth_edges);
}

double compactness(const LabelImage& labels, int32_t count, Workspace& workspace) {
    const EngineFloatingPoint state;
    const int64_t W = labels.W;
    const int64_t H = labels.H;
    int64_t* size = workspace.array<int64_t>(count);
    int64_t* perimeter = workspace.array<int64_t>(count);
    std::fill(size, size + count, 0);
    std::fill(perimeter, perimeter + count, 0);
    int64_t assigned = 0;
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            const int32_t l = label_at(labels, x, y);
            if (l < 0) continue;
            ++assigned;
            ++size[l];
            if (x == 0 || label_at(labels, x - 1, y) != l) ++perimeter[l];
            if (x + 1 == W || label_at(labels, x + 1, y) != l) ++perimeter[l];
            if (y == 0 || label_at(labels, x, y - 1) != l) ++perimeter[l];
            if (y + 1 == H || label_at(labels, x, y + 1) != l) ++perimeter[l];
        }
    }
    if (assigned == 0) return std::numeric_limits<double>::quiet_NaN();
    const double pi = 3.141592653589793;
    double total = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (size[i] == 0) continue;
        const double n = static_cast<double>(size[i]);
        const double p = static_cast<double>(perimeter[i]);
        const double q = (4.0 * pi * n) / (p * p);
        total += n * q;
    }
    return total / static_cast<double>(assigned);
}
