
#include "assign_pixels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "simd_support.h"

#ifdef TAVLIN_HAVE_SSE2
#include <emmintrin.h>
#endif
// The AVX2 and the AVX-512 code, compiled for those targets function by
// function and run only where the processor has them.
#ifdef TAVLIN_HAVE_AVX2
#include <immintrin.h>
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
constexpr int32_t euclidean_segment_pixels = 16;
// Pixels between a segment's end and the first pixel it prefetches: the lines
// of the very next pixels, issued at the end of a segment, were found not to
// arrive in time, and much further ahead they fall out of the cache again.
constexpr int64_t prefetch_skip = 32;
constexpr int32_t L = 8;
// Bands summed between two checks of the partial divergence.
constexpr int32_t check_bands = 16;
// Bands summed between two checks of the partial sums of squares: a check is
// one comparison per vector, so it can come often.
constexpr int32_t square_check_bands = 8;

// The pixels of a segment for a kind, at most G. The Euclidean sums stop
// early, and in short segments the seeds' nearest-first order is close to the
// best order for each pixel, so the stops bite; the other kinds run every
// pair in full and gain from longer runs of blocks per seed.
int32_t segment_span(DistanceKind kind) { return kind == euclidean_kind ? euclidean_segment_pixels : G; }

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

#ifdef TAVLIN_HAVE_AVX2
// fill_blocks_portable, four pixels by four bands at a time, transposed in registers.
TAVLIN_TARGET("avx2") void fill_blocks_avx2(const AssignmentInput& in, int64_t first_pixel,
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
#ifdef TAVLIN_HAVE_AVX2
    if (in.vector_width >= 4) {
        fill_blocks_avx2(in, first_pixel, lanes, raw);
        return;
    }
#endif
    fill_blocks_portable(in, first_pixel, lanes, raw);
}

// Brings the cache line at `next` towards the core ahead of its use and moves
// `next` on by a line, but never past `end`; does nothing once `next` is there.
inline void prefetch_line(const double*& next, const double* end) {
    if (next >= end) return;
#ifdef TAVLIN_HAVE_SSE2
    _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T1);
#endif
    next = end - next > 8 ? next + 8 : end;
}

// Block kernels: for the NB blocks at block[0 .. NB-1] (L lanes each) against
// one seed spectrum, out[q * L + j] receives lane j of block q's sum of squared
// differences pixel minus seed (squares) or of products pixel times seed (dot).
// Every lane is one running sum in band order. Each band also prefetches the
// line at ahead and moves it on by a line until it reaches ahead_end, so that
// the next pixels of the image stream in while the blocks compute.
//
// With limit not null (squares only), every square_check_bands bands each
// lane's partial sum is compared with limit[l], a sum from which on the lane
// cannot claim its pixel (see stop_limit); once no lane's partial sum is below
// its limit, the kernel stops, writing NaN to every lane. The partial sums of
// squares only grow (or turn NaN, which stays NaN), so a lane stopped this way
// would not have claimed with its full sum either.

template <int NB, bool squares>
void block_sums_portable(const double* const* block, const double* seed, int32_t B, double* out,
                         const double*& ahead, const double* ahead_end, const double* limit) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* blocks[NB];
    for (int q = 0; q < NB; ++q) blocks[q] = block[q];
    const double* next = ahead;
    double sum[NB * L] = {};
    for (int32_t b = 0; b < B; ++b) {
        prefetch_line(next, ahead_end);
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
        if (squares && limit != nullptr && (b + 1) % square_check_bands == 0) {
            bool beaten = true;
            for (int32_t j = 0; j < NB * L && beaten; ++j) beaten = !(sum[j] < limit[j]);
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

#ifdef TAVLIN_HAVE_SSE2
template <int NB, bool squares>
void block_sums_sse2(const double* const* block, const double* seed, int32_t B, double* out, const double*& ahead,
                     const double* ahead_end, const double* limit) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* blocks[NB];
    for (int q = 0; q < NB; ++q) blocks[q] = block[q];
    const double* next = ahead;
    constexpr int V = NB * L / 2;
    __m128d sum[V];
    for (int v = 0; v < V; ++v) sum[v] = _mm_setzero_pd();
    for (int32_t b = 0; b < B; ++b) {
        prefetch_line(next, ahead_end);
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
        if (squares && limit != nullptr && (b + 1) % square_check_bands == 0) {
            int beaten = 3;
            for (int v = 0; v < V; ++v) {
                beaten &= _mm_movemask_pd(_mm_cmpnlt_pd(sum[v], _mm_loadu_pd(limit + 2 * v)));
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

#ifdef TAVLIN_HAVE_AVX2
template <int NB, bool squares>
TAVLIN_TARGET("avx2") void block_sums_avx2(const double* const* block, const double* seed, int32_t B,
                                                     double* out, const double*& ahead, const double* ahead_end,
                                                     const double* limit) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* blocks[NB];
    for (int q = 0; q < NB; ++q) blocks[q] = block[q];
    const double* next = ahead;
    constexpr int V = NB * L / 4;
    __m256d sum[V];
    for (int v = 0; v < V; ++v) sum[v] = _mm256_setzero_pd();
    for (int32_t b = 0; b < B; ++b) {
        prefetch_line(next, ahead_end);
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
        if (squares && limit != nullptr && (b + 1) % square_check_bands == 0) {
            int beaten = 15;
            for (int v = 0; v < V; ++v) {
                beaten &= _mm256_movemask_pd(_mm256_cmp_pd(sum[v], _mm256_loadu_pd(limit + 4 * v), _CMP_NLT_UQ));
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

// block_sums_avx2 with one 8-lane vector per chain: chain q is block
// blocks[q] against the seed spectrum seeds[q] (seeds[0] for every chain with
// shared_seed), into outs[q] with the limits limits[q], from band first_band
// on with the running sums `initial` (null: from band 0 with sums of 0). The
// chains are independent (pixel, seed) lanes, so running several at once
// changes no sum. At a check, chains whose lanes are all beaten get NaN and
// drop out while the others go on with their running sums, so a chain that
// some lane keeps going does not keep the others going.
template <int NB, bool squares, bool shared_seed>
TAVLIN_TARGET("avx512f") void block_sums_avx512_run(const double* const* blocks,
                                                              const double* const* seeds, double* const* outs,
                                                              const double* const* limits, int32_t B,
                                                              int32_t first_band, const __m512d* initial,
                                                              const double*& ahead, const double* ahead_end) {
    static_assert(L == 8, "one vector per block");
    const double* block[NB];
    const double* seed[NB];
    for (int q = 0; q < NB; ++q) {
        block[q] = blocks[q];
        seed[q] = seeds[shared_seed ? 0 : q];
    }
    const double* next = ahead;
    __m512d sum[NB];
    for (int q = 0; q < NB; ++q) sum[q] = initial != nullptr ? initial[q] : _mm512_setzero_pd();
    for (int32_t b = first_band; b < B; ++b) {
        // One line a band, so that the requests are spread over the segment's
        // runs rather than all waiting for the core's few outstanding-miss
        // slots in its first run; what is left when the segment ends is
        // requested then (see assign_row).
        prefetch_line(next, ahead_end);
        const __m512d shared = _mm512_set1_pd(seed[0][b]);
        for (int q = 0; q < NB; ++q) {
            const __m512d s = shared_seed ? shared : _mm512_set1_pd(seed[q][b]);
            const __m512d pixel = _mm512_loadu_pd(block[q] + static_cast<int64_t>(b) * L);
            if (squares) {
                const __m512d difference = _mm512_sub_pd(pixel, s);
                sum[q] = _mm512_add_pd(sum[q], _mm512_mul_pd(difference, difference));
            } else {
                sum[q] = _mm512_add_pd(sum[q], _mm512_mul_pd(pixel, s));
            }
        }
        if (squares && limits != nullptr && (b + 1) % square_check_bands == 0) {
            unsigned beaten_chains = 0;
            for (int q = 0; q < NB; ++q) {
                const __mmask8 beaten = _mm512_cmp_pd_mask(sum[q], _mm512_loadu_pd(limits[q]), _CMP_NLT_UQ);
                if (beaten == 0xff) beaten_chains |= 1u << q;
            }
            if (beaten_chains != 0) {
                for (int q = 0; q < NB; ++q) {
                    if ((beaten_chains >> q) & 1u) {
                        _mm512_storeu_pd(outs[q], _mm512_set1_pd(std::numeric_limits<double>::quiet_NaN()));
                    }
                }
                if constexpr (NB > 1) {
                    if (beaten_chains != (1u << NB) - 1u) {
                        const double* rest_blocks[NB];
                        const double* rest_seeds[NB];
                        double* rest_outs[NB];
                        const double* rest_limits[NB];
                        __m512d rest_sums[NB];
                        int rest = 0;
                        for (int q = 0; q < NB; ++q) {
                            if ((beaten_chains >> q) & 1u) continue;
                            rest_blocks[rest] = block[q];
                            rest_seeds[rest] = seed[q];
                            rest_outs[rest] = outs[q];
                            rest_limits[rest] = limits[q];
                            rest_sums[rest] = sum[q];
                            ++rest;
                        }
                        ahead = next;
                        switch (rest) {
                            case 3:
                                block_sums_avx512_run<3 < NB ? 3 : 1, squares, shared_seed>(
                                    rest_blocks, rest_seeds, rest_outs, rest_limits, B, b + 1, rest_sums, ahead,
                                    ahead_end);
                                break;
                            case 2:
                                block_sums_avx512_run<2 < NB ? 2 : 1, squares, shared_seed>(
                                    rest_blocks, rest_seeds, rest_outs, rest_limits, B, b + 1, rest_sums, ahead,
                                    ahead_end);
                                break;
                            default:
                                block_sums_avx512_run<1, squares, shared_seed>(rest_blocks, rest_seeds, rest_outs,
                                                                               rest_limits, B, b + 1, rest_sums,
                                                                               ahead, ahead_end);
                                break;
                        }
                        return;
                    }
                }
                ahead = next;
                return;
            }
        }
    }
    for (int q = 0; q < NB; ++q) _mm512_storeu_pd(outs[q], sum[q]);
    ahead = next;
}

// block_sums_avx512_run over NB neighbouring blocks against one seed from band 0.
template <int NB, bool squares>
void block_sums_avx512(const double* const* block, const double* seed, int32_t B, double* out,
                       const double*& ahead, const double* ahead_end, const double* limit) {
    double* outs[NB];
    const double* limits[NB];
    for (int q = 0; q < NB; ++q) {
        outs[q] = out + L * q;
        limits[q] = limit != nullptr ? limit + L * q : nullptr;
    }
    block_sums_avx512_run<NB, squares, true>(block, &seed, outs, limit != nullptr ? limits : nullptr, B, 0, nullptr,
                                             ahead, ahead_end);
}
#endif

// The block kernel for the vector width (in doubles): AVX-512, AVX2, else
// SSE2, else plain code. All give the same doubles.
template <int NB, bool squares>
void block_sums(int32_t width, const double* const* block, const double* seed, int32_t B, double* out,
                const double*& ahead, const double* ahead_end, const double* limit) {
#ifdef TAVLIN_HAVE_AVX2
    if (width >= 8) {
        block_sums_avx512<NB, squares>(block, seed, B, out, ahead, ahead_end, limit);
        return;
    }
    if (width >= 4) {
        block_sums_avx2<NB, squares>(block, seed, B, out, ahead, ahead_end, limit);
        return;
    }
#endif
    (void)width;
#ifdef TAVLIN_HAVE_SSE2
    block_sums_sse2<NB, squares>(block, seed, B, out, ahead, ahead_end, limit);
#else
    block_sums_portable<NB, squares>(block, seed, B, out, ahead, ahead_end, limit);
#endif
}

// The sums of lanes lo .. hi - 1 of a segment against one seed, in runs of
// blocks (up to four at a time with 8-lane vectors, two otherwise) into
// sums[i] for lane i; the lanes of the touched blocks outside lo .. hi - 1 are
// computed too and left unused. limit is null or indexed by lane like sums
// (see block_sums).
template <bool squares>
void segment_sums(int32_t width, const double* raw, const double* seed, int32_t B, int32_t lo, int32_t hi,
                  double* sums, const double*& ahead, const double* ahead_end, const double* limit) {
    const int32_t most = width >= 8 ? 4 : 2;
    for (int32_t i0 = lo / L * L; i0 < hi;) {
        const int32_t left = (hi - i0 + L - 1) / L;
        const int32_t count = left < most ? left : most;
        const double* block[4] = {};
        for (int32_t q = 0; q < count; ++q) block[q] = raw + static_cast<int64_t>(i0 + q * L) * B;
        const double* lane_limit = limit != nullptr ? limit + i0 : nullptr;
        switch (count) {
            case 4:
                block_sums<4, squares>(width, block, seed, B, sums + i0, ahead, ahead_end, lane_limit);
                break;
            case 3:
                block_sums<3, squares>(width, block, seed, B, sums + i0, ahead, ahead_end, lane_limit);
                break;
            case 2:
                block_sums<2, squares>(width, block, seed, B, sums + i0, ahead, ahead_end, lane_limit);
                break;
            default:
                block_sums<1, squares>(width, block, seed, B, sums + i0, ahead, ahead_end, lane_limit);
                break;
        }
        i0 += count * L;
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

// A sum of squares from which on a Euclidean pair at spatial term `spatial`
// cannot claim a pixel whose best so far is `best`: every partial sum e that is
// not below it (or is NaN) gives spatial + g * sqrt(e) > best, and the full sum
// is e or more (or NaN), so its combined distance is above best too (or NaN).
// The candidate ((best - spatial) / g)^2, raised by limit_margin so that the
// rounding of its own operations does not leave it just short, is only a guess; it is kept once the
// combined distance formed from it, with the very operations of the
// evaluation, is seen to exceed best, and as the doubles sqrt, * g and
// + spatial are each monotone, so does that of every larger sum. A guess that
// fails is raised a little and tried again; after a few failures the limit is
// +inf, from which on only inf and NaN stop, and those never claim. Assumes
// g finite and above 0, and spatial finite (m is then finite as well).
constexpr double limit_margin = 1.0 + 0x1p-40;

double stop_limit(double spatial, double best, double g) {
    const double quotient = (best - spatial) / g;
    double limit = quotient > 0.0 ? quotient * quotient * limit_margin : 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (spatial + g * std::sqrt(limit) > best) return limit;
        limit = limit > 0.0 ? limit * (1.0 + 0x1p-30) : DBL_MIN;
    }
    return std::numeric_limits<double>::infinity();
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

#ifdef TAVLIN_HAVE_AVX2
// The correctly rounded square root of every lane (the zero-masked form, whose
// header does not draw an uninitialised-value warning).
TAVLIN_TARGET("avx512f") inline __m512d sqrt_all(__m512d x) {
    return _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xff), x);
}

// The lanes lo .. hi - 1 of the L-lane block at lane i0 that lie in a window.
inline unsigned window_lanes(int32_t i0, int32_t lo, int32_t hi) {
    const int32_t below = lo - i0 < 0 ? 0 : (lo - i0 > L ? L : lo - i0);
    const int32_t above = hi - i0 < 0 ? 0 : (hi - i0 > L ? L : hi - i0);
    return ((1u << above) - 1u) & ~((1u << below) - 1u);
}

// The lane set-up of a seed (see assign_row) for the blocks of lanes lo .. hi - 1,
// eight lanes at a time: the spatial terms, and with may_stop the Euclidean
// limits. Every lane takes the operations of
// spatial_term on its own doubles, and a guess like stop_limit's (the quotient
// taken as a product with 1 / g, which is as good for a guess) that is checked
// the same way; a lane whose guess fails goes through stop_limit itself.
TAVLIN_TARGET("avx512f") void prepare_lanes_avx512(const AssignmentInput& in, int64_t first_pixel,
                                                                 int32_t segment_x, int32_t lo, int32_t hi,
                                                                 double dy, double sx, bool may_stop,
                                                                 double* lane_spatial, double* lane_limit) {
    const double g = in.spectral_factor;
    const __m512d lane_offset = _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0);
    const __m512d seed_column = _mm512_set1_pd(sx);
    const __m512d dy_squared = _mm512_set1_pd(dy * dy);
    const __m512d spatial_factor = _mm512_set1_pd(in.spatial_factor);
    const __m512d factor = _mm512_set1_pd(g);
    const __m512d inverse_factor = _mm512_set1_pd(1.0 / g);
    const __m512d margin = _mm512_set1_pd(limit_margin);
    const __m512d zero = _mm512_setzero_pd();
    for (int32_t i0 = lo / L * L; i0 < hi; i0 += L) {
        const __mmask8 inside = static_cast<__mmask8>(window_lanes(i0, lo, hi));
        const __m512d x = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(segment_x + i0)), lane_offset);
        const __m512d dx = _mm512_sub_pd(x, seed_column);
        const __m512d r = sqrt_all(_mm512_add_pd(_mm512_mul_pd(dx, dx), dy_squared));
        const __m512d spatial = _mm512_maskz_mov_pd(inside, _mm512_mul_pd(r, spatial_factor));
        _mm512_storeu_pd(lane_spatial + i0, spatial);
        if (!may_stop) continue;
        const __m512d best = _mm512_maskz_loadu_pd(inside, in.best_distance + first_pixel + i0);
        const __m512d quotient = _mm512_mul_pd(_mm512_sub_pd(best, spatial), inverse_factor);
        const __m512d guess = _mm512_maskz_mul_pd(_mm512_cmp_pd_mask(quotient, zero, _CMP_GT_OQ),
                                                  _mm512_mul_pd(quotient, quotient), margin);
        const __m512d bound = _mm512_add_pd(spatial, _mm512_mul_pd(factor, sqrt_all(guess)));
        const __mmask8 good = _mm512_mask_cmp_pd_mask(inside, bound, best, _CMP_GT_OQ);
        _mm512_storeu_pd(lane_limit + i0,
                         _mm512_mask_mov_pd(_mm512_set1_pd(-std::numeric_limits<double>::infinity()), good, guess));
        const unsigned retry = static_cast<unsigned>(inside) & ~static_cast<unsigned>(good);
        for (int32_t j = 0; j < L; ++j) {
            if ((retry >> j) & 1u) {
                lane_limit[i0 + j] = stop_limit(lane_spatial[i0 + j], in.best_distance[first_pixel + i0 + j], g);
            }
        }
    }
}

// offer for lanes lo .. hi - 1, eight lanes at a time: each lane is its own
// pixel, so the lanes' offers are independent. The spectral distance of a lane
// is sqrt(values[i]) with squares (the Euclidean sums), else values[i].
template <bool squares>
TAVLIN_TARGET("avx512f") void offer_lanes_avx512(const AssignmentInput& in, int64_t first_pixel,
                                                           int32_t k, int32_t lo, int32_t hi,
                                                           const double* lane_spatial, const double* values) {
    const __m512d factor = _mm512_set1_pd(in.spectral_factor);
    const __m512d largest = _mm512_set1_pd(DBL_MAX);
    const __m512i seed = _mm512_set1_epi32(k);
    for (int32_t i0 = lo / L * L; i0 < hi; i0 += L) {
        const __mmask8 inside = static_cast<__mmask8>(window_lanes(i0, lo, hi));
        double* best_at = in.best_distance + first_pixel + i0;
        int32_t* label_at = in.labels + first_pixel + i0;
        const __m512d value = _mm512_loadu_pd(values + i0);
        const __m512d d = squares ? sqrt_all(value) : value;
        const __m512d combined = _mm512_add_pd(_mm512_loadu_pd(lane_spatial + i0), _mm512_mul_pd(factor, d));
        const __m512d best = _mm512_maskz_loadu_pd(inside, best_at);
        const __m512i label = _mm512_maskz_loadu_epi32(inside, label_at);
        const __mmask8 lower_index = static_cast<__mmask8>(_mm512_mask_cmplt_epi32_mask(inside, seed, label));
        const __mmask8 above = _mm512_mask_cmp_pd_mask(inside, best, combined, _CMP_GT_OQ);
        const __mmask8 tie = _mm512_mask_cmp_pd_mask(lower_index, best, combined, _CMP_EQ_OQ) &
                             _mm512_cmp_pd_mask(best, largest, _CMP_LT_OQ);
        const __mmask8 claim = above | tie;
        _mm512_mask_storeu_pd(best_at, claim, combined);
        _mm512_mask_storeu_epi32(label_at, claim, seed);
    }
}

// The spectral angles of lanes lo .. hi - 1 from their dot products sums[i]:
// the cosines eight lanes at a time, each by the operations of the scalar
// form, then the C library's acos lane by lane.
TAVLIN_TARGET("avx512f") void angles_avx512(const AssignmentInput& in, int64_t first_pixel, int32_t lo,
                                                      int32_t hi, double seed_norm, const double* sums,
                                                      double* angles) {
    const __m512d norm = _mm512_set1_pd(seed_norm);
    for (int32_t i0 = lo / L * L; i0 < hi; i0 += L) {
        const __mmask8 inside = static_cast<__mmask8>(window_lanes(i0, lo, hi));
        const __m512d pixel_norm = _mm512_maskz_loadu_pd(inside, in.pixel_norm + first_pixel + i0);
        _mm512_storeu_pd(angles + i0, _mm512_div_pd(_mm512_loadu_pd(sums + i0), _mm512_mul_pd(norm, pixel_norm)));
    }
    for (int32_t i = lo; i < hi; ++i) angles[i] = std::acos(angles[i]);
}

// The Euclidean sums of `count` seeds over one segment's blocks at once: seed
// s against its lanes lo[s] .. hi[s] - 1 into sums[s], with the limits
// limits[s] when may_stop. Every touched block of every seed is one chain of
// block_sums_avx512_run, up to four chains to a run, so that the chains of
// two seeds fill the vector units together; each lane's sum is the same.
void seed_group_sums_avx512(const double* raw, int32_t B, int32_t count, const double* const* seed,
                            const int32_t* lo, const int32_t* hi, double* const* sums, double* const* limits,
                            bool may_stop, const double*& ahead, const double* ahead_end) {
    constexpr int most = 4;
    const double* blocks[most];
    const double* seeds[most];
    double* outs[most];
    const double* chain_limits[most];
    int chains = 0;
    for (int32_t s = 0; s < count; ++s) {
        for (int32_t i0 = lo[s] / L * L; i0 < hi[s]; i0 += L) {
            blocks[chains] = raw + static_cast<int64_t>(i0) * B;
            seeds[chains] = seed[s];
            outs[chains] = sums[s] + i0;
            chain_limits[chains] = limits[s] + i0;
            ++chains;
            const bool last = s + 1 == count && i0 + L >= hi[s];
            if (chains == most || last) {
                const double* const* run_limits = may_stop ? chain_limits : nullptr;
                switch (chains) {
                    case 4:
                        block_sums_avx512_run<4, true, false>(blocks, seeds, outs, run_limits, B, 0, nullptr, ahead,
                                                              ahead_end);
                        break;
                    case 3:
                        block_sums_avx512_run<3, true, false>(blocks, seeds, outs, run_limits, B, 0, nullptr, ahead,
                                                              ahead_end);
                        break;
                    case 2:
                        block_sums_avx512_run<2, true, false>(blocks, seeds, outs, run_limits, B, 0, nullptr, ahead,
                                                              ahead_end);
                        break;
                    default:
                        block_sums_avx512_run<1, true, false>(blocks, seeds, outs, run_limits, B, 0, nullptr, ahead,
                                                              ahead_end);
                        break;
                }
                chains = 0;
            }
        }
    }
}
#endif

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
    // A pixel outside the mask starts at -inf, which no distance beats: it is
    // never claimed, and the early stops give up on it at once.
    for (int32_t x = 0; x < W; ++x) {
        const bool outside = in.mask != nullptr && in.mask[row_pixel + x] == 0;
        in.best_distance[row_pixel + x] = outside ? -std::numeric_limits<double>::infinity() : DBL_MAX;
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
    double lane_limit[G + L];
    double lane_angle[G + L];

    // Euclidean seeds with 8-lane vectors go in pairs (see
    // seed_group_sums_avx512): the first waits in slot 0 until the second is
    // set up in slot 1. Offers commute, and a limit set against a best that
    // has since dropped still only stops pairs that cannot claim, so the
    // pairing changes no result.
    constexpr int32_t group_size = 2;
    double group_spatial[group_size][G + L];
    double group_limit[group_size][G + L];
    double group_sums[group_size][G + L];
    double* group_sums_at[group_size];
    double* group_limit_at[group_size];
    for (int32_t s = 0; s < group_size; ++s) {
        group_sums_at[s] = group_sums[s];
        group_limit_at[s] = group_limit[s];
    }
    const double* group_seed[group_size];
    int32_t group_k[group_size], group_lo[group_size], group_hi[group_size];
    int32_t grouped = 0;
    const bool may_stop_squares = g > 0.0 && g < std::numeric_limits<double>::infinity();

    const int32_t span = segment_span(in.kind);
    for (int32_t segment_x = 0; segment_x < W; segment_x += span) {
        const int32_t lanes = W - segment_x < span ? W - segment_x : span;
        const int64_t first_pixel = row_pixel + segment_x;
        // The spectra of a segment's length of pixels from prefetch_skip
        // pixels after this segment (or up to the image's end) are prefetched
        // while this segment computes, so that they have arrived by the time
        // their segment is filled.
        const int64_t ahead_first = first_pixel + lanes + prefetch_skip;
        const int64_t ahead_start = ahead_first < in.pixel_count ? ahead_first : in.pixel_count;
        const double* ahead = in.image + ahead_start * B;
        const int64_t pixels_after = in.pixel_count - ahead_start;
        const int64_t ahead_pixels = pixels_after < span ? pixels_after : span;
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
                    // limit of -inf, so they never keep a block going.
                    const int32_t block_lo = lo / L * L;
                    const int32_t block_hi = (hi + L - 1) / L * L;
                    const bool may_stop = may_stop_squares;
#ifdef TAVLIN_HAVE_AVX2
                    if (in.vector_width >= 8) {
                        prepare_lanes_avx512(in, first_pixel, segment_x, lo, hi, dy, sx, may_stop,
                                             group_spatial[grouped], group_limit[grouped]);
                        group_seed[grouped] = seed;
                        group_k[grouped] = k;
                        group_lo[grouped] = lo;
                        group_hi[grouped] = hi;
                        if (++grouped == group_size) {
                            seed_group_sums_avx512(raw, B, grouped, group_seed, group_lo, group_hi, group_sums_at,
                                                   group_limit_at, may_stop, ahead, ahead_end);
                            for (int32_t s = 0; s < grouped; ++s) {
                                offer_lanes_avx512<true>(in, first_pixel, group_k[s], group_lo[s], group_hi[s],
                                                         group_spatial[s], group_sums[s]);
                            }
                            grouped = 0;
                        }
                        break;
                    }
#endif
                    for (int32_t i = block_lo; i < block_hi; ++i) {
                        const bool inside = i >= lo && i < hi;
                        lane_spatial[i] = inside ? spatial_term(in, segment_x + i, dy, sx) : 0.0;
                        if (may_stop) {
                            lane_limit[i] = inside ? stop_limit(lane_spatial[i], in.best_distance[first_pixel + i], g)
                                                   : -std::numeric_limits<double>::infinity();
                        }
                    }
                    segment_sums<true>(in.vector_width, raw, seed, B, lo, hi, sums, ahead, ahead_end,
                                       may_stop ? lane_limit : nullptr);
                    for (int32_t i = lo; i < hi; ++i) {
                        offer(in, first_pixel + i, k, lane_spatial[i], std::sqrt(sums[i]));
                    }
                    break;
                }
                case angle_kind: {
                    const double seed_norm = in.seed_norm[k];
                    segment_sums<false>(in.vector_width, raw, seed, B, lo, hi, sums, ahead, ahead_end, nullptr);
#ifdef TAVLIN_HAVE_AVX2
                    if (in.vector_width >= 8) {
                        prepare_lanes_avx512(in, first_pixel, segment_x, lo, hi, dy, sx, false, lane_spatial,
                                             lane_limit);
                        angles_avx512(in, first_pixel, lo, hi, seed_norm, sums, lane_angle);
                        offer_lanes_avx512<false>(in, first_pixel, k, lo, hi, lane_spatial, lane_angle);
                        break;
                    }
#endif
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
                    segment_sums<false>(in.vector_width, raw, seed, B, lo, hi, sums, ahead, ahead_end, nullptr);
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
#ifdef TAVLIN_HAVE_AVX2
        if (grouped > 0) {
            seed_group_sums_avx512(raw, B, grouped, group_seed, group_lo, group_hi, group_sums_at, group_limit_at,
                                   may_stop_squares, ahead, ahead_end);
            for (int32_t s = 0; s < grouped; ++s) {
                offer_lanes_avx512<true>(in, first_pixel, group_k[s], group_lo[s], group_hi[s], group_spatial[s],
                                         group_sums[s]);
            }
            grouped = 0;
        }
#endif
        // The lines the kernels did not get to: the segment that will need
        // them is still prefetch_skip pixels away.
        while (ahead < ahead_end) prefetch_line(ahead, ahead_end);
        if (seed_sums != nullptr) {
            add_pixels_to_sums(in.image, W, B, in.labels, y, segment_x, segment_x + lanes, 0, in.n, *seed_sums);
        }
    }
}
