# The compiler flags of each vector level's translation unit (engine/levels/level_*.cpp,
# see engine/levels/level_unit.h): the portable unit takes the build's own flags, the
# others their level's, so that each compiles its intrinsics (clang-cl's
# immintrin.h declares the AVX types only in a unit compiled for AVX). Never
# -mfma: the results allow no fused multiply-add the compiler chooses
# (compiler_flags.cmake, engine/simd/fp_rules.h); the one unit with FMA flags,
# engine/readers/fused_read_avx2.cpp, takes them for its explicit intrinsics.
#
# Which units hold code is decided in engine/simd/simd_support.h: SSE2, AVX2 and
# AVX-512 on x86-64 only, and MinGW-w64 and Cygwin keep SSE2 only (their GCC
# cannot align the stack for wider vectors). The flags here follow the same
# rule; a unit whose level the build lacks compiles empty.
#
# Every other build of the engine (build_tavlin.m, packaging/octave/Makefile)
# reads the same flags from cmake/flags.txt and applies the same rule.
function(tavlin_vector_level_flags)
  set(x86_64 FALSE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64|EM64T)$")
    set(x86_64 TRUE)
  endif()
  if(NOT x86_64)
    return()
  endif()
  # cmake/flags.txt's flags of each unit, none on MinGW-w64 and Cygwin for
  # the AVX units.
  foreach(level IN ITEMS sse2 avx2 avx512)
    tavlin_flags(engine/levels/level_${level}.cpp ${level})
  endforeach()
  # The fused-quotient readers' unit (engine/readers/read_fused.h): AVX2 and FMA,
  # for its explicit intrinsics only; contraction stays off.
  tavlin_flags(engine/readers/fused_read_avx2.cpp fused)
  if(MINGW OR CYGWIN)
    set(avx2 "")
    set(avx512 "")
    set(fused "")
  endif()
  if(fused)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/engine/readers/fused_read_avx2.cpp
      DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES COMPILE_OPTIONS "${fused}")
  endif()
  foreach(level IN ITEMS sse2 avx2 avx512)
    if(${level})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/engine/levels/level_${level}.cpp
        DIRECTORY ${PROJECT_SOURCE_DIR}
        PROPERTIES COMPILE_OPTIONS "${${level}}")
    endif()
  endforeach()
endfunction()
