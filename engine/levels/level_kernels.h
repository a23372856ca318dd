// The kernels of one vector level, as one table per level: each level's
// translation unit (level_portable.cpp, level_sse2.cpp, level_avx2.cpp,
// level_avx512.cpp) compiles the same bodies (level_unit.h) with that level's
// compiler flags and fills its table. Everything that depends on the level
// runs through the table, chosen once per call in cluster_pixels; every level
// gives the same bits.
#ifndef TAVLIN_ENGINE_LEVEL_KERNELS_H
#define TAVLIN_ENGINE_LEVEL_KERNELS_H

#include <cstdint>

#include "assign_pixels.h"
#include "block_kernels.h"
#include "../kinds/distance_kinds.h"
#include "lane_kernels.h"
#include "../readers/pixel_reader.h"
#include "../simd/simd_level.h"
#include "../base/superpixel.h"
#include "update_seeds.h"
#include "../math/vector_math.h"

// The row assignment of one level for one kind.
struct RowAssigners {
    RowAssigner assign;
    RowAssignerWithSums assign_and_add;
};

// A level's row assigners, one per kind: kind k's at k - 1, so that the
// kind, like the level, is chosen once per call.
struct KindRowAssigners {
    RowAssigners of_kind[kind_count];
};

// The indices 0 .. count - 1 as a type, for filling a table with one entry a
// kind at compile time (a type only: nothing of it is emitted as code).
template <int32_t... index>
struct KindIndices {};
template <int32_t count, int32_t... index>
struct MakeKindIndices {
    typedef typename MakeKindIndices<count - 1, count - 1, index...>::type type;
};
template <int32_t... index>
struct MakeKindIndices<0, index...> {
    typedef KindIndices<index...> type;
};

struct LevelKernels {
    SimdLevel level;
    KindRowAssigners rows;
    // The additions of a team (team_sums_body.h): one row's pixels of one
    // seed, and rows for a range of seeds at a time (a team's seed sums).
    SeedSpanAdder add_seed_span;
    RowRangeAdder add_row_range;

    // The kernels the rows are made of, for the tests (block_kernels.h,
    // lane_kernel_body.h, segment_fill_body.h tell what each computes).
    void (*segment_squares)(const SegmentRun& run, PrefetchCursor& ahead);
    void (*segment_dots)(const SegmentRun& run, PrefetchCursor& ahead);
    void (*seed_group_sums)(const SeedGroupRun& run, PrefetchCursor& ahead);
    void (*fill_blocks)(const double* image, int32_t B, int64_t first_pixel, int32_t lanes, double* raw);
    void (*prepare_lanes)(const AssignmentInput& in, int64_t first_pixel, int32_t segment_x, const SeedLanes& s,
                          bool may_stop, double* lane_spatial, double* lane_limit);
    void (*offer_squares)(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s,
                          const double* lane_spatial, const double* values);
    void (*offer_values)(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s,
                         const double* lane_spatial, const double* values);
    void (*lane_cosines)(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, double seed_norm,
                         const double* sums, double* cosines);
    // The engine's log, acos and tan over arrays, and the divergence terms
    // (vector_math_lanes_body.h).
    void (*math_lanes)(MathFunction f, const double* x, double* y, int64_t n);
    void (*divergence_terms)(const double* a, const double* c, int32_t count, double* terms);

    // a[i] * b[i] + c[i] for i < probe_lanes, by the level's vector
    // operations into vector[i] and as one plain expression of the unit into
    // plain[i]: a compiler that fused either into one rounding would show it
    // here (level_check.cpp).
    void (*contraction_probe)(const double* a, const double* b, const double* c, double* vector, double* plain);

    // The level's pixel readers (read_pixels_body.h), each checked against
    // the portable level's before a call reads a cube through it.
    PixelReaders readers;
};

constexpr int32_t probe_lanes = 8;

// The table of a level this build compiles, or null. Whether the processor
// runs it is simd_level_available's question.
const LevelKernels* level_kernels(SimdLevel level);

// Each level unit's table (declared for level_kernels; a level the build
// lacks has an empty unit and no table).
extern const LevelKernels portable_level_kernels;
extern const LevelKernels sse2_level_kernels;
extern const LevelKernels avx2_level_kernels;
extern const LevelKernels avx512_level_kernels;

#endif
