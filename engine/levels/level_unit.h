// One vector level's translation unit: every kernel body, compiled with the
// level's flags, inside a namespace of the level's own. Each level_*.cpp
// defines
//   TAVLIN_UNIT_LEVEL      0 portable, 1 SSE2, 2 AVX2, 3 AVX-512
//   TAVLIN_UNIT_NAMESPACE  the level's namespace
//   TAVLIN_UNIT_TABLE      the name of its LevelKernels table
// and includes this file once. CMake compiles the AVX2 unit with -mavx2
// (/arch:AVX2) and the AVX-512 one with -mavx512f (/arch:AVX512), so that the
// compiler may use those instructions anywhere in the unit; nothing in the
// unit may therefore run before the processor is known to have the level.
// No level unit is compiled with FMA flags; the one fused multiply-add of
// the engine lives in a unit of its own under the same rules
// (fused_read_avx2.cpp, read_fused.h).
//
// The rule that keeps that sound: a level's unit defines every function it
// runs inside its own namespace (or with internal linkage), and calls out
// only to functions defined once, out of line, in a unit compiled with the
// build's own flags (segment_candidates, stop_limit, the divergences' pair
// loops, the seed means), and to the compilers' intrinsics (static or
// gnu_inline in their headers, never emitted as a shared symbol). It calls no
// inline function or template of another header (no std algorithm, no
// std::numeric_limits outside a constant expression): the linker keeps one
// copy of such a function for the whole program, and that copy could be the
// one compiled for AVX-512. Hence also the include list below: the
// freestanding headers, the intrinsics and the engine's own declarations.
#ifndef TAVLIN_ENGINE_LEVEL_UNIT_H
#define TAVLIN_ENGINE_LEVEL_UNIT_H

#include <cfloat>
#include <cstdint>

#include "../simd/level_math.h"

#if TAVLIN_UNIT_LEVEL == 1
#include <emmintrin.h>
#elif TAVLIN_UNIT_LEVEL >= 2
#include <immintrin.h>
#endif

#include "assign_pixels.h"
#include "block_kernels.h"
#include "../kinds/distance_kinds.h"
#include "kind_evaluation.h"
#include "lane_kernels.h"
#include "level_kernels.h"
#include "../readers/pixel_reader.h"
#include "../math/math_coefficients.h"
#include "../simd/simd_level.h"
#include "update_seeds.h"
#include "../math/vector_math.h"

namespace TAVLIN_UNIT_NAMESPACE {

constexpr SimdLevel unit_level = static_cast<SimdLevel>(TAVLIN_UNIT_LEVEL);
constexpr double infinity = TAVLIN_INFINITY;
constexpr double quiet_nan = TAVLIN_QUIET_NAN;

#include "../simd/simd_vectors.h"
#include "../math/vector_math_body.h"
#include "../math/vector_math_lanes_body.h"
#include "pair_terms_body.h"
#include "block_kernel_body.h"
#include "lane_kernel_body.h"
#include "segment_fill_body.h"
#include "../readers/read_pixels_body.h"
#include "seed_sums_body.h"
#include "kind_evaluation_body.h"
#include "assign_row_body.h"
#include "team_sums_body.h"

void contraction_probe(const double* a, const double* b, const double* c, double* vector, double* plain) {
    for (int32_t i = 0; i < probe_lanes; i += Vector::width) {
        Vector::store(vector + i, Vector::add(Vector::mul(Vector::load(a + i), Vector::load(b + i)),
                                              Vector::load(c + i)));
    }
    for (int32_t i = 0; i < probe_lanes; ++i) plain[i] = a[i] * b[i] + c[i];
}

}  // namespace TAVLIN_UNIT_NAMESPACE

extern const LevelKernels TAVLIN_UNIT_TABLE = {
    TAVLIN_UNIT_NAMESPACE::unit_level,
    TAVLIN_UNIT_NAMESPACE::row_assigners(MakeKindIndices<kind_count>::type()),
    TAVLIN_UNIT_NAMESPACE::add_seed_span,
    TAVLIN_UNIT_NAMESPACE::add_row_range,
    TAVLIN_UNIT_NAMESPACE::segment_sums<true>,
    TAVLIN_UNIT_NAMESPACE::segment_sums<false>,
    TAVLIN_UNIT_NAMESPACE::seed_group_sums,
    TAVLIN_UNIT_NAMESPACE::group_sums<false>,
    TAVLIN_UNIT_NAMESPACE::fill_blocks,
    TAVLIN_UNIT_NAMESPACE::prepare_lanes,
    TAVLIN_UNIT_NAMESPACE::offer_lanes<true>,
    TAVLIN_UNIT_NAMESPACE::offer_lanes<false>,
    TAVLIN_UNIT_NAMESPACE::lane_cosines,
    TAVLIN_UNIT_NAMESPACE::math_lanes,
    TAVLIN_UNIT_NAMESPACE::divergence_terms,
    TAVLIN_UNIT_NAMESPACE::contraction_probe,
    TAVLIN_UNIT_NAMESPACE::pixel_readers,
};

#endif
