// The floating-point rules of the engine's arithmetic, in the sources beside
// the build flags: every file that computes with doubles includes this header
// first. Results are fixed to the bit, so no multiply and add may be fused
// into one rounding. cmake/compiler_flags.cmake passes -ffp-contract=off
// (GCC, which ignores the pragma below, and clang) and /fp:strict (MSVC); the
// pragmas keep a file right where it is compiled with other flags (a host's
// build script, clang-cl, a unit built for AVX2 or AVX-512, whose processors
// have fused multiply-adds). A pragma at file scope holds to the end of the
// translation unit.
//
// The one fused multiply-add the engine computes is explicit: the corrected
// quotient of the 8- and 16-bit integer cubes' readers (read_fused.h,
// fused_read_avx2.cpp), which gives the division's double for every value
// and scale it serves, as an exhaustive check in the test suite shows.
#ifndef TAVLIN_ENGINE_FP_RULES_H
#define TAVLIN_ENGINE_FP_RULES_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#endif
