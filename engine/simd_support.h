// Which vector levels this compiler and platform build, stated once. Every
// engine file that holds vector code tests these macros and nothing else:
//   TAVLIN_HAVE_SSE2    SSE2 intrinsics, on for every x86-64 target
//   TAVLIN_HAVE_AVX2    AVX2 and AVX-512 kernels, each function compiled for
//                       its target with TAVLIN_TARGET and run only where the
//                       processor has the level (see simd_level.h)
// A level a build lacks is never run: simd_level_available says false for it.
#ifndef TAVLIN_ENGINE_SIMD_SUPPORT_H
#define TAVLIN_ENGINE_SIMD_SUPPORT_H

#if defined(__SSE2__) || defined(_M_X64)
#define TAVLIN_HAVE_SSE2 1
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define TAVLIN_HAVE_AVX2 1
#define TAVLIN_TARGET(level) __attribute__((target(level)))
#endif

#endif
