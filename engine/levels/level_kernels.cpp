/*
 * Picks a level's table under the same macros that guard the level units, so no missing table is
 * ever referenced.
 */
#include "../simd/fp_rules.h"

#include "level_kernels.h"

#include "../simd/simd_support.h"

const LevelKernels* level_kernels(SimdLevel level) {
    switch (level) {
        case simd_portable: return &portable_level_kernels;
#ifdef TAVLIN_HAVE_SSE2
        case simd_sse2: return &sse2_level_kernels;
#endif
#ifdef TAVLIN_HAVE_AVX2
        case simd_avx2: return &avx2_level_kernels;
        case simd_avx512: return &avx512_level_kernels;
#endif
        // A valid level whose case is compiled out above lands here too.
        default: return nullptr;
    }
}
