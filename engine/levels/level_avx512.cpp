// The AVX-512 level's unit (see level_unit.h), compiled with -mavx512f (GCC,
// clang) or /arch:AVX512 (MSVC, clang-cl); contraction stays off
// (fp_rules.h). Empty where the build has no AVX-512 level (simd_support.h).
// No machine of this project's CI has AVX-512: this unit is compiled and
// probed there, never run (docs/vector-levels.md).
#include "../simd/fp_rules.h"

#include "../simd/simd_support.h"

#ifdef TAVLIN_HAVE_AVX2
#ifndef __AVX512F__
#error "level_avx512.cpp needs the AVX-512 flags (-mavx512f, /arch:AVX512)"
#endif
#define TAVLIN_UNIT_LEVEL 3
#define TAVLIN_UNIT_NAMESPACE avx512_level
#define TAVLIN_UNIT_TABLE avx512_level_kernels
#include "level_unit.h"
#endif
