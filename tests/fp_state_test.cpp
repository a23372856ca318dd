// The engine's floating-point state: a host that switched flush-to-zero and
// denormals-are-zero on for its thread (as a library built with fast-math
// does for a whole process) gets the same bits, and its state back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/clustering/segment_image.h"
#include "engine/pipeline/level_check.h"
#include "engine_support.h"
#include "random_cases.h"
#include "tavlin/hierarchy.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <xmmintrin.h>
#define TAVLIN_TEST_FLUSH 1
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6) of the MXCSR.
uint64_t read_fp_state() { return _mm_getcsr(); }
void write_fp_state(uint64_t state) { _mm_setcsr(static_cast<unsigned>(state)); }
constexpr uint64_t flush_bits = 0x8040u;
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVLIN_TEST_FLUSH 1
// FZ (bit 24) of the FPCR: flushes subnormal inputs and results alike.
uint64_t read_fp_state() {
    uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
void write_fp_state(uint64_t state) { __asm__ volatile("msr fpcr, %0" : : "r"(state)); }
constexpr uint64_t flush_bits = 1ull << 24;
#endif

namespace {

#ifdef TAVLIN_TEST_FLUSH

// Spectra around 1e-160: their squared differences and products lie around
// 1e-320, subnormal, so a flushing thread would see every Euclidean distance
// and every dot product as 0. With no spatial weight only those decide.
std::vector<double> tiny_cube(int32_t W, int32_t H, int32_t B) {
    Random r{77};
    std::vector<double> image(static_cast<size_t>(W) * H * B);
    for (double& v : image) v = (0.5 + unit(r)) * 1e-160;
    return image;
}

struct Outputs {
    std::vector<int32_t> labels;
    std::vector<double> seeds;
};

Outputs segment_tiny(const std::vector<double>& image, DistanceKind kind, int32_t threads) {
    SegmentationInput request;
    request.image = image.data();
    request.W = 30;
    request.H = 24;
    request.B = 6;
    request.K = 20;
    request.m = 0.0;
    request.kind = kind;
    request.connectivity = false;
    request.options.threads = threads;
    request.options.simd_level = call_simd_level(kind, simd_best);
    CountingAllocator counts;
    Workspace workspace(counts.allocator());
    SegmentationOutput result;
    EXPECT_TRUE(segment_image(request, workspace, result));
    Outputs out;
    out.labels.assign(result.labels, result.labels + request.W * request.H);
    out.seeds.assign(result.seed_spectra, result.seed_spectra + static_cast<size_t>(result.seed_count) * request.B);
    out.seeds.insert(out.seeds.end(), result.seed_x, result.seed_x + result.seed_count);
    return out;
}

TEST(FloatingPointState, FlushToZeroInTheHostChangesNoBit) {
    const std::vector<double> image = tiny_cube(30, 24, 6);
    // The fixture does reach subnormal intermediates: the thread's own
    // arithmetic, flushed, loses them.
    const uint64_t host_state = read_fp_state();
    volatile double a = image[0] - image[7], b = image[1];
    EXPECT_EQ(std::fpclassify(a * a), FP_SUBNORMAL);
    write_fp_state(host_state | flush_bits);
    EXPECT_EQ(a * b, 0.0) << "the processor did not flush";
    write_fp_state(host_state);

    for (DistanceKind kind : {euclidean_kind, angle_kind}) {
        for (int32_t threads : {1, 3}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", threads " + std::to_string(threads));
            const Outputs plain = segment_tiny(image, kind, threads);
            write_fp_state(host_state | flush_bits);
            const Outputs flushed = segment_tiny(image, kind, threads);
            const uint64_t after = read_fp_state();
            write_fp_state(host_state);
            EXPECT_EQ(after, host_state | flush_bits) << "the host's state was not given back";
            EXPECT_EQ(flushed.labels, plain.labels);
            EXPECT_TRUE(same_bits(flushed.seeds, plain.seeds));
        }
    }
}

// The hierarchy's merges of the tiny spectra: Ward's costs of the
// Euclidean distance and the angles' cosines pass through subnormals.
std::vector<uint64_t> hierarchy_tiny(const std::vector<double>& image, int32_t kind) {
    const int32_t rows = 24, cols = 30;
    std::vector<int32_t> labels(static_cast<size_t>(rows) * cols);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) labels[static_cast<size_t>(y) * cols + x] = 1 + (y / 3) * 10 + x / 3;
    }
    tavlin::Cube cube;
    cube.data = image.data();
    cube.type = tavlin::element_double;
    cube.rows = rows;
    cube.cols = cols;
    cube.bands = 6;
    cube.row_stride = static_cast<int64_t>(cols) * 6;
    cube.col_stride = 6;
    cube.band_stride = 1;
    cube.length = static_cast<int64_t>(image.size());
    tavlin::LabelMap map;
    map.data = labels.data();
    map.type = tavlin::element_int32;
    map.rows = rows;
    map.cols = cols;
    map.row_stride = cols;
    map.col_stride = 1;
    map.length = static_cast<int64_t>(labels.size());
    const int64_t counts[] = {40, 5};
    tavlin::HierarchyOptions options;
    options.kind = kind;
    CountingAllocator allocations;
    tavlin::Workspace workspace(allocations.allocator());
    tavlin::Hierarchy h;
    EXPECT_EQ(tavlin::superpixel_hierarchy(cube, map, counts, 2, options, workspace, h), tavlin::status_ok);
    std::vector<uint64_t> out;
    for (int64_t m = 0; m < h.merge_count; ++m) {
        uint64_t bits = 0;
        std::memcpy(&bits, &h.merge_cost[m], sizeof bits);
        out.push_back(bits);
        out.push_back(static_cast<uint64_t>(h.merge_kept[m]) << 32 | static_cast<uint32_t>(h.merge_absorbed[m]));
    }
    return out;
}

TEST(FloatingPointState, FlushToZeroInTheHostChangesNoMergeOfTheHierarchy) {
    const std::vector<double> image = tiny_cube(30, 24, 6);
    const uint64_t host_state = read_fp_state();
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const std::vector<uint64_t> plain = hierarchy_tiny(image, kind);
        write_fp_state(host_state | flush_bits);
        const std::vector<uint64_t> flushed = hierarchy_tiny(image, kind);
        const uint64_t after = read_fp_state();
        write_fp_state(host_state);
        EXPECT_EQ(after, host_state | flush_bits) << "the host's state was not given back";
        EXPECT_EQ(flushed, plain);
    }
}

#else

TEST(FloatingPointState, FlushToZeroInTheHostChangesNoMergeOfTheHierarchy) {
    GTEST_SKIP() << "the engine sets no floating-point state on this processor";
}

TEST(FloatingPointState, FlushToZeroInTheHostChangesNoBit) {
    GTEST_SKIP() << "the engine sets no floating-point state on this processor";
}

#endif

}  // namespace
