// The vector instruction levels the engine's kernels are built for, and which
// of them this processor runs.
#ifndef TAVLIN_ENGINE_SIMD_LEVEL_H
#define TAVLIN_ENGINE_SIMD_LEVEL_H

#include <cstdint>

enum SimdLevel : int32_t {
    simd_portable = 0,  // plain C++, compiled everywhere
    simd_sse2 = 1,      // 2 doubles a vector
    simd_avx2 = 2,      // 4 doubles a vector
    simd_avx512 = 3,    // 8 doubles a vector
    simd_best = -1      // the widest level the processor runs
};

constexpr int32_t simd_level_count = 4;

// The lower-case name of a level ("portable", "sse2", "avx2", "avx512").
const char* simd_level_name(SimdLevel level);

// Whether this build has kernels for the level and this processor (with its
// operating system) runs them.
bool simd_level_available(SimdLevel level);

// Whether this build has the fused-quotient readers (read_fused.h) and the
// processor runs them: it reports FMA (or AVX-512F, which implies it) and
// AVX, and the operating system saves the AVX registers.
bool fused_multiply_add_available();

// The widest available level. Which level a call runs is level_check.h's
// question: a level must also pass the check of the levels.
SimdLevel best_simd_level();

#endif
