// Which vector levels this compiler and platform build, stated once. Every
// engine file that holds vector code tests these macros and nothing else:
//   TAVLIN_HAVE_SSE2    SSE2 intrinsics, on for every x86-64 target
//   TAVLIN_HAVE_AVX2    AVX2 and AVX-512 kernels, each level in a unit of its
//                       own compiled with that level's flags (level_unit.h)
//                       and run only where the processor and its operating
//                       system have the level (see simd_level.h)
// A level a build lacks is never run: simd_level_available says false for it.
//
// Where each compiler and platform stands:
//   GCC, clang, Apple clang on x86-64 (Linux, macOS): SSE2, AVX2, AVX-512,
//     the units compiled with -msse2, -mavx2, -mavx512f.
//   MSVC and clang-cl on x64: SSE2, AVX2, AVX-512, the units compiled with
//     /arch:AVX2 and /arch:AVX512 (clang's immintrin.h declares the AVX types
//     under _MSC_VER only in a unit compiled for them).
//   MinGW-w64 and Cygwin (x86-64): SSE2 only. GCC on 64-bit Windows cannot
//     realign the stack beyond 16 bytes, yet spills 32- and 64-byte vectors
//     with aligned moves, which faults on the processors that run those
//     paths. SSE2 vectors are 16 bytes and safe.
//   ARM64 (Apple silicon, Linux, Windows) and every other processor, and
//     MSVC's ARM64EC: the portable level only.
#ifndef TAVLIN_ENGINE_SIMD_SUPPORT_H
#define TAVLIN_ENGINE_SIMD_SUPPORT_H

#if defined(__x86_64__) || (defined(_M_X64) && !defined(_M_ARM64EC))
#define TAVLIN_X86_64 1
#endif

#ifdef TAVLIN_X86_64
#define TAVLIN_HAVE_SSE2 1
#endif

#if defined(TAVLIN_X86_64) && !defined(__MINGW32__) && !defined(__CYGWIN__) && \
    (defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER))
#define TAVLIN_HAVE_AVX2 1
#endif

#endif
