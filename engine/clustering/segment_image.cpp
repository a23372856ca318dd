/*
 * Runs a segmentation from end to end: it lays the seed grid, drops the seeds outside the mask,
 * loads the others, runs the clustering loop and then the connectivity pass or a plain copy of the
 * labels. The loop works on the label and seed arrays taken from the workspace, and the output
 * points at those same arrays, so it is valid only as long as the workspace is. A helper gives the
 * centre of the pixels inside the mask.
 */
#include "../simd/fp_rules.h"

#include "segment_image.h"
#include "../simd/fp_state.h"

#include "connectivity.h"
#include "seed_grid.h"

namespace {

// Keeps, in order, the seeds whose pixel lies inside the mask; gives their count.
int32_t drop_masked_seeds(const uint8_t* mask, int32_t* seed_indices, int32_t n) {
    int32_t kept = 0;
    for (int32_t k = 0; k < n; ++k) {
        // Compacting in place works because kept never passes k, so no entry is overwritten before
        // it is read.
        if (mask[seed_indices[k]] != 0) seed_indices[kept++] = seed_indices[k];
    }
    return kept;
}

}  // namespace

bool segment_image(const SegmentationInput& in, Workspace& workspace, SegmentationOutput& out) {
    const EngineFloatingPoint state;
    const int32_t W = in.W;
    const int32_t H = in.H;
    const int32_t B = in.B;
    const int32_t N = W * H;
    const SpectralImage image = in.image;

    int32_t* labels = workspace.array<int32_t>(N);
    int32_t* final_labels = workspace.array<int32_t>(N);
    // Neither grid places more than one seed per pixel, so N entries are enough whatever K is.
    int32_t* seed_indices = workspace.array<int32_t>(N);

    int32_t S = 0;
    int32_t n = 0;
    if (in.count_grid) {
        const CountGrid grid = count_grid(pixels_inside(in.mask, N), in.K, W, H);
        S = static_cast<int32_t>(grid.S);
        place_count_seeds(grid, W, H, seed_indices, n);
    } else {
        S = grid_step(pixels_inside(in.mask, N), in.K);
        place_seeds(S, W, H, seed_indices, n);
    }
    // This comes before the seed arrays are taken, so that they and the problem's n match the
    // seeds kept. Dropping seeds leaves S as it was.
    if (in.mask != nullptr) n = drop_masked_seeds(in.mask, seed_indices, n);

    double* seed_x = workspace.array<double>(n);
    double* seed_y = workspace.array<double>(n);
    double* seed_spectra = workspace.array<double>(static_cast<int64_t>(n) * B);
    if (in.reader == nullptr) {
        init_seed_set(image, B, W, seed_indices, n, seed_x, seed_y, seed_spectra);
    } else {
        init_seed_set_read(*in.reader, seed_indices, n, seed_x, seed_y, seed_spectra);
    }

    // A pixel that no seed claims keeps this value, which is how it comes out as -1.
    for (int32_t p = 0; p < N; ++p) {
        labels[p] = unassigned_label;
        final_labels[p] = unassigned_label;
    }

    ClusteringProblem problem;
    problem.image = image;
    problem.reader = in.reader;
    problem.seed_spectra = seed_spectra;
    problem.B = B;
    problem.seed_x = seed_x;
    problem.seed_y = seed_y;
    problem.W = W;
    problem.H = H;
    problem.n = n;
    problem.labels = labels;
    problem.S = S;
    problem.m = in.m;
    problem.distance_kind = in.kind;
    problem.mask = in.mask;
    // A loop given by the caller takes the place of cluster_pixels and receives the same problem
    // and options.
    const ClusteringLoop loop = in.loop != nullptr ? in.loop : cluster_pixels;
    const bool completed = loop(problem, in.options, workspace.allocator());

    // The pass needs at least one seed; without seeds every pixel stays
    // unassigned and the call returns as with the switch off.
    int32_t L = n;
    if (completed && in.connectivity && n >= 1) {
        enforce_connectivity(labels, W, H, n, final_labels, L, workspace.allocator(), in.mask);
    } else {
        // An interrupted loop also comes this way, so the output pointers are set even when the
        // call returns false.
        for (int32_t p = 0; p < N; ++p) final_labels[p] = labels[p];
    }

    out.labels = final_labels;
    out.label_count = L;
    out.seed_count = n;
    out.grid_step = S;
    out.seed_x = seed_x;
    out.seed_y = seed_y;
    out.seed_spectra = seed_spectra;
    return completed;
}

int64_t inside_centre(const uint8_t* mask, int32_t W, int32_t H, double& x, double& y) {
    if (mask == nullptr) {
        // The mean of 0 to W - 1, so a width of 4 gives 1.5, the same as the sums below would.
        x = (static_cast<double>(W) - 1.0) / 2.0;
        y = (static_cast<double>(H) - 1.0) / 2.0;
        return static_cast<int64_t>(W) * H;
    }
    int64_t inside = 0;
    double x_sum = 0.0;
    double y_sum = 0.0;
    for (int64_t p = 0; p < static_cast<int64_t>(W) * H; ++p) {
        if (mask[p] == 0) continue;
        ++inside;
        x_sum += static_cast<double>(p % W);
        y_sum += static_cast<double>(p / W);
    }
    x = x_sum / static_cast<double>(inside);
    y = y_sum / static_cast<double>(inside);
    return inside;
}
