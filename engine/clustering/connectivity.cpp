#include "../simd/fp_rules.h"

#include "connectivity.h"

#include "../base/scratch.h"

namespace {

// Neighbour order shared by the adjacent-label search and the growth:
// left, up, right, down.
constexpr int32_t neighbour_dx[4] = {-1, 0, 1, 0};
constexpr int32_t neighbour_dy[4] = {0, -1, 0, 1};

bool inside(int32_t x, int32_t y, int32_t W, int32_t H) { return x >= 0 && x < W && y >= 0 && y < H; }

// Whether pixel p holds data: every pixel without a mask.
bool in_mask(const uint8_t* mask, int32_t p) { return mask == nullptr || mask[p] != 0; }

}  // namespace

void enforce_connectivity(const int32_t* labels, int32_t W, int32_t H, int32_t n, LabelMap final_labels,
                          int32_t& L, const ScratchAllocator& allocator, const uint8_t* mask) {
    const int32_t pixel_count = W * H;
    const int32_t data_count = pixels_inside(mask, pixel_count);
    const bool any_masked = data_count < pixel_count;
    const int32_t nominal_size = data_count / n;
    const int32_t fragment_limit = nominal_size >> 2;

    // A segment can hold every pixel of the image (one label everywhere, or a
    // large unassigned region), so the member lists have room for W*H pixels.
    // Pixels outside the mask keep -1: they neither start nor join segments.
    Workspace scratch(allocator);
    int32_t* segment_x = scratch.array<int32_t>(pixel_count);
    int32_t* segment_y = scratch.array<int32_t>(pixel_count);

    for (int32_t p = 0; p < pixel_count; ++p) {
        final_labels[p] = unassigned_label;
    }

    int32_t next_label = 0;
    int32_t adjacent_label = 0;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const int32_t p = y * W + x;
            if (final_labels[p] >= 0 || !in_mask(mask, p)) {
                continue;
            }
            final_labels[p] = next_label;
            segment_x[0] = x;
            segment_y[0] = y;

            bool has_neighbour = false;
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t nx = x + neighbour_dx[j];
                const int32_t ny = y + neighbour_dy[j];
                if (!inside(nx, ny, W, H)) {
                    continue;
                }
                const int32_t q = ny * W + nx;
                if (final_labels[q] >= 0) {
                    adjacent_label = final_labels[q];
                    has_neighbour = true;
                }
            }

            const int32_t segment_label = labels[p];
            int32_t size = 1;
            for (int32_t i = 0; i < size; ++i) {
                for (int32_t j = 0; j < 4; ++j) {
                    const int32_t nx = segment_x[i] + neighbour_dx[j];
                    const int32_t ny = segment_y[i] + neighbour_dy[j];
                    if (!inside(nx, ny, W, H)) {
                        continue;
                    }
                    const int32_t q = ny * W + nx;
                    if (final_labels[q] == unassigned_label && labels[q] == segment_label && in_mask(mask, q)) {
                        segment_x[size] = nx;
                        segment_y[size] = ny;
                        final_labels[q] = next_label;
                        ++size;
                    }
                }
            }

            // Without a mask only pixel (0, 0) has no relabelled neighbour, and
            // the segment found next always touches it. Beside masked pixels
            // a fragment may have none, and the label it would take belongs
            // to a segment elsewhere: it stays a segment of its own.
            const bool isolated = any_masked && !has_neighbour;
            if (size <= fragment_limit && !isolated) {
                for (int32_t i = 0; i < size; ++i) {
                    final_labels[segment_y[i] * W + segment_x[i]] = adjacent_label;
                }
            } else {
                ++next_label;
            }
        }
    }
    // When every segment was a fragment, every pixel carries label 0: that is
    // one label, not none.
    L = next_label == 0 && data_count > 0 ? 1 : next_label;
}
