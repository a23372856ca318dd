// The compilers the sources need: C++17 (the engine's kernels use if
// constexpr), so GCC 7, clang 5, Apple clang 10 (Xcode 10) or Visual Studio
// 2017 15.7 or newer, in C++17 mode. An older compiler, or one left in an
// older mode, meets one line here that says so, among the errors the
// engine's sources give it; every gateway file includes it (through
// host_layer.h). It includes nothing, so that build_tavlin compiles it alone
// first, as its probe of the compiler mex uses: there that line is the
// only error.
#ifndef TAVLIN_GATEWAY_CXX17_CHECK_H
#define TAVLIN_GATEWAY_CXX17_CHECK_H

#if defined(_MSC_VER) && !defined(__clang__)
// cl.exe keeps __cplusplus at 199711L unless /Zc:__cplusplus is given.
#if _MSC_VER < 1914 || !defined(_MSVC_LANG) || _MSVC_LANG < 201703L
#error "TAVLIN needs C++17: Visual Studio 2017 15.7 or newer, with /std:c++17"
#endif
#elif __cplusplus < 201703L || !defined(__cpp_if_constexpr) || __cpp_if_constexpr < 201606L
#error "TAVLIN needs C++17: GCC 7, clang 5, Apple clang 10 (Xcode 10) or newer, with -std=c++17"
#endif

#endif
