#include "../simd/fp_rules.h"

#include "level_check.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "../clustering/cluster_pixels.h"
#include "../kinds/distance_kinds.h"
#include "../levels/level_kernels.h"
#include "../readers/read_fused.h"
#include "../base/scratch.h"
#include "../levels/update_seeds.h"

// The built-in case is small enough to cost about half a millisecond a level,
// and shaped to reach every path of the kernels: 24 x 6 pixels of 9 bands
// (a band count that is no multiple of the vectors or the transpose and
// passes one check of the early stops; two Euclidean segments, the second
// short), 5 seeds whose windows cut the segments and the vectors at odd
// lanes, values with every fraction bit in play (so that a fused or
// reassociated operation rounds differently), and a block of identical
// spectra (exact ties, parallel spectra). The divergences, whose pair loops
// are the same code at every level, run on the first 3 rows only: their
// logarithms are most of the check's time.

namespace {

constexpr int32_t check_W = 24;
constexpr int32_t check_H = 6;
constexpr int32_t divergence_H = 3;
constexpr int32_t check_B = 9;
constexpr int32_t check_S = 5;
constexpr int32_t check_n = 5;

// A value in [0.25, 0.75) with all 52 fraction bits used, from a position.
double check_value(uint64_t i) {
    uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return 0.25 + 0.5 * (static_cast<double>(h >> 11) * 0x1p-53);
}

std::vector<double> check_image() {
    std::vector<double> image(static_cast<size_t>(check_W) * check_H * check_B);
    for (int32_t y = 0; y < check_H; ++y) {
        for (int32_t x = 0; x < check_W; ++x) {
            const int64_t p = static_cast<int64_t>(y) * check_W + x;
            for (int32_t b = 0; b < check_B; ++b) {
                // Columns 18 and up: one spectrum everywhere.
                image[p * check_B + b] = x >= 18 ? check_value(static_cast<uint64_t>(b)) : check_value(p * check_B + b);
            }
        }
    }
    return image;
}

bool same_doubles(const double* a, const double* b, size_t count) {
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// What one level gives on the built-in case.
struct CheckOutputs {
    std::vector<int32_t> labels;
    std::vector<double> doubles;  // seeds of every kind, the block sums, the seed update, the probe
};

void append(std::vector<double>& to, const double* values, size_t count) { to.insert(to.end(), values, values + count); }

// The whole clustering loop of one kind on one thread.
void cluster_check_kind(const LevelKernels& kernels, const std::vector<double>& image, DistanceKind kind,
                        CheckOutputs& out) {
    const int32_t H = kind == divergence_kind || kind == divergence_tangent_kind ? divergence_H : check_H;
    std::vector<double> seed_x(check_n), seed_y(check_n), spectra(static_cast<size_t>(check_n) * check_B);
    for (int32_t k = 0; k < check_n; ++k) {
        const int32_t x = 2 + check_S * k;
        const int32_t y = H / 2;
        seed_x[k] = x;
        seed_y[k] = y;
        std::memcpy(&spectra[static_cast<size_t>(k) * check_B], &image[(static_cast<size_t>(y) * check_W + x) * check_B],
                    check_B * sizeof(double));
    }
    std::vector<int32_t> labels(static_cast<size_t>(check_W) * H, unassigned_label);
    ClusteringProblem problem;
    problem.image = image.data();
    problem.seed_spectra = spectra.data();
    problem.B = check_B;
    problem.seed_x = seed_x.data();
    problem.seed_y = seed_y.data();
    problem.W = check_W;
    problem.H = H;
    problem.n = check_n;
    problem.labels = labels.data();
    problem.S = check_S;
    problem.m = default_spatial_weight(*find_distance_kind(kind), check_B);
    problem.distance_kind = kind;
    EngineOptions options;
    options.threads = 1;
    cluster_pixels_at(problem, options, standard_allocator(), kernels);
    out.labels.insert(out.labels.end(), labels.begin(), labels.end());
    append(out.doubles, seed_x.data(), seed_x.size());
    append(out.doubles, seed_y.data(), seed_y.size());
    append(out.doubles, spectra.data(), spectra.size());

    // The update of a middle range of seeds from these labels as a team may
    // take it: each row's pixels of a seed added by themselves, the row in two
    // spans, up to a row; the rows from there on a seed range at a time.
    const size_t n = check_n, values = n * check_B;
    std::vector<double> count(n), inverse(n), sums(values), x_sum(n), y_sum(n), norm(n), distribution(values);
    std::vector<uint8_t> nonnegative(n);
    const UpdateBuffers buffers = {count.data(), inverse.data(), sums.data(),        x_sum.data(),
                                   y_sum.data(), norm.data(),    distribution.data(), nonnegative.data(),
                                   0,            0};
    constexpr int32_t first_seed = 1, end_seed = 4, split_x = check_W / 2 + 1;
    const int32_t split_y = H / 2;
    reset_seed_sums(check_B, first_seed, end_seed, buffers);
    for (int32_t y = 0; y < split_y; ++y) {
        const double* row_values = image.data() + static_cast<size_t>(y) * check_W * check_B;
        const int32_t* row_labels = labels.data() + static_cast<size_t>(y) * check_W;
        for (int32_t k = first_seed; k < end_seed; ++k) {
            kernels.add_seed_span(row_values, nullptr, nullptr, row_labels, check_B, y, k, 0, split_x, buffers);
            kernels.add_seed_span(row_values, nullptr, nullptr, row_labels, check_B, y, k, split_x, check_W, buffers);
        }
    }
    kernels.add_row_range(image.data(), nullptr, nullptr, check_W, check_B, labels.data(), split_y, H, first_seed, end_seed, buffers);
    finish_seed_range(check_B, first_seed, end_seed, seed_x.data(), seed_y.data(), spectra.data(), buffers);
    append(out.doubles, spectra.data(), spectra.size());
    append(out.doubles, norm.data() + 1, 3);
}

// The block sums of a segment of the first row against two seeds.
void block_check(const LevelKernels& kernels, const std::vector<double>& image, CheckOutputs& out) {
    constexpr int32_t lanes = 23, lo = 3, hi = 23;
    std::vector<double> raw(static_cast<size_t>(check_B) * segment_pixels, 0.0);
    kernels.fill_blocks(image.data(), check_B, 0, lanes, raw.data());
    append(out.doubles, raw.data(), raw.size());
    const double* seed[2] = {&image[5 * check_B], &image[(check_W + 20) * check_B]};
    static_assert(lanes <= segment_pixels && check_W + 20 < check_W * check_H, "the segment and seeds lie in the image");
    double sums[4][lane_room];
    PrefetchCursor ahead{nullptr, nullptr};
    kernels.segment_squares(SegmentRun{raw.data(), check_B, seed[0], lo, hi, sums[0], nullptr}, ahead);
    kernels.segment_dots(SegmentRun{raw.data(), check_B, seed[1], lo, hi, sums[1], nullptr}, ahead);
    SeedGroupRun group;
    group.raw = raw.data();
    group.B = check_B;
    group.count = 2;
    for (int32_t s = 0; s < 2; ++s) {
        group.seed[s] = seed[s];
        group.lo[s] = lo + 2 * s;
        group.hi[s] = hi - 3 * s;
        group.sums[s] = sums[2 + s];
        group.limit[s] = nullptr;
    }
    kernels.seed_group_sums(group, ahead);
    append(out.doubles, sums[0] + lo, hi - lo);
    append(out.doubles, sums[1] + lo, hi - lo);
    append(out.doubles, sums[2] + lo + 2, hi - lo - 2);
    append(out.doubles, sums[3] + lo, hi - 3 - lo);
}

// (1 + x)(1 - x) - 1 for x = i * 2^-30: the product 1 - x^2 rounds to 1, so
// the separate operations give +0 in every lane, while a fused multiply-add
// gives -x^2, not 0, for i >= 1.
// Every class's reader on a row of check_W pixels of check_B bands laid out
// as numpy's C order lays them (pixels a padded row apart), with a mask, at
// a scale of 1 and at a scale whose quotients round, with the floor on and
// off: the values the reader hands the loop.
template <typename T>
void read_check_type(PixelRead read, tavlin::ElementType type, CheckOutputs& out) {
    constexpr int64_t pixel_stride = check_B + 3;
    std::vector<T> data(static_cast<size_t>(pixel_stride) * check_W);
    std::vector<uint8_t> mask(check_W);
    for (int32_t x = 0; x < check_W; ++x) {
        mask[static_cast<size_t>(x)] = x % 7 == 5 ? 0 : 1;
        for (int32_t b = 0; b < check_B; ++b) {
            // -12 to 108 (0 to 120 unsigned): whole numbers of both signs
            // for the integer classes, every fraction bit for the floats.
            const double v = (check_value(static_cast<uint64_t>(x * check_B + b)) - 0.3) * 240.0;
            data[static_cast<size_t>(x * pixel_stride + b)] =
                static_cast<T>(std::numeric_limits<T>::is_signed ? v : v + 12.0);
        }
    }
    PixelReader reader;
    reader.data = data.data();
    reader.type = type;
    reader.W = check_W;
    reader.B = check_B;
    reader.x_stride = pixel_stride;
    reader.y_stride = 0;
    reader.mask = mask.data();
    reader.read = read;
    std::vector<double> values(static_cast<size_t>(check_W) * check_B);
    for (const double scale : {1.0, 117.0}) {
        for (const bool apply_floor : {false, true}) {
            reader.scale = scale;
            reader.apply_floor = apply_floor;
            reader.floor_value = 1e-6 * 117.0 / scale;
            reader.read(reader, 0, 0, check_W, values.data());
            append(out.doubles, values.data(), values.size());
        }
    }
}

// The readers of the small integer classes from `reader_of`, in order.
template <typename ReaderOf>
void read_check_small(const ReaderOf& reader_of, CheckOutputs& out) {
    read_check_type<int8_t>(reader_of(tavlin::element_int8), tavlin::element_int8, out);
    read_check_type<uint8_t>(reader_of(tavlin::element_uint8), tavlin::element_uint8, out);
    read_check_type<int16_t>(reader_of(tavlin::element_int16), tavlin::element_int16, out);
    read_check_type<uint16_t>(reader_of(tavlin::element_uint16), tavlin::element_uint16, out);
}

void read_check(const LevelKernels& kernels, CheckOutputs& out) {
    const auto of = [&](tavlin::ElementType type) { return kernels.readers.of_type[read_type_index(type)]; };
    read_check_type<double>(of(tavlin::element_double), tavlin::element_double, out);
    read_check_type<float>(of(tavlin::element_single), tavlin::element_single, out);
    read_check_small(of, out);
    read_check_type<int32_t>(of(tavlin::element_int32), tavlin::element_int32, out);
    read_check_type<uint32_t>(of(tavlin::element_uint32), tavlin::element_uint32, out);
}

bool same_outputs(const CheckOutputs& a, const CheckOutputs& b);

// Whether the fused-quotient readers give the portable readers' values.
bool fused_readers_match() {
    CheckOutputs fused, portable;
    read_check_small([](tavlin::ElementType type) { return fused_quotient_reader(type); }, fused);
    read_check_small([](tavlin::ElementType type) {
        return portable_level_kernels.readers.of_type[read_type_index(type)];
    }, portable);
    return same_outputs(fused, portable);
}

bool probe_shows_no_contraction(const LevelKernels& kernels, CheckOutputs& out) {
    double a[probe_lanes], b[probe_lanes], c[probe_lanes], vector[probe_lanes], plain[probe_lanes];
    for (int32_t i = 0; i < probe_lanes; ++i) {
        a[i] = 1.0 + i * 0x1p-30;
        b[i] = 1.0 - i * 0x1p-30;
        c[i] = -1.0;
    }
    kernels.contraction_probe(a, b, c, vector, plain);
    append(out.doubles, vector, probe_lanes);
    append(out.doubles, plain, probe_lanes);
    const double zeros[probe_lanes] = {};
    return same_doubles(vector, zeros, probe_lanes) && same_doubles(plain, zeros, probe_lanes);
}

CheckOutputs run_check(const LevelKernels& kernels, bool& unfused) {
    const std::vector<double> image = check_image();
    CheckOutputs out;
    for (DistanceKind kind = 1; kind <= kind_count; ++kind) cluster_check_kind(kernels, image, kind, out);
    block_check(kernels, image, out);
    read_check(kernels, out);
    unfused = probe_shows_no_contraction(kernels, out);
    return out;
}

bool same_outputs(const CheckOutputs& a, const CheckOutputs& b) {
    return a.labels == b.labels && a.doubles.size() == b.doubles.size() &&
           same_doubles(a.doubles.data(), b.doubles.data(), a.doubles.size());
}

LevelVerdicts compute_verdicts() {
    const auto start = std::chrono::steady_clock::now();
    LevelVerdicts verdicts = {};
    verdicts.usable[simd_portable] = true;
    bool portable_unfused = false;
    CheckOutputs portable;
    for (int32_t level = simd_portable + 1; level < simd_level_count; ++level) {
        const SimdLevel l = static_cast<SimdLevel>(level);
        const LevelKernels* kernels = level_kernels(l);
        if (kernels == nullptr || !simd_level_available(l)) continue;
        if (portable.labels.empty()) portable = run_check(*level_kernels(simd_portable), portable_unfused);
        bool unfused = false;
        verdicts.usable[level] = same_outputs(run_check(*kernels, unfused), portable) && unfused;
    }
    verdicts.fused_quotient = fused_quotient_reader(tavlin::element_int16) != nullptr &&
                              fused_multiply_add_available() && fused_readers_match();
    verdicts.forced = parse_simd_level(std::getenv("TAVLIN_SIMD_LEVEL"));
    verdicts.check_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return verdicts;
}

}  // namespace

bool level_matches_portable(const LevelKernels& candidate, const LevelKernels& portable) {
    bool candidate_unfused = false, portable_unfused = false;
    const CheckOutputs expected = run_check(portable, portable_unfused);
    return same_outputs(run_check(candidate, candidate_unfused), expected) && candidate_unfused;
}

const LevelVerdicts& process_level_verdicts() {
    static std::once_flag once;
    static LevelVerdicts verdicts;
    std::call_once(once, [] { verdicts = compute_verdicts(); });
    return verdicts;
}

SimdLevel choose_simd_level(SimdLevel requested, SimdLevel ceiling, const LevelVerdicts& verdicts) {
    SimdLevel level = requested;
    if (level < simd_portable || level >= simd_level_count) {
        level = verdicts.forced >= simd_portable && verdicts.forced < simd_level_count ? verdicts.forced : simd_avx512;
    }
    if (level > ceiling) level = ceiling;
    while (level > simd_portable && !verdicts.usable[level]) level = static_cast<SimdLevel>(level - 1);
    return level < simd_portable ? simd_portable : level;
}

PixelRead choose_pixel_reader(tavlin::ElementType type, double scale, SimdLevel level, const LevelVerdicts& verdicts) {
    const bool small_integer = type == tavlin::element_int8 || type == tavlin::element_uint8 ||
                               type == tavlin::element_int16 || type == tavlin::element_uint16;
    const bool checked_scale = scale >= 2.0 && scale <= fused_quotient_largest_scale && std::floor(scale) == scale;
    if (small_integer && checked_scale && verdicts.fused_quotient && level >= simd_avx2) {
        return fused_quotient_reader(type);
    }
    return level_kernels(level)->readers.of_type[read_type_index(type)];
}

SimdLevel parse_simd_level(const char* text) {
    if (text == nullptr) return simd_best;
    for (int32_t level = simd_portable; level < simd_level_count; ++level) {
        if (std::strcmp(text, simd_level_name(static_cast<SimdLevel>(level))) == 0) return static_cast<SimdLevel>(level);
    }
    return simd_best;
}

SimdLevel process_simd_level() { return choose_simd_level(simd_best, simd_avx512, process_level_verdicts()); }

SimdLevel call_simd_level(DistanceKind kind, SimdLevel requested) {
    return choose_simd_level(requested, find_distance_kind(kind)->widest_level, process_level_verdicts());
}
