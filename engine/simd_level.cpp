#include "simd_level.h"

#include "simd_support.h"

const char* simd_level_name(SimdLevel level) {
    switch (level) {
        case simd_portable: return "portable";
        case simd_sse2: return "sse2";
        case simd_avx2: return "avx2";
        case simd_avx512: return "avx512";
        default: return "best";
    }
}

bool simd_level_available(SimdLevel level) {
    switch (level) {
        case simd_portable:
            return true;
        case simd_sse2:
#ifdef TAVLIN_HAVE_SSE2
            return true;
#else
            return false;
#endif
        case simd_avx2:
#ifdef TAVLIN_HAVE_AVX2
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case simd_avx512:
#ifdef TAVLIN_HAVE_AVX2
            return __builtin_cpu_supports("avx512f");
#else
            return false;
#endif
        default:
            return false;
    }
}

SimdLevel best_simd_level() {
    for (int32_t level = simd_level_count - 1; level > simd_portable; --level) {
        if (simd_level_available(static_cast<SimdLevel>(level))) return static_cast<SimdLevel>(level);
    }
    return simd_portable;
}

SimdLevel resolve_simd_level(SimdLevel requested) {
    const SimdLevel best = best_simd_level();
    if (requested == simd_best || requested > best || requested < simd_portable) return best;
    return requested;
}
