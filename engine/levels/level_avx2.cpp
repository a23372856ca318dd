// The AVX2 level's unit (see level_unit.h), compiled with -mavx2 (GCC, clang)
// or /arch:AVX2 (MSVC, clang-cl) and never with fused multiply-adds in mind:
// contraction stays off (fp_rules.h). Empty where the build has no AVX2
// level (simd_support.h).
#include "../simd/fp_rules.h"

#include "../simd/simd_support.h"

#ifdef TAVLIN_HAVE_AVX2
#ifndef __AVX2__
#error "level_avx2.cpp needs the AVX2 flags (-mavx2, /arch:AVX2)"
#endif
#define TAVLIN_UNIT_LEVEL 2
#define TAVLIN_UNIT_NAMESPACE avx2_level
#define TAVLIN_UNIT_TABLE avx2_level_kernels
#include "level_unit.h"
#endif
