#include <gtest/gtest.h>

#include "engine/simd_level.h"
#include "engine/simd_support.h"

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
