// The kernels of every vector level against the portable ones, bit for bit,
// and the portable ones against the straightforward sums. A level this build
// or this processor lacks is skipped by name, never run at a narrower level
// (level_tests.h).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/levels/block_kernels.h"
#include "engine/levels/lane_kernels.h"
#include "engine/levels/level_kernels.h"
#include "engine/simd/simd_level.h"
#include "engine_support.h"
#include "level_tests.h"
#include "random_cases.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double sentinel = -12345.0;

// One segment of a random image and two seeds over parts of it.
struct KernelCase {
    int32_t B = 0;
    int32_t lanes = 0;
    int64_t first_pixel = 0;
    std::vector<double> image;
    std::vector<double> seeds;      // two spectra
    int32_t lo[2] = {0, 0}, hi[2] = {0, 0};
    std::vector<double> limits[2];  // per lane, lane_room each
    std::string description;
};

double random_value(Random& r, bool special) {
    const int style = pick(r, 0, 40);
    if (special && style == 0) return std::numeric_limits<double>::quiet_NaN();
    if (special && style == 1) return inf;
    if (style < 10) return static_cast<double>(pick(r, 0, 3));  // exact ties
    return 2.0 * unit(r) - 0.5;
}

// The straightforward sum over bands 0 .. B - 1 of pixel p against seed s.
double direct_sum(const KernelCase& c, int64_t p, const double* s, bool squares) {
    const double* pixel = c.image.data() + p * c.B;
    double sum = 0.0;
    for (int32_t b = 0; b < c.B; ++b) {
        const double difference = pixel[b] - s[b];
        sum += squares ? difference * difference : pixel[b] * s[b];
    }
    return sum;
}

KernelCase make_case(Random& r, int32_t B, int32_t lanes, bool special) {
    KernelCase c;
    c.B = B;
    c.lanes = lanes;
    const int64_t pixels = lanes + pick(r, 0, 20);
    c.first_pixel = pick(r, 0, static_cast<int>(pixels - lanes));
    c.image.resize(static_cast<size_t>(pixels * B));
    for (double& v : c.image) v = random_value(r, special);
    c.seeds.resize(2 * static_cast<size_t>(B));
    for (double& v : c.seeds) v = random_value(r, special);
    for (int s = 0; s < 2; ++s) {
        c.lo[s] = pick(r, 0, lanes - 1);
        c.hi[s] = pick(r, c.lo[s] + 1, lanes);
        // Limits around the lanes' full sums, so that some blocks stop and
        // others run to the end; -inf keeps a lane going, +inf and NaN let
        // it stop at once.
        c.limits[s].assign(lane_room, -inf);
        for (int32_t i = c.lo[s]; i < c.hi[s]; ++i) {
            const int style = pick(r, 0, 9);
            const double full = direct_sum(c, c.first_pixel + i, c.seeds.data() + s * B, true);
            c.limits[s][i] = style == 0 ? inf : (style == 1 ? -inf : full * 2.0 * unit(r));
        }
    }
    c.description = "B " + std::to_string(B) + ", lanes " + std::to_string(lanes) + ", seed lanes " +
                    std::to_string(c.lo[0]) + ".." + std::to_string(c.hi[0]) + " and " + std::to_string(c.lo[1]) +
                    ".." + std::to_string(c.hi[1]);
    return c;
}

// The cases: band counts around the check interval and the vector widths,
// segments from one lane to the longest.
std::vector<KernelCase> kernel_cases() {
    Random r{9001};
    std::vector<KernelCase> cases;
    const int32_t bands[] = {1, 3, 8, 9, 16, 17, 31, 64, 103, 200};
    const int32_t lanes[] = {1, 5, 8, 9, 16, 23, 40, 64};
    for (int32_t B : bands) {
        for (int32_t n : lanes) cases.push_back(make_case(r, B, n, cases.size() % 3 == 2));
    }
    return cases;
}

// What a level's kernels give on one case.
struct KernelOutputs {
    std::vector<double> blocks, squares, stopped_squares, dots, group[2], stopped_group[2], group_dots[2];
};

std::vector<double> segment_sums_of(const LevelKernels& level, const KernelCase& c, const std::vector<double>& raw, int s, bool squares,
                                    bool stops) {
    std::vector<double> sums(lane_room, sentinel);
    const double* end = c.image.data() + c.image.size();
    PrefetchCursor ahead{c.image.data(), end};
    const SegmentRun run = {raw.data(), c.B, c.seeds.data() + s * c.B, c.lo[s], c.hi[s], sums.data(),
                            stops ? c.limits[s].data() : nullptr};
    if (squares) {
        level.segment_squares(run, ahead);
    } else {
        level.segment_dots(run, ahead);
    }
    EXPECT_LE(ahead.next, end) << "the prefetch cursor went past its end";
    return sums;
}

KernelOutputs run_kernels(const LevelKernels& level, const KernelCase& c) {
    KernelOutputs out;
    out.blocks.assign(static_cast<size_t>(c.B) * segment_pixels, sentinel);
    level.fill_blocks(c.image.data(), c.B, c.first_pixel, c.lanes, out.blocks.data());
    out.squares = segment_sums_of(level, c, out.blocks, 0, true, false);
    out.stopped_squares = segment_sums_of(level, c, out.blocks, 0, true, true);
    out.dots = segment_sums_of(level, c, out.blocks, 1, false, false);
    for (int stops = 0; stops < 2; ++stops) {
        std::vector<double>* group = stops ? out.stopped_group : out.group;
        group[0].assign(lane_room, sentinel);
        group[1].assign(lane_room, sentinel);
        SeedGroupRun run;
        run.raw = out.blocks.data();
        run.B = c.B;
        run.count = 2;
        for (int s = 0; s < 2; ++s) {
            run.seed[s] = c.seeds.data() + s * c.B;
            run.lo[s] = c.lo[s];
            run.hi[s] = c.hi[s];
            run.sums[s] = group[s].data();
            run.limit[s] = stops ? c.limits[s].data() : nullptr;
        }
        PrefetchCursor ahead{nullptr, nullptr};
        level.seed_group_sums(run, ahead);
        if (stops) continue;
        // The dot products of the same group (no limits).
        for (int s = 0; s < 2; ++s) {
            out.group_dots[s].assign(lane_room, sentinel);
            run.sums[s] = out.group_dots[s].data();
        }
        level.seed_group_dots(run, ahead);
    }
    return out;
}

// The lane kernels of a level on one case: the spatial terms and limits of
// seed 0, the cosines of seed 1, and the labels and distances after both
// seeds' offers.
struct LaneOutputs {
    std::vector<double> spatial, limit, cosines, best;
    std::vector<int32_t> labels;
};

LaneOutputs run_lane_kernels(const LevelKernels& level, const KernelCase& c, const KernelOutputs& sums) {
    LaneOutputs out;
    const int64_t pixels = static_cast<int64_t>(c.image.size()) / c.B;
    std::vector<double> pixel_norm(static_cast<size_t>(pixels));
    for (int64_t p = 0; p < pixels; ++p) pixel_norm[p] = std::sqrt(direct_sum(c, p, c.seeds.data(), false) + 1.0);
    out.best.assign(static_cast<size_t>(pixels), 0.0);
    out.labels.assign(static_cast<size_t>(pixels), 3);
    for (int64_t p = 0; p < pixels; ++p) out.best[p] = p % 5 == 0 ? DBL_MAX : 4.0 * static_cast<double>(p % 7);
    AssignmentInput in = {};
    in.spatial_factor = 0.37;
    in.spectral_factor = 0.61;
    in.pixel_norm = pixel_norm.data();
    in.best_distance = out.best.data();
    in.labels = out.labels.data();
    const SeedLanes seeds[2] = {{1, c.lo[0], c.hi[0], 3.5, -2.0, c.seeds.data()},
                                {5, c.lo[1], c.hi[1], 40.25, 0.0, c.seeds.data() + c.B}};
    out.spatial.assign(lane_room, sentinel);
    out.limit.assign(lane_room, sentinel);
    out.cosines.assign(lane_room, sentinel);
    level.prepare_lanes(in, c.first_pixel, 11, seeds[0], true, out.spatial.data(), out.limit.data());
    level.lane_cosines(in, c.first_pixel, seeds[1], 2.5, sums.dots.data(), out.cosines.data());
    level.offer_squares(in, c.first_pixel, seeds[0], out.spatial.data(), sums.squares.data());
    level.offer_values(in, c.first_pixel, seeds[1], out.spatial.data(), out.cosines.data());
    // The cosines of the lanes of the touched blocks outside the window are
    // left to each level.
    for (int32_t i = 0; i < lane_room; ++i) {
        if (i < c.lo[1] || i >= c.hi[1]) out.cosines[i] = sentinel;
    }
    return out;
}

// Bit-for-bit equality, but any NaN equals any NaN: which of two NaN operands
// an addition passes on is the compiler's choice (it may swap them), and a
// NaN sum never claims a pixel, whatever its bits.
bool same_sums(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (!same_bits({a[i]}, {b[i]})) return false;
    }
    return true;
}

void expect_same_kernels(const KernelOutputs& expected, const KernelOutputs& actual) {
    EXPECT_TRUE(same_bits(actual.blocks, expected.blocks)) << "blocks differ";
    EXPECT_TRUE(same_sums(actual.squares, expected.squares)) << "sums of squares differ";
    EXPECT_TRUE(same_sums(actual.stopped_squares, expected.stopped_squares)) << "stopped sums of squares differ";
    EXPECT_TRUE(same_sums(actual.dots, expected.dots)) << "dot products differ";
    for (int s = 0; s < 2; ++s) {
        EXPECT_TRUE(same_sums(actual.group[s], expected.group[s])) << "group sums of seed " << s << " differ";
        EXPECT_TRUE(same_sums(actual.stopped_group[s], expected.stopped_group[s]))
            << "stopped group sums of seed " << s << " differ";
        EXPECT_TRUE(same_sums(actual.group_dots[s], expected.group_dots[s]))
            << "group dot products of seed " << s << " differ";
    }
}

// Every kernel and lane kernel of `level` gives the portable bits. The limits
// of the lane set-up may differ (any sum from which on a lane cannot claim
// serves), so they are checked for that instead.
void expect_matches_portable(const LevelKernels& level) {
    const LevelKernels& portable = *level_kernels(simd_portable);
    for (const KernelCase& c : kernel_cases()) {
        SCOPED_TRACE(c.description);
        const KernelOutputs portable_sums = run_kernels(portable, c);
        const KernelOutputs actual = run_kernels(level, c);
        expect_same_kernels(portable_sums, actual);
        const LaneOutputs portable_lanes = run_lane_kernels(portable, c, portable_sums);
        const LaneOutputs lanes = run_lane_kernels(level, c, portable_sums);
        EXPECT_TRUE(same_bits(lanes.spatial, portable_lanes.spatial)) << "spatial terms differ";
        EXPECT_TRUE(same_sums(lanes.cosines, portable_lanes.cosines)) << "cosines differ";
        EXPECT_TRUE(same_bits(lanes.best, portable_lanes.best)) << "best distances differ";
        EXPECT_EQ(lanes.labels, portable_lanes.labels);
        if (::testing::Test::HasFailure()) return;
    }
}

// The limit of every lane of seed 0 inside its window (see run_lane_kernels)
// stops only sums whose combined distance exceeds the best, and lanes outside
// the window never keep a block going.
void expect_sound_limits(const LevelKernels& level) {
    const double g = 0.61;
    for (const KernelCase& c : kernel_cases()) {
        SCOPED_TRACE(c.description);
        const KernelOutputs sums = run_kernels(*level_kernels(simd_portable), c);
        const LaneOutputs lanes = run_lane_kernels(level, c, sums);
        const int32_t block_lo = c.lo[0] / block_lanes * block_lanes;
        const int32_t block_hi = (c.hi[0] + block_lanes - 1) / block_lanes * block_lanes;
        for (int32_t i = block_lo; i < block_hi; ++i) {
            const double limit = lanes.limit[i];
            if (i < c.lo[0] || i >= c.hi[0]) {
                EXPECT_EQ(limit, -inf) << "lane " << i;
                continue;
            }
            const int64_t p = c.first_pixel + i;
            const double best = p % 5 == 0 ? DBL_MAX : 4.0 * static_cast<double>(p % 7);
            if (limit == -inf || limit == inf) continue;
            EXPECT_GT(lanes.spatial[i] + g * std::sqrt(limit), best) << "lane " << i << " limit " << limit;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace

// The portable kernels are the straightforward sums in band order; a lane
// stops only when its block's partial sums all reached their limits, and
// then its full sum is not below its limit either.
TEST(BlockKernels, PortableGivesTheBandOrderSums) {
    for (const KernelCase& c : kernel_cases()) {
        SCOPED_TRACE(c.description);
        const KernelOutputs out = run_kernels(*level_kernels(simd_portable), c);
        for (int32_t i = 0; i < c.lanes; ++i) {
            const int64_t p = c.first_pixel + i;
            for (int32_t b = 0; b < c.B; ++b) {
                ASSERT_TRUE(same_bits({out.blocks[(static_cast<size_t>(i / block_lanes) * c.B + b) * block_lanes +
                                                  i % block_lanes]},
                                      {c.image[p * c.B + b]}))
                    << "lane " << i << " band " << b;
            }
        }
        for (int32_t i = c.lo[0]; i < c.hi[0]; ++i) {
            const int64_t p = c.first_pixel + i;
            const double full = direct_sum(c, p, c.seeds.data(), true);
            EXPECT_TRUE(same_sums({out.squares[i]}, {full})) << "lane " << i;
            EXPECT_TRUE(same_sums({out.group[0][i]}, {full})) << "lane " << i;
            const double stopped = out.stopped_squares[i];
            if (std::isnan(stopped) && !std::isnan(full)) {
                EXPECT_FALSE(full < c.limits[0][i]) << "lane " << i << " stopped below its limit";
            } else {
                EXPECT_TRUE(same_sums({stopped}, {full})) << "lane " << i;
            }
            EXPECT_TRUE(same_sums({out.stopped_group[0][i]}, {stopped})) << "lane " << i;
            EXPECT_TRUE(same_sums({out.group_dots[0][i]}, {direct_sum(c, p, c.seeds.data(), false)})) << "lane " << i;
        }
        for (int32_t i = c.lo[1]; i < c.hi[1]; ++i) {
            const double full = direct_sum(c, c.first_pixel + i, c.seeds.data() + c.B, false);
            EXPECT_TRUE(same_sums({out.dots[i]}, {full})) << "lane " << i;
            EXPECT_TRUE(same_sums({out.group[1][i]}, {direct_sum(c, c.first_pixel + i, c.seeds.data() + c.B, true)}))
                << "lane " << i;
            EXPECT_TRUE(same_sums({out.group_dots[1][i]}, {full})) << "lane " << i;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(BlockKernels, PortableLimitsAreSound) { expect_sound_limits(*level_kernels(simd_portable)); }

class BlockKernels : public LevelTest {};

TEST_P(BlockKernels, MatchesPortable) {
    const LevelKernels* kernels = level_kernels(level());
    ASSERT_EQ(kernels->level, level());
    expect_matches_portable(*kernels);
    expect_sound_limits(*kernels);
}

TAVLIN_AT_EVERY_LEVEL_ABOVE_PORTABLE(BlockKernels);
