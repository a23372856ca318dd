#include <gtest/gtest.h>

#include "engine/simd/simd_level.h"
#include "engine/simd/simd_support.h"

namespace {

// The engine reads cpuid and xgetbv itself. Where GCC's run-time library can
// be asked too (it checks the same processor and operating-system bits), both
// must agree, or a wide level would be run where it faults or left unused.
#if defined(TAVLIN_HAVE_AVX2) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
TEST(SimdLevel, DetectionAgreesWithTheCompilerRuntime) {
    __builtin_cpu_init();
    EXPECT_EQ(simd_level_available(simd_avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(simd_level_available(simd_avx512), __builtin_cpu_supports("avx512f") != 0);
}
#endif

}  // namespace

// The check of the levels, the choice of a call's level and TAVLIN_SIMD_LEVEL.

#include <cmath>
#include <cstring>

#include "engine/pipeline/level_check.h"
#include "engine/levels/level_kernels.h"
#include "level_tests.h"

namespace {

const LevelKernels& portable_kernels() { return *level_kernels(simd_portable); }

// Tables that differ from the portable one in one place each: the last bit
// of one dot product, one seed sum (of a span, of a range of rows), a probe
// with fused multiply-adds.
void dots_one_ulp_off(const SegmentRun& run, PrefetchCursor& ahead) {
    portable_kernels().segment_dots(run, ahead);
    const int32_t lane = (run.lo + run.hi) / 2;
    run.sums[lane] = std::nextafter(run.sums[lane], 2.0 * run.sums[lane] + 1.0);
}

void span_one_ulp_off(const double* row_values, const PixelReader* reader, double* room, const int32_t* row_labels,
                      int32_t B, int32_t y, int32_t seed, int32_t first_x, int32_t end_x, const UpdateBuffers& sums) {
    portable_kernels().add_seed_span(row_values, reader, room, row_labels, B, y, seed, first_x, end_x, sums);
    double& value = sums.spectrum_sum[static_cast<int64_t>(seed) * B];
    value = std::nextafter(value, 2.0 * value + 1.0);
}

void rows_one_ulp_off(SpectralImage image, const PixelReader* reader, double* room, int32_t W, int32_t B,
                      const int32_t* labels, int32_t first_row, int32_t end_row, int32_t first_seed, int32_t end_seed,
                      const UpdateBuffers& sums) {
    portable_kernels().add_row_range(image, reader, room, W, B, labels, first_row, end_row, first_seed, end_seed,
                                     sums);
    double& value = sums.spectrum_sum[static_cast<int64_t>(first_seed) * B];
    value = std::nextafter(value, 2.0 * value + 1.0);
}

void fused_probe(const double* a, const double* b, const double* c, double* vector, double* plain) {
    for (int32_t i = 0; i < probe_lanes; ++i) vector[i] = plain[i] = std::fma(a[i], b[i], c[i]);
}

// The offers of a whole row with the tie rule turned round on one pixel in
// 50: a level whose claims alone differed.
void rows_tie_off(const AssignmentInput& in, int32_t y, const RowScratch& scratch, const UpdateBuffers& sums) {
    portable_kernels().rows.of_kind[in.kind - 1].assign_and_add(in, y, scratch, sums);
    const int64_t p = static_cast<int64_t>(y) * in.W + y % in.W;
    if (y % 5 == 0 && in.labels[p] > 0) in.labels[p] -= 1;
}

// Every level's verdict: usable exactly where the processor runs the level
// and it matches the portable one; a level the processor lacks is never
// usable (AVX-512 on every machine of this project's CI). Run at every
// level, those this processor lacks included.
class LevelVerdict : public testing::TestWithParam<SimdLevel> {};

TEST_P(LevelVerdict, UsableWhereItRunsAndMatchesPortable) {
    const SimdLevel level = GetParam();
    const LevelVerdicts& verdicts = process_level_verdicts();
    const LevelKernels* kernels = level_kernels(level);
    const bool runs = kernels != nullptr && simd_level_available(level);
    if (runs) {
        EXPECT_TRUE(level_matches_portable(*kernels, portable_kernels()));
    }
    EXPECT_EQ(verdicts.usable[level], runs);
    EXPECT_GE(verdicts.check_seconds, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Level, LevelVerdict, testing::ValuesIn(every_level()), level_test_name);

TEST(LevelCheck, ALevelThatDiffersAnywhereIsRefused) {
    EXPECT_TRUE(level_matches_portable(portable_kernels(), portable_kernels()));
    struct Case {
        const char* what;
        LevelKernels table;
    };
    std::vector<Case> cases(5, Case{"", portable_kernels()});
    cases[0].what = "one dot product";
    cases[0].table.segment_dots = dots_one_ulp_off;
    cases[1].what = "one sum of the update";
    cases[1].table.add_seed_span = span_one_ulp_off;
    cases[2].what = "fused multiply-adds";
    cases[2].table.contraction_probe = fused_probe;
    cases[3].what = "a claim";
    for (RowAssigners& rows : cases[3].table.rows.of_kind) rows.assign_and_add = rows_tie_off;
    cases[4].what = "one sum of the rows a team adds by seed ranges";
    cases[4].table.add_row_range = rows_one_ulp_off;
    for (const Case& c : cases) {
        EXPECT_FALSE(level_matches_portable(c.table, portable_kernels())) << c.what;
    }
}

// Every level's unit, the portable one included, keeps a multiply and an add
// two roundings (the pragmas of fp_rules.h and the build's flags).
class LevelUnit : public LevelTest {};

TEST_P(LevelUnit, DoesNotContract) {
    double a[probe_lanes], b[probe_lanes], c[probe_lanes];
    for (int32_t i = 0; i < probe_lanes; ++i) {
        a[i] = 1.0 + i * 0x1p-30;
        b[i] = 1.0 - i * 0x1p-30;
        c[i] = -1.0;
    }
    double vector[probe_lanes], plain[probe_lanes];
    level_kernels(level())->contraction_probe(a, b, c, vector, plain);
    for (int32_t i = 0; i < probe_lanes; ++i) {
        EXPECT_EQ(std::signbit(vector[i]) ? 1 : 0, 0) << "lane " << i;
        EXPECT_EQ(vector[i], 0.0) << "lane " << i;
        EXPECT_EQ(plain[i], 0.0) << "lane " << i;
    }
}

TAVLIN_AT_EVERY_LEVEL(LevelUnit);

TEST(LevelCheck, ChoiceOfTheLevel) {
    LevelVerdicts all = {{true, true, true, true}, simd_best, 0.0, false};
    LevelVerdicts no_avx2 = {{true, true, false, true}, simd_best, 0.0, false};
    LevelVerdicts forced_sse2 = {{true, true, true, false}, simd_sse2, 0.0, false};
    LevelVerdicts forced_avx512 = {{true, true, true, false}, simd_avx512, 0.0, false};
    struct Case {
        SimdLevel requested, ceiling;
        const LevelVerdicts* verdicts;
        SimdLevel expected;
    } cases[] = {
        {simd_best, simd_avx512, &all, simd_avx512},
        {simd_best, simd_avx2, &all, simd_avx2},          // the kind's ceiling
        {simd_sse2, simd_avx512, &all, simd_sse2},        // an explicit request
        {simd_best, simd_avx512, &no_avx2, simd_avx512},
        {simd_best, simd_avx2, &no_avx2, simd_sse2},      // a refused level is stepped over
        {simd_avx2, simd_avx512, &no_avx2, simd_sse2},
        {simd_best, simd_avx512, &forced_sse2, simd_sse2},
        {simd_avx2, simd_avx512, &forced_sse2, simd_avx2},  // a request outranks the switch
        {simd_best, simd_avx512, &forced_avx512, simd_avx2},  // forced, but not usable here
        {static_cast<SimdLevel>(7), simd_avx512, &all, simd_avx512},
        {simd_portable, simd_avx512, &all, simd_portable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_simd_level(c.requested, c.ceiling, *c.verdicts), c.expected)
            << "request " << c.requested << " ceiling " << c.ceiling;
    }
}

TEST(LevelCheck, ParsesTheSwitch) {
    EXPECT_EQ(parse_simd_level("portable"), simd_portable);
    EXPECT_EQ(parse_simd_level("sse2"), simd_sse2);
    EXPECT_EQ(parse_simd_level("avx2"), simd_avx2);
    EXPECT_EQ(parse_simd_level("avx512"), simd_avx512);
    for (const char* other : {"", "AVX2", "avx", "best", "avx2 "}) EXPECT_EQ(parse_simd_level(other), simd_best) << other;
    EXPECT_EQ(parse_simd_level(nullptr), simd_best);
}

}  // namespace
