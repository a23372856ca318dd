# The compiler flags of each vector level's translation unit (engine/levels/level_*.cpp,
# see engine/levels/level_unit.h, and the fused-quotient readers' unit): the portable
# unit takes the build's own flags, the others their level's, so that each
# compiles its intrinsics (clang-cl's immintrin.h declares the AVX types only
# in a unit compiled for AVX). Never -mfma: the results allow no fused
# multiply-add the compiler chooses (compiler_flags.cmake, engine/simd/fp_rules.h);
# the one unit with FMA flags, the fused-quotient readers', takes them for
# its explicit intrinsics.
#
# The units, their flags and the platforms where they apply are
# cmake/flags.txt's (its unit and platforms entries), which build_tavlin.m and
# packaging/octave/Makefile read too. A unit whose level the build lacks
# (engine/simd/simd_support.h) takes no flags and compiles empty.
function(tavlin_vector_level_flags)
  # This build's platform in cmake/flags.txt's words.
  set(platform "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64|EM64T)$")
    if(MINGW OR CYGWIN)
      set(platform x86_64-mingw)
    else()
      set(platform x86_64)
    endif()
  endif()
  tavlin_level_units(units)
  foreach(unit IN LISTS units)
    get_filename_component(file ${unit} NAME)
    tavlin_unit_platforms(${file} platforms)
    if(NOT platforms)
      message(FATAL_ERROR "cmake/flags.txt: the unit ${unit} has flags but no platforms entry")
    endif()
    tavlin_flags(${unit} flags)
    if(platform IN_LIST platforms AND flags)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${unit}
        DIRECTORY ${PROJECT_SOURCE_DIR}
        PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()
