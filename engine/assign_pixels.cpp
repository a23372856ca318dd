#include "assign_pixels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAVLIN_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAVLIN_AVX2 1
#endif

// A row is taken in segments of up to G consecutive pixels, copied once into
// the segment buffer and shared by all seeds that cover them: the raw spectra
// in blocks of L lanes, band-major within a block (band b of lane j of block q
// at (q * B + b) * L + j, lanes past the segment's end repeating its last
// pixel), so that one seed is evaluated against a block's L pixels at once;
// for the divergences also the band-normalised spectra a_b = p_b / P, pixel
// after pixel. Each lane is an independent (pixel, seed) pair with its own running
// sums in band order, so the results are those of one evaluation at a time.
//
// A divergence whose terms are all 0 or more only grows as bands are added, so
// once the combined distance formed from the partial sum is not below the
// pixel's best so far, the full one is not either and cannot claim the pixel:
// the remaining bands are skipped. Rounding is monotone, so this holds for the
// doubles as well.

namespace {

constexpr int32_t G = segment_pixels;
constexpr int32_t L = 8;
// Bands summed between two checks of the partial divergence.
constexpr int32_t check_bands = 16;

bool needs_raw(DistanceKind kind) {
    return kind == euclidean_kind || kind == angle_kind || kind == divergence_tangent_kind;
}

bool needs_distribution(DistanceKind kind) {
    return kind == divergence_kind || kind == divergence_tangent_kind;
}

// Fills the distributions of lanes first_pixel .. first_pixel + lanes - 1.
// Assumes those pixels lie in the image.
void fill_distributions(const AssignmentInput& in, int64_t first_pixel, int32_t lanes, double* distribution) {
    const int32_t B = in.B;
    for (int32_t i = 0; i < lanes; ++i) {
        const int64_t p = first_pixel + i;
        const double* pixel = in.image + p * B;
        const double sum = in.pixel_sum[p];
        double* a = distribution + static_cast<int64_t>(i) * B;
        for (int32_t b = 0; b < B; ++b) a[b] = pixel[b] / sum;
    }
}

// Fills the raw blocks of lanes first_pixel .. first_pixel + lanes - 1, the
// last block padded with the last pixel. Assumes 1 <= lanes <= G.
void fill_blocks_portable(const AssignmentInput& in, int64_t first_pixel, int32_t lanes, double* raw) {
    const int32_t B = in.B;
    const int32_t padded = (lanes + L - 1) / L * L;
    for (int32_t i = 0; i < padded; ++i) {
        const double* pixel = in.image + (first_pixel + (i < lanes ? i : lanes - 1)) * B;
        double* lane = raw + static_cast<int64_t>(i / L) * B * L + i % L;
        for (int32_t b = 0; b < B; ++b) lane[static_cast<int64_t>(b) * L] = pixel[b];
    }
}

#ifdef TAVLIN_AVX2
// fill_blocks_portable, four pixels by four bands at a time, transposed in registers.
__attribute__((target("avx2"))) void fill_blocks_avx2(const AssignmentInput& in, int64_t first_pixel,
                                                      int32_t lanes, double* raw) {
    const int32_t B = in.B;
    const int32_t padded = (lanes + L - 1) / L * L;
    for (int32_t i0 = 0; i0 < padded; i0 += 4) {
        const double* pixel[4];
        for (int32_t r = 0; r < 4; ++r) {
            pixel[r] = in.image + (first_pixel + (i0 + r < lanes ? i0 + r : lanes - 1)) * B;
        }
        double* lanes_out = raw + static_cast<int64_t>(i0 / L) * B * L + i0 % L;
        int32_t b = 0;
        for (; b + 4 <= B; b += 4) {
            const __m256d p0 = _mm256_loadu_pd(pixel[0] + b);
            const __m256d p1 = _mm256_loadu_pd(pixel[1] + b);
            const __m256d p2 = _mm256_loadu_pd(pixel[2] + b);
            const __m256d p3 = _mm256_loadu_pd(pixel[3] + b);
            const __m256d low01 = _mm256_unpacklo_pd(p0, p1);
            const __m256d high01 = _mm256_unpackhi_pd(p0, p1);
            const __m256d low23 = _mm256_unpacklo_pd(p2, p3);
            const __m256d high23 = _mm256_unpackhi_pd(p2, p3);
            double* out = lanes_out + static_cast<int64_t>(b) * L;
            _mm256_storeu_pd(out, _mm256_permute2f128_pd(low01, low23, 0x20));
            _mm256_storeu_pd(out + L, _mm256_permute2f128_pd(high01, high23, 0x20));
            _mm256_storeu_pd(out + 2 * L, _mm256_permute2f128_pd(low01, low23, 0x31));
            _mm256_storeu_pd(out + 3 * L, _mm256_permute2f128_pd(high01, high23, 0x31));
        }
        for (; b < B; ++b) {
            for (int32_t r = 0; r < 4; ++r) lanes_out[static_cast<int64_t>(b) * L + r] = pixel[r][b];
        }
    }
}
#endif

void fill_blocks(const AssignmentInput& in, int64_t first_pixel, int32_t lanes, double* raw) {
#ifdef TAVLIN_AVX2
    if (in.wide_vectors) {
        fill_blocks_avx2(in, first_pixel, lanes, raw);
        return;
    }
#endif
    fill_blocks_portable(in, first_pixel, lanes, raw);
}

// Brings the cache line at `address` towards the core ahead of its use.
inline void prefetch(const double* address) {
#ifdef TAVLIN_SSE2
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T1);
#else
    (void)address;
#endif
}

// Block kernels: for the NB blocks at block[0 .. NB-1] (L lanes each) against
// one seed spectrum, out[q * L + j] receives lane j of block q's sum of squared
// differences pixel minus seed (squares) or of products pixel times seed (dot).
// Every lane is one running sum in band order. Each band also prefetches the
// line at ahead and moves it on by a line until it reaches ahead_end, so that
// the next pixels of the image stream in while the blocks compute.
//
// With may_stop (squares only), every check_bands bands each lane's bound
// spatial[l] + g * sqrt(partial sum) is compared with best[l]; once no lane's
// bound is below its best, no lane can claim its pixel and the kernel stops,
// writing NaN to every lane. Assumes g > 0 when may_stop.

template <int NB, bool squares>
void block_sums_portable(const double* const* block, const double* seed, int32_t B, double* out,
                         const double*& ahead, const double* ahead_end, bool may_stop, const double* spatial,
                         const double* best, double g) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* blocks[NB];
    for (int q = 0; q < NB; ++q) blocks[q] = block[q];
    const double* next = ahead;
    double sum[NB * L] = {};
    for (int32_t b = 0; b < B; ++b) {
        if (next < ahead_end) {
            prefetch(next);
            next += 8;
        }
        const double s = seed[b];
        for (int q = 0; q < NB; ++q) {
            const double* band = blocks[q] + static_cast<int64_t>(b) * L;
            for (int32_t j = 0; j < L; ++j) {
                if (squares) {
                    const double difference = band[j] - s;
                    sum[q * L + j] += difference * difference;
                } else {
                    sum[q * L + j] += band[j] * s;
                }
            }
        }
        if (squares && may_stop && (b + 1) % check_bands == 0) {
            bool beaten = true;
            for (int32_t j = 0; j < NB * L && beaten; ++j) beaten = spatial[j] + g * std::sqrt(sum[j]) > best[j];
            if (beaten) {
                for (int32_t j = 0; j < NB * L; ++j) out[j] = std::numeric_limits<double>::quiet_NaN();
                ahead = next;
                return;
            }
        }
    }
    for (int32_t j = 0; j < NB * L; ++j) out[j] = sum[j];
    ahead = next;
}

#ifdef TAVLIN_SSE2
template <int NB, bool squares>
void block_sums_sse2(const double* const* block, const double* seed, int32_t B, double* out, const double*& ahead,
                     const double* ahead_end, bool may_stop, const double* spatial, const double* best, double g) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* blocks[NB];
    for (int q = 0; q < NB; ++q) blocks[q] = block[q];
    const double* next = ahead;
    constexpr int V = NB * L / 2;
    __m128d sum[V];
    for (int v = 0; v < V; ++v) sum[v] = _mm_setzero_pd();
    const __m128d factor = _mm_set1_pd(g);
    for (int32_t b = 0; b < B; ++b) {
        if (next < ahead_end) {
            prefetch(next);
            next += 8;
        }
        const __m128d s = _mm_set1_pd(seed[b]);
        for (int v = 0; v < V; ++v) {
            const __m128d pixel = _mm_loadu_pd(blocks[v / (L / 2)] + static_cast<int64_t>(b) * L + 2 * (v % (L / 2)));
            if (squares) {
                const __m128d difference = _mm_sub_pd(pixel, s);
                sum[v] = _mm_add_pd(sum[v], _mm_mul_pd(difference, difference));
            } else {
                sum[v] = _mm_add_pd(sum[v], _mm_mul_pd(pixel, s));
            }
        }
        if (squares && may_stop && (b + 1) % check_bands == 0) {
            int beaten = 3;
            for (int v = 0; v < V; ++v) {
                const __m128d bound =
                    _mm_add_pd(_mm_loadu_pd(spatial + 2 * v), _mm_mul_pd(factor, _mm_sqrt_pd(sum[v])));
                beaten &= _mm_movemask_pd(_mm_cmpgt_pd(bound, _mm_loadu_pd(best + 2 * v)));
            }
            if (beaten == 3) {
                for (int32_t j = 0; j < NB * L; ++j) out[j] = std::numeric_limits<double>::quiet_NaN();
                ahead = next;
                return;
            }
        }
    }
    for (int v = 0; v < V; ++v) _mm_storeu_pd(out + 2 * v, sum[v]);
    ahead = next;
}
#endif

#ifdef TAVLIN_AVX2
template <int NB, bool squares>
__attribute__((target("avx2"))) void block_sums_avx2(const double* const* block, const double* seed, int32_t B,
                                                     double* out, const double*& ahead, const double* ahead_end,
                                                     bool may_stop, const double* spatial, const double* best,
                                                     double g) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* blocks[NB];
    for (int q = 0; q < NB; ++q) blocks[q] = block[q];
    const double* next = ahead;
    constexpr int V = NB * L / 4;
    __m256d sum[V];
    for (int v = 0; v < V; ++v) sum[v] = _mm256_setzero_pd();
    const __m256d factor = _mm256_set1_pd(g);
    for (int32_t b = 0; b < B; ++b) {
        if (next < ahead_end) {
            _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T1);
            next += 8;
        }
        const __m256d s = _mm256_set1_pd(seed[b]);
        for (int v = 0; v < V; ++v) {
            const __m256d pixel =
                _mm256_loadu_pd(blocks[v / (L / 4)] + static_cast<int64_t>(b) * L + 4 * (v % (L / 4)));
            if (squares) {
                const __m256d difference = _mm256_sub_pd(pixel, s);
                sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(difference, difference));
            } else {
                sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(pixel, s));
            }
        }
        if (squares && may_stop && (b + 1) % check_bands == 0) {
            int beaten = 15;
            for (int v = 0; v < V; ++v) {
                const __m256d bound =
                    _mm256_add_pd(_mm256_loadu_pd(spatial + 4 * v), _mm256_mul_pd(factor, _mm256_sqrt_pd(sum[v])));
                beaten &= _mm256_movemask_pd(_mm256_cmp_pd(bound, _mm256_loadu_pd(best + 4 * v), _CMP_GT_OQ));
            }
            if (beaten == 15) {
                for (int32_t j = 0; j < NB * L; ++j) out[j] = std::numeric_limits<double>::quiet_NaN();
                ahead = next;
                return;
            }
        }
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_pd(out + 4 * v, sum[v]);
    ahead = next;
}
#endif

// The block kernel for the machine: AVX2 when the processor has it, else SSE2,
// else plain code. All three give the same doubles.
template <int NB, bool squares>
void block_sums(bool wide, const double* const* block, const double* seed, int32_t B, double* out,
                const double*& ahead, const double* ahead_end, bool may_stop, const double* spatial,
                const double* best, double g) {
#ifdef TAVLIN_AVX2
    if (wide) {
        block_sums_avx2<NB, squares>(block, seed, B, out, ahead, ahead_end, may_stop, spatial, best, g);
        return;
    }
#endif
    (void)wide;
#ifdef TAVLIN_SSE2
    block_sums_sse2<NB, squares>(block, seed, B, out, ahead, ahead_end, may_stop, spatial, best, g);
#else
    block_sums_portable<NB, squares>(block, seed, B, out, ahead, ahead_end, may_stop, spatial, best, g);
#endif
}

// The sums of lanes lo .. hi - 1 of a segment against one seed, in blocks
// (two at a time where the window allows) into sums[i] for lane i; the lanes of
// the touched blocks outside lo .. hi - 1 are computed too and left unused.
// spatial and best are indexed by lane like sums (see block_sums).
template <bool squares>
void segment_sums(bool wide, const double* raw, const double* seed, int32_t B, int32_t lo, int32_t hi,
                  double* sums, const double*& ahead, const double* ahead_end, bool may_stop,
                  const double* spatial, const double* best, double g) {
    for (int32_t i0 = lo / L * L; i0 < hi;) {
        const double* block[2] = {raw + static_cast<int64_t>(i0) * B, raw + static_cast<int64_t>(i0 + L) * B};
        if (i0 + L < hi) {
            block_sums<2, squares>(wide, block, seed, B, sums + i0, ahead, ahead_end, may_stop, spatial + i0,
                                   best + i0, g);
            i0 += 2 * L;
        } else {
            block_sums<1, squares>(wide, block, seed, B, sums + i0, ahead, ahead_end, may_stop, spatial + i0,
                                   best + i0, g);
            i0 += L;
        }
    }
}

// The divergence sum of log(a_b / c_b) * (a_b - c_b) of one pair. With
// may_stop, stops early (setting stopped) once spatial + g * bound is not
// below best, bound being the partial sum, times tangent when with_tangent.
// Assumes may_stop only when every term is 0 or more or NaN, g > 0 and
// tangent >= 0.
double divergence_pair(const double* a, const double* c, int32_t B, bool may_stop, double spatial, double g,
                       bool with_tangent, double tangent, double best, bool& stopped) {
    double sum = 0.0;
    int32_t b = 0;
    if (may_stop) {
        while (b + check_bands <= B) {
            for (int32_t e = b + check_bands; b < e; ++b) sum += std::log(a[b] / c[b]) * (a[b] - c[b]);
            const double spectral = with_tangent ? sum * tangent : sum;
            const double bound = spatial + g * spectral;
            if (bound > best) {
                stopped = true;
                return sum;
            }
        }
    }
    for (; b < B; ++b) sum += std::log(a[b] / c[b]) * (a[b] - c[b]);
    return sum;
}

// Lets seed k claim pixel p when the combined distance spatial + (1 - m) * d
// is below the pixel's best so far, or equal to a best that a seed of higher
// index set in this iteration. Whatever order the seeds come in, the pixel so
// ends with the lowest-index seed among those at the smallest distance, as a
// sweep in index order with a strict greater-than test gives it; NaN, +inf and
// the largest finite double never claim.
inline void offer(const AssignmentInput& in, int64_t p, int32_t k, double spatial, double d) {
    const double combined = spatial + in.spectral_factor * d;
    const double best = in.best_distance[p];
    if (best > combined || (best == combined && best < DBL_MAX && k < in.labels[p])) {
        in.best_distance[p] = combined;
        in.labels[p] = k;
    }
}

// The spatial term r * (m / S) of pixel column x against a seed at column sx,
// dy = y - sy rows away; r = sqrt(dx*dx + dy*dy).
inline double spatial_term(const AssignmentInput& in, int32_t x, double dy, double sx) {
    const double dx = static_cast<double>(x) - sx;
    const double r = std::sqrt(dx * dx + dy * dy);
    return r * in.spatial_factor;
}

}  // namespace

int64_t segment_doubles(DistanceKind kind, int32_t B) {
    return (needs_raw(kind) ? static_cast<int64_t>(B) * G : 0) +
           (needs_distribution(kind) ? static_cast<int64_t>(B) * G : 0);
}

void assign_row(const AssignmentInput& in, int32_t y, double* segment, int32_t* candidates,
                const UpdateBuffers* seed_sums) {
    const int32_t W = in.W;
    const int32_t B = in.B;
    const int64_t row_pixel = static_cast<int64_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) {
        in.best_distance[row_pixel + x] = DBL_MAX;
    }
    const int64_t first_seed = in.row_start[y];
    const int64_t end_seed = in.row_start[y + 1];
    if (first_seed == end_seed) {
        if (seed_sums != nullptr) add_pixels_to_sums(in.image, W, B, in.labels, y, 0, W, 0, in.n, *seed_sums);
        return;
    }
    double* raw = needs_raw(in.kind) ? segment : nullptr;
    double* distribution =
        needs_distribution(in.kind) ? segment + (raw != nullptr ? static_cast<int64_t>(B) * G : 0) : nullptr;
    const double g = in.spectral_factor;
    const double row_y = static_cast<double>(y);
    double sums[G + L];
    double lane_spatial[G + L];
    double lane_best[G + L];

    for (int32_t segment_x = 0; segment_x < W; segment_x += G) {
        const int32_t lanes = W - segment_x < G ? W - segment_x : G;
        const int64_t first_pixel = row_pixel + segment_x;
        // The spectra after this segment's, up to one more segment (or the
        // image's end), are prefetched while this segment computes.
        const double* ahead = in.image + (first_pixel + lanes) * B;
        const int64_t pixels_after = in.pixel_count - (first_pixel + lanes);
        const int64_t ahead_pixels = pixels_after < G ? pixels_after : G;
        const double* ahead_end = ahead + ahead_pixels * B;
        bool filled = false;
        // The seeds covering the segment, nearest to its middle first: the
        // likely winners come early, so the early stops of the others bite.
        int32_t candidate_count = 0;
        for (int64_t j = first_seed; j < end_seed; ++j) {
            const int32_t k = in.row_seeds[j];
            if (in.window_x_lo[k] < segment_x + lanes && in.window_x_hi[k] > segment_x) {
                candidates[candidate_count++] = k;
            }
        }
        const double middle = static_cast<double>(segment_x) + 0.5 * static_cast<double>(lanes);
        std::sort(candidates, candidates + candidate_count, [&](int32_t a, int32_t b) {
            const double ax = in.seed_x[a] - middle, ay = in.seed_y[a] - row_y;
            const double bx = in.seed_x[b] - middle, by = in.seed_y[b] - row_y;
            return ax * ax + ay * ay < bx * bx + by * by;
        });
        for (int32_t c = 0; c < candidate_count; ++c) {
            const int32_t k = candidates[c];
            int32_t lo = in.window_x_lo[k] - segment_x;
            int32_t hi = in.window_x_hi[k] - segment_x;
            if (lo < 0) lo = 0;
            if (hi > lanes) hi = lanes;
            if (lo >= hi) {
                continue;
            }
            if (!filled) {
                if (raw != nullptr) fill_blocks(in, first_pixel, lanes, raw);
                if (distribution != nullptr) fill_distributions(in, first_pixel, lanes, distribution);
                filled = true;
            }
            const double sx = in.seed_x[k];
            const double dy = row_y - in.seed_y[k];
            const int64_t seed_offset = static_cast<int64_t>(k) * B;
            const double* seed = in.seed_spectra + seed_offset;

            switch (in.kind) {
                case euclidean_kind: {
                    // Lanes of the touched blocks outside the window take a
                    // best of -inf, so they never keep a block going.
                    const int32_t block_lo = lo / L * L;
                    const int32_t block_hi = (hi + L - 1) / L * L;
                    for (int32_t i = block_lo; i < block_hi; ++i) {
                        const bool inside = i >= lo && i < hi;
                        lane_spatial[i] = inside ? spatial_term(in, segment_x + i, dy, sx) : 0.0;
                        lane_best[i] = inside ? in.best_distance[first_pixel + i]
                                              : -std::numeric_limits<double>::infinity();
                    }
                    segment_sums<true>(in.wide_vectors, raw, seed, B, lo, hi, sums, ahead, ahead_end, g > 0.0,
                                       lane_spatial, lane_best, g);
                    for (int32_t i = lo; i < hi; ++i) {
                        offer(in, first_pixel + i, k, lane_spatial[i], std::sqrt(sums[i]));
                    }
                    break;
                }
                case angle_kind: {
                    const double seed_norm = in.seed_norm[k];
                    segment_sums<false>(in.wide_vectors, raw, seed, B, lo, hi, sums, ahead, ahead_end, false,
                                        lane_spatial, lane_best, g);
                    for (int32_t i = lo; i < hi; ++i) {
                        const int64_t p = first_pixel + i;
                        const double cosine = sums[i] / (seed_norm * in.pixel_norm[p]);
                        offer(in, p, k, spatial_term(in, segment_x + i, dy, sx), std::acos(cosine));
                    }
                    break;
                }
                case divergence_kind: {
                    const double* c = in.seed_distribution + seed_offset;
                    const bool seed_ok = g > 0.0 && in.seed_nonnegative[k] != 0;
                    for (int32_t i = lo; i < hi; ++i) {
                        const int64_t p = first_pixel + i;
                        const double spatial = spatial_term(in, segment_x + i, dy, sx);
                        bool stopped = false;
                        const double d =
                            divergence_pair(distribution + static_cast<int64_t>(i) * B, c, B,
                                            seed_ok && in.pixel_nonnegative[p] != 0, spatial, g, false, 0.0,
                                            in.best_distance[p], stopped);
                        if (!stopped) offer(in, p, k, spatial, d);
                    }
                    break;
                }
                case divergence_tangent_kind: {
                    const double* c = in.seed_distribution + seed_offset;
                    const bool seed_ok = g > 0.0 && in.seed_nonnegative[k] != 0;
                    const double seed_norm = in.seed_norm[k];
                    segment_sums<false>(in.wide_vectors, raw, seed, B, lo, hi, sums, ahead, ahead_end, false,
                                        lane_spatial, lane_best, g);
                    {
                        for (int32_t i = lo; i < hi; ++i) {
                            const int64_t p = first_pixel + i;
                            const double cosine = sums[i] / (seed_norm * in.pixel_norm[p]);
                            const double angle = std::acos(cosine);
                            const double tangent = std::tan(angle);
                            const double spatial = spatial_term(in, segment_x + i, dy, sx);
                            bool stopped = false;
                            const double divergence = divergence_pair(
                                distribution + static_cast<int64_t>(i) * B, c, B,
                                seed_ok && in.pixel_nonnegative[p] != 0 && tangent >= 0.0, spatial, g, true,
                                tangent, in.best_distance[p], stopped);
                            if (!stopped) offer(in, p, k, spatial, divergence * tangent);
                        }
                    }
                    break;
                }
                default:
                    for (int32_t i = lo; i < hi; ++i) {
                        offer(in, first_pixel + i, k, spatial_term(in, segment_x + i, dy, sx),
                              std::numeric_limits<double>::quiet_NaN());
                    }
                    break;
            }
        }
        if (seed_sums != nullptr) {
            add_pixels_to_sums(in.image, W, B, in.labels, y, segment_x, segment_x + lanes, 0, in.n, *seed_sums);
        }
    }
}
