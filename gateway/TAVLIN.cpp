// Entry point of the TAVLIN module: checks and reads the call, runs the seed
// grid, the clustering loop and (when switched on) the connectivity pass, and
// returns labels, label count and seed positions, all 1-based.
#include <cmath>
#include <cstdint>
#include <limits>

#include "arguments.h"
#include "host_layer.h"
#include "mex.h"
#include "../engine/cluster_pixels.h"
#include "../engine/connectivity.h"
#include "../engine/scratch.h"
#include "../engine/seed_grid.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    check_argument_counts(nlhs, nrhs);
    const CallInputs in = read_inputs(prhs);

    const int32_t W = in.width;
    const int32_t H = in.height;
    const int32_t B = in.band_count;
    const int32_t N = W * H;

    int32_t* labels = scratch_array<int32_t>(N);
    int32_t* final_labels = scratch_array<int32_t>(N);
    int32_t* seed_indices = scratch_array<int32_t>(N);

    const int32_t S = grid_step(N, in.superpixel_count);
    int32_t n = 0;
    place_seeds(S, W, H, seed_indices, n);

    SeedSet seeds;
    seeds.n = n;
    seeds.seed_x = scratch_array<double>(n);
    seeds.seed_y = scratch_array<double>(n);
    seeds.seed_spectra = scratch_array<double>(static_cast<int64_t>(n) * B);
    init_seed_set(in.image, B, W, seed_indices, n, seeds.seed_x, seeds.seed_y, seeds.seed_spectra);

    for (int32_t p = 0; p < N; ++p) {
        labels[p] = unassigned_label;
        final_labels[p] = unassigned_label;
    }

    cluster_pixels(in.image, seeds.seed_spectra, B, seeds.seed_x, seeds.seed_y, W, H, n, labels, S,
                   in.spatial_weight, in.distance_kind);

    // The pass needs at least one seed; without seeds every pixel stays
    // unassigned and the call returns as with the switch off.
    int32_t L = n;
    if (in.connectivity && n >= 1) {
        enforce_connectivity(labels, W, H, n, final_labels, L);
    } else {
        for (int32_t p = 0; p < N; ++p) {
            final_labels[p] = labels[p];
        }
    }

    int32_t* label_output = create_int32_row(plhs[output_labels], N);
    for (int32_t p = 0; p < N; ++p) {
        label_output[p] = final_labels[p] + 1;
    }
    int32_t* count_output = create_int32_row(plhs[output_label_count], 1);
    count_output[0] = L;

    // Segments beyond the seed count have no seed position: they read NaN.
    double* x_output = create_double_row(plhs[output_seed_x], L);
    double* y_output = create_double_row(plhs[output_seed_y], L);
    const double no_seed = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < L; ++i) {
        x_output[i] = i < n ? seeds.seed_x[i] + 1.0 : no_seed;
        y_output[i] = i < n ? seeds.seed_y[i] + 1.0 : no_seed;
    }

    scratch_release(labels);
    scratch_release(final_labels);
    scratch_release(seed_indices);
    scratch_release(seeds.seed_x);
    scratch_release(seeds.seed_y);
    scratch_release(seeds.seed_spectra);
}
