/*
 * Turns per-seed pixel sums into new seed positions and spectra. A range of seeds is zeroed first,
 * the pixel adders then fill its sums, and finishing it scales them by the counts and recomputes
 * the values derived from each spectrum. The functions that take a range write only that range's
 * entries, so disjoint ranges do not touch each other's results.
 */
#include "../simd/fp_rules.h"

#include "update_seeds.h"

#include <cmath>

double spectrum_norm(const double* spectrum, int32_t B) {
    double squares = 0.0;
    for (int32_t b = 0; b < B; ++b) squares += spectrum[b] * spectrum[b];
    return std::sqrt(squares);
}

double spectrum_band_sum(const double* spectrum, int32_t B) {
    double sum = 0.0;
    for (int32_t b = 0; b < B; ++b) sum += spectrum[b];
    return sum;
}

void hoist_seed_range(const double* seed_spectra, int32_t B, int32_t first_seed, int32_t end_seed,
                      double* seed_norm, double* seed_distribution, uint8_t* seed_nonnegative) {
    for (int32_t k = first_seed; k < end_seed; ++k) {
        // Widened before the multiplication: k = 50000 with B = 50000 gives 2500000000, past the
        // int32_t maximum.
        const double* seed = seed_spectra + static_cast<int64_t>(k) * B;
        if (seed_norm != nullptr) {
            seed_norm[k] = spectrum_norm(seed, B);
        }
        if (seed_distribution != nullptr) {
            const double sum = spectrum_band_sum(seed, B);
            double* distribution = seed_distribution + static_cast<int64_t>(k) * B;
            bool nonnegative = true;
            for (int32_t b = 0; b < B; ++b) {
                distribution[b] = seed[b] / sum;
                // Tests the quotient, not the seed: bands 1 and 3 give 0.25 and 0.75 and keep the
                // flag, while a -0.0 quotient or the NaN of 0 / 0 clears it.
                nonnegative = nonnegative && !std::isnan(distribution[b]) && !std::signbit(distribution[b]);
            }
            seed_nonnegative[k] = nonnegative ? 1 : 0;
        }
    }
}

void reset_seed_sums(int32_t B, int32_t first_seed, int32_t end_seed, const UpdateBuffers& u) {
    for (int32_t k = first_seed; k < end_seed; ++k) {
        u.member_count[k] = 0.0;
        u.x_sum[k] = 0.0;
        u.y_sum[k] = 0.0;
    }
    const int64_t first_element = static_cast<int64_t>(first_seed) * B;
    const int64_t end_element = static_cast<int64_t>(end_seed) * B;
    for (int64_t e = first_element; e < end_element; ++e) {
        u.spectrum_sum[e] = 0.0;
    }
}

void finish_seed_range(int32_t B, int32_t first_seed, int32_t end_seed, double* seed_x, double* seed_y,
                       double* seed_spectra, const UpdateBuffers& u) {
    // The mean of no pixels is no position: a seed that holds none keeps its
    // position and spectrum.
    for (int32_t k = first_seed; k < end_seed; ++k) {
        // An empty seed's entry keeps its old value, so every later use must repeat this count
        // test.
        if (u.member_count[k] > 0.0) u.inverse_count[k] = 1.0 / u.member_count[k];
    }
    for (int32_t k = first_seed; k < end_seed; ++k) {
        if (!(u.member_count[k] > 0.0)) continue;
        double* spectrum = seed_spectra + static_cast<int64_t>(k) * B;
        const double* sums = u.spectrum_sum + static_cast<int64_t>(k) * B;
        for (int32_t b = 0; b < B; ++b) {
            // Sum 10 over 4 pixels gives 10 * 0.25 = 2.5; for other counts a direct division could
            // round differently.
            spectrum[b] = sums[b] * u.inverse_count[k];
        }
        seed_x[k] = u.x_sum[k] * u.inverse_count[k];
        seed_y[k] = u.y_sum[k] * u.inverse_count[k];
    }
    // Runs last because it reads the spectra just written; seeds without pixels are hoisted again
    // from the spectrum they kept.
    hoist_seed_range(seed_spectra, B, first_seed, end_seed, u.seed_norm, u.seed_distribution, u.seed_nonnegative);
}
