// The SSE2 level's unit (see level_unit.h): on x86-64 only, where SSE2 is part
// of the architecture; CMake adds -msse2 for GCC and clang.
#include "../simd/fp_rules.h"

#include "../simd/simd_support.h"

#ifdef TAVLIN_HAVE_SSE2
#if !defined(__SSE2__) && !defined(_M_X64)
#error "level_sse2.cpp needs the SSE2 flags (-msse2)"
#endif
#define TAVLIN_UNIT_LEVEL 1
#define TAVLIN_UNIT_NAMESPACE sse2_level
#define TAVLIN_UNIT_TABLE sse2_level_kernels
#include "level_unit.h"
#endif
